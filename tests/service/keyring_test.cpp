// The session's keyring entry against a real gnome-keyring on a private
// session bus (Keyring*), the same with its collection locked (LockedKeyring*),
// and with no session bus at all (NoKeyring*). All run only under
// tests/support/with_test_keyring.sh.

#include "service/keyring.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "service/held_keyring.hpp"
#include "service/locked_keyring.hpp"
#include "service/service_fixtures.hpp"
#include "support/run_task.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::run_task;

const SecretSchema* generic_schema() {
  static const SecretSchema* const schema =
      secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// Reads and writes the entry behind the program's back, as another keyring
// client would.
std::optional<std::string> raw_entry(const std::string& service_name) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(generic_schema(), nullptr, &error, "service", service_name.c_str(),
                                              "username", "device-session", nullptr);
  if (error != nullptr) {
    g_error_free(error);
    throw std::runtime_error("raw lookup failed");
  }
  if (secret == nullptr) return std::nullopt;
  std::string text(secret);
  secret_password_free(secret);
  return text;
}

void write_raw_entry(const std::string& service_name, const std::string& text) {
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, "test entry", text.c_str(), nullptr,
                                 &error, "service", service_name.c_str(), "username", "device-session", nullptr);
  if (error != nullptr) g_error_free(error);
  if (!stored) throw std::runtime_error("raw store failed");
}

// Sends this process's standard error to a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, STDERR_FILENO);
    ::close(target);
  }
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// The files under `folder` whose bytes contain `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& folder, const std::string& needle) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

class KeyringEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run_task(delete_stored_session(config)));
  }
  void TearDown() override {
    if (test::keyring_mode() == "private") (void)run_task(delete_stored_session(config));
  }

  AppConfig config = test::config_for("https://api.example.test");
};

// The same keyring, for the race between a call's limit and its end, which
// also runs under ThreadSanitizer.
class KeyringLimitRace : public KeyringEntry {};

TEST_F(KeyringEntry, StoresRestoresReplacesAndDeletes) {
  ASSERT_TRUE(run_task(open_session_entry(config)));
  const auto nothing = run_task(load_stored_session(config));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());

  const Session first = test::make_session("access-first", "refresh-first");
  ASSERT_TRUE(run_task(store_session(config, first)));
  const auto loaded = run_task(load_stored_session(config));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(session_json_text(**loaded).view(), session_json_text(first).view());

  const Session second = test::make_session("access-second", "refresh-second", "acct-2");
  ASSERT_TRUE(run_task(store_session(config, second)));
  const auto replaced = run_task(load_stored_session(config));
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_EQ((*replaced)->accessToken.view(), "access-second");
  EXPECT_EQ((*replaced)->accountId, "acct-2");

  ASSERT_TRUE(run_task(delete_stored_session(config)));
  const auto deleted = run_task(load_stored_session(config));
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->has_value());
  // Deleting when nothing is stored succeeds.
  EXPECT_TRUE(run_task(delete_stored_session(config)));
}

TEST_F(KeyringEntry, EntryIsNamedByServiceAndUser) {
  const Session session = test::make_session("access-1", "refresh-1");
  ASSERT_TRUE(run_task(store_session(config, session)));
  const auto raw = raw_entry("com.lumivare.desktop.production");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, std::string(session_json_text(session).view()));

  AppConfig other = config;
  other.environment = "staging";
  const auto elsewhere = run_task(load_stored_session(other));
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->has_value());
}

TEST_F(KeyringEntry, DamagedTextIsReportedAndLeftInPlace) {
  write_raw_entry("com.lumivare.desktop.production", "{\"accessToken\":\"only\"}");
  const auto damaged = run_task(load_stored_session(config));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, "session_invalid");
  EXPECT_EQ(damaged.error().message, "Your saved session could not be restored. Sign out and sign in again.");
  EXPECT_EQ(raw_entry("com.lumivare.desktop.production"), "{\"accessToken\":\"only\"}");
}

TEST_F(KeyringEntry, ExtraMembersLoadAndAreDroppedOnTheNextStore) {
  nlohmann::json stored = test::session_json("access-1", "refresh-1");
  stored["legacy"] = {{"kept", false}};
  write_raw_entry("com.lumivare.desktop.production", stored.dump());
  const auto loaded = run_task(load_stored_session(config));
  ASSERT_TRUE(loaded && loaded->has_value());
  ASSERT_TRUE(run_task(store_session(config, **loaded)));
  const auto raw = raw_entry("com.lumivare.desktop.production");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->find("legacy"), std::string::npos);
  EXPECT_EQ(*raw, std::string(session_json_text(**loaded).view()));
}

TEST_F(KeyringEntry, TokensReachNoFileAndNoDiagnostics) {
  const std::filesystem::path scratch = environment_value("LUMIVARE_TEST_SCRATCH").value_or("");
  ASSERT_FALSE(scratch.empty());
  const std::string access = "access-f2b9c81d7e0a4c55";
  const std::string refresh = "refresh-6a3e09b4d1c24f77";
  const std::filesystem::path captured = std::filesystem::path(scratch) / "stderr.txt";
  StderrCapture capture(captured);
  ASSERT_TRUE(run_task(store_session(config, test::make_session(access, refresh))));
  const auto loaded = run_task(load_stored_session(config));
  ASSERT_TRUE(loaded && loaded->has_value());
  // The daemon writes its keyring file when an item changes.
  ASSERT_TRUE(run_task(store_session(config, test::make_session(access, refresh, "acct-2"))));
  const std::string diagnostics = capture.finish();
  EXPECT_EQ(diagnostics.find(access), std::string::npos);
  EXPECT_EQ(diagnostics.find(refresh), std::string::npos);
  EXPECT_TRUE(files_containing(scratch, access).empty());
  EXPECT_TRUE(files_containing(scratch, refresh).empty());
}

// A keyring that does not answer (an unlock prompt left open; here the
// daemon is stopped) ends each call at its limit, and the operation the
// caller gave up leaves what the caller was told true once the keyring
// answers: a store leaves nothing stored, a delete leaves the entry, and
// an operation whose turn had not come when its caller gave up never runs.
TEST_F(KeyringEntry, AnOperationTheKeyringDoesNotAnswerEndsAtItsLimit) {
  constexpr KeyringLimits kShort{.wait = std::chrono::milliseconds(300)};
  const Session earlier = test::make_session("access-earlier", "refresh-earlier");
  const Session given_up = test::make_session("access-given-up", "refresh-given-up");
  struct Case {
    std::string name;
    bool stored_before;
    // Ahead of the call in the lane, so that its turn never comes while the
    // keyring is held.
    bool queued_behind_another;
    std::function<runtime::Task<Result<void>>()> call;
    std::optional<std::string> stored_after;
  };
  const auto store = [&] { return store_session(config, given_up, kShort); };
  const auto erase = [&] { return delete_stored_session(config, kShort); };
  const auto load = [&]() -> runtime::Task<Result<void>> {
    auto loaded = co_await load_stored_session(config, kShort);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_return Result<void>();
  };
  const std::vector<Case> cases = {
      {"a store under way", false, false, store, std::nullopt},
      {"a store never begun", false, true, store, std::nullopt},
      {"a store replacing a session", true, false, store, std::nullopt},
      {"a delete under way", true, false, erase, "access-earlier"},
      {"a delete never begun", true, true, erase, "access-earlier"},
      {"a load", true, false, load, "access-earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run_task(delete_stored_session(config)));
    if (c.stored_before) {
      ASSERT_TRUE(run_task(store_session(config, earlier)));
    }

    session_test::HeldKeyring held;
    ASSERT_TRUE(held.holding());
    std::optional<std::future<Result<std::optional<Session>>>> ahead;
    if (c.queued_behind_another) {
      ahead = lumivare::testing::start_task(load_stored_session(config));
      ASSERT_TRUE(session_test::wait_until([] { return keyring_lane().jobs() == 1; }));
    }
    auto call = lumivare::testing::start_task(c.call());
    // Answered while the keyring is still held; the bound only guards
    // against a hang, well below D-Bus's own time-out.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Result<void> outcome = call.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "secure_storage_unavailable");

    held.release();
    ASSERT_TRUE(session_test::wait_until([] { return keyring_lane().jobs() == 0; }));
    if (ahead) (void)lumivare::testing::get_task_result(*ahead);
    const auto loaded = run_task(load_stored_session(config));
    ASSERT_TRUE(loaded);
    const std::optional<std::string> access =
        *loaded ? std::optional<std::string>((*loaded)->accessToken.view()) : std::nullopt;
    EXPECT_EQ(access, c.stored_after);
  }
}

// A store whose limit passes at about the moment the store itself ends:
// the caller is told either that it is stored (and it is) or that the
// keyring could not be used (and this round's session is not what stays),
// never anything else. Each round's limit follows the store's own time (a
// millisecond less after a round that stored, one more after one that
// gave up), so that most rounds end with the limit and the store's end
// racing, however busy the machine; the race itself is what
// ThreadSanitizer looks at.
TEST_F(KeyringLimitRace, AStoreEndingAtItsLimitAnswersWhatItDid) {
  constexpr int kRounds = 400;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_task(store_session(config, test::make_session("access-first", "refresh-first"))));
  auto wait = std::max(std::chrono::milliseconds(1),
                       std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began));
  int stored = 0;
  int given_up = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string access = "access-" + std::to_string(round);
    const Result<void> outcome =
        run_task(store_session(config, test::make_session(access, "refresh-race"), KeyringLimits{.wait = wait}));
    ASSERT_TRUE(session_test::wait_until([] { return keyring_lane().jobs() == 0; }));
    const auto loaded = run_task(load_stored_session(config));
    ASSERT_TRUE(loaded);
    const std::optional<std::string> kept =
        *loaded ? std::optional<std::string>((*loaded)->accessToken.view()) : std::nullopt;
    if (outcome) {
      ++stored;
      EXPECT_EQ(kept, access);
      wait = std::max(std::chrono::milliseconds(1), wait - std::chrono::milliseconds(1));
    } else {
      ++given_up;
      EXPECT_EQ(outcome.error().code, "secure_storage_unavailable");
      EXPECT_NE(kept, access);
      wait += std::chrono::milliseconds(1);
    }
  }
  // Both ends of the race were reached.
  EXPECT_GT(stored, 0);
  EXPECT_GT(given_up, 0);
}

// A stored session in a collection locked since, whose unlock prompt the
// user dismisses (on a display) or that cannot be shown at all (without
// one). libsecret's plain lookup and clear answer both as if nothing were
// stored; the entry is there all the same, so reading it and deleting it
// fail and it stays for a later try.
TEST(LockedKeyring, ALockedEntryIsNeitherReadNorDeletedAsIfMissing) {
  REQUIRE_LOCKED_KEYRING();
  const AppConfig config = test::config_for("https://api.example.test");
  ASSERT_TRUE(run_task(store_session(config, test::make_session("access-1", "refresh-1"))));
  ASSERT_TRUE(test::lock_default_collection());

  const test::PromptDismisser dismisser;
  const auto loaded = run_task(load_stored_session(config));
  ASSERT_FALSE(loaded) << "read as " << (loaded->has_value() ? "a session" : "nothing stored");
  EXPECT_EQ(loaded.error().code, "secure_storage_unavailable");
  const auto deleted = run_task(delete_stored_session(config));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, "secure_storage_unavailable");
  EXPECT_EQ(test::stored_entries("com.lumivare.desktop.production"), 1);
  // On a display the unlock was asked for, and dismissed.
  if (test::has_display()) {
    EXPECT_GE(dismisser.prompts_met(), 1);
  }
}

// A session bus and an unlocked keyring daemon started after the program's
// first keyring use. Both are children of this process, stopped and reaped
// when the object goes.
class LateSecretService {
 public:
  LateSecretService() {
    int address_pipe[2];
    if (::pipe2(address_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t bus_actions;
    posix_spawn_file_actions_init(&bus_actions);
    // The write end must survive the exec of the bus daemon.
    posix_spawn_file_actions_adddup2(&bus_actions, address_pipe[1], 9);
    const std::string inherited = "--print-address=9";
    char* bus_argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                        const_cast<char*>(inherited.c_str()), nullptr};
    if (::posix_spawnp(&bus_, "dbus-daemon", &bus_actions, nullptr, bus_argv, environ) != 0) bus_ = -1;
    posix_spawn_file_actions_destroy(&bus_actions);
    ::close(address_pipe[1]);
    if (bus_ > 0) {
      char buffer[512];
      const ssize_t got = ::read(address_pipe[0], buffer, sizeof buffer - 1);
      if (got > 0) address_.assign(buffer, static_cast<std::size_t>(got));
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    ::close(address_pipe[0]);
    if (address_.empty()) return;

    int password_pipe[2];
    if (::pipe2(password_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t keyring_actions;
    posix_spawn_file_actions_init(&keyring_actions);
    posix_spawn_file_actions_adddup2(&keyring_actions, password_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&keyring_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + address_};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* keyring_argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                            const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
    if (::posix_spawnp(&keyring_, "gnome-keyring-daemon", &keyring_actions, nullptr, keyring_argv, envp.data()) != 0) {
      keyring_ = -1;
    }
    posix_spawn_file_actions_destroy(&keyring_actions);
    ::close(password_pipe[0]);
    static constexpr std::string_view kPassword = "lumivare-late-password";
    (void)!::write(password_pipe[1], kPassword.data(), kPassword.size());
    ::close(password_pipe[1]);
  }

  ~LateSecretService() {
    for (const pid_t child : {keyring_, bus_}) {
      if (child <= 0) continue;
      ::kill(child, SIGTERM);
      int status = 0;
      ::waitpid(child, &status, 0);
    }
  }

  // Waits until the Secret Service answers on the new bus, through a
  // connection of libsecret's own: proof that it is there for anybody who
  // asks again.
  bool wait_until_ready() const {
    if (address_.empty() || keyring_ <= 0) return false;
    for (int attempt = 0; attempt < 200; ++attempt) {
      GError* error = nullptr;
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (bus != nullptr) {
        GVariant* owned =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has_owner = FALSE;
        if (owned != nullptr) {
          g_variant_get(owned, "(b)", &has_owner);
          g_variant_unref(owned);
        }
        g_object_unref(bus);
        if (has_owner) return true;
      }
      if (error != nullptr) g_error_free(error);
      ::usleep(50 * 1000);
    }
    return false;
  }

  const std::string& address() const { return address_; }

 private:
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  std::string address_;
};

TEST(NoKeyring, EveryOperationFailsAndKeepsFailing) {
  REQUIRE_NO_KEYRING();
  const AppConfig config = test::config_for("https://api.example.test");
  const Session session = test::make_session("access-1", "refresh-1");
  const auto expect_unavailable = [](const CommandError& error) {
    EXPECT_EQ(error.code, "secure_storage_unavailable");
    EXPECT_EQ(error.message,
              "Unlock or repair your system credential store, then sign in again. Credentials are never saved to an "
              "unprotected file.");
    EXPECT_FALSE(error.status.has_value());
  };
  for (int round = 0; round < 2; ++round) {
    const auto opened = run_task(open_session_entry(config));
    ASSERT_FALSE(opened);
    expect_unavailable(opened.error());
    const auto loaded = run_task(load_stored_session(config));
    ASSERT_FALSE(loaded);
    expect_unavailable(loaded.error());
    const auto stored = run_task(store_session(config, session));
    ASSERT_FALSE(stored);
    expect_unavailable(stored.error());
    const auto deleted = run_task(delete_stored_session(config));
    ASSERT_FALSE(deleted);
    expect_unavailable(deleted.error());
  }

  // A Secret Service that appears later is not tried again in this run.
  LateSecretService late;
  ASSERT_TRUE(late.wait_until_ready());
  // NOLINTNEXTLINE(concurrency-mt-unsafe): between keyring calls; only a call that connects reads it
  ::setenv("DBUS_SESSION_BUS_ADDRESS", late.address().c_str(), 1);
  const auto stored = run_task(store_session(config, session));
  ASSERT_FALSE(stored);
  expect_unavailable(stored.error());
  const auto opened = run_task(open_session_entry(config));
  EXPECT_FALSE(opened);
}

TEST(NoKeyring, NothingFallsBackToAFile) {
  REQUIRE_NO_KEYRING();
  const std::filesystem::path scratch = environment_value("LUMIVARE_TEST_SCRATCH").value_or("");
  ASSERT_FALSE(scratch.empty());
  const AppConfig config = test::config_for("https://api.example.test");
  EXPECT_FALSE(run_task(store_session(config, test::make_session("access-9d1f07c3", "refresh-4be2a6d0"))));
  EXPECT_TRUE(files_containing(scratch, "access-9d1f07c3").empty());
  EXPECT_TRUE(files_containing(scratch, "refresh-4be2a6d0").empty());
}

}  // namespace
}  // namespace lumivare::service
