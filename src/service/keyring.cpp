#include "service/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/glib_owners.hpp"
#include "base/pass_on.hpp"
#include "base/strict_json.hpp"
#include "runtime/blocking_lane.hpp"
#include "runtime/time.hpp"
#include "service/api_sender.hpp"
#include "service/service_errors.hpp"

namespace lumivare::service {
namespace {

constexpr const char* kEntryLabel = "Lumivare Desktop session";

using Value = std::unique_ptr<SecretValue, ReleaseWith<secret_value_unref>>;

// The entry is addressed by the two attributes of the generic schema that
// keyring clients share: the service name and the user name.
const SecretSchema* entry_schema() {
  static const SecretSchema* const schema =
      secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

// The process's Secret Service connection, made by the first caller; the
// others wait for its outcome. Null when it failed, for the rest of the run.
SecretService* default_store() {
  static SecretService* const store = [] {
    GErrorSlot error;
    auto service =
        GObjectPtr<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (error.failed()) return static_cast<SecretService*>(nullptr);
    // Held for the rest of the run.
    return service.release();
  }();
  return store;
}

struct OpenEntry {
  SecretService* store;
  GHashTablePtr attributes;
  SessionEntry entry;
};

Result<OpenEntry> open_entry(const std::string& service) {
  SecretService* store = default_store();
  if (store == nullptr) return fail(lumivare::errors::secure_storage_unavailable);
  OpenEntry open{store, GHashTablePtr(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free)),
                 SessionEntry{service, std::string(kSessionEntryUser)}};
  if (!open.attributes) return fail(lumivare::errors::secure_storage_unavailable);
  // The table owns copies of the values: the entry's strings move with it.
  g_hash_table_insert(open.attributes.get(), const_cast<char*>("service"), g_strdup(open.entry.service.c_str()));
  g_hash_table_insert(open.attributes.get(), const_cast<char*>("username"), g_strdup(open.entry.user.c_str()));
  return open;
}

// Every item stored under the entry's attributes, unlocked on the way, or
// null when nothing is stored. libsecret's own lookup and clear answer a
// locked item whose unlock was dismissed or could not be shown as if
// nothing were stored; here an item left locked is a keyring that cannot
// be used now, and the session in it stays for a later try.
Result<GObjectListPtr> find_entry_items(const OpenEntry& open, SecretSearchFlags extra) {
  GErrorSlot error;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
  GObjectListPtr items(
      secret_service_search_sync(open.store, entry_schema(), open.attributes.get(), flags, nullptr, error.out()));
  if (error.failed()) return fail(lumivare::errors::secure_storage_unavailable);
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(item->data))) {
      return fail(lumivare::errors::secure_storage_unavailable);
    }
  }
  return items;
}

// The operations below run in the lane. Each owns what it uses, since its
// caller may be gone before it runs.

Result<SessionEntry> open_session_entry_blocking(const std::string& service) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  return std::move(open->entry);
}

Result<std::optional<Session>> load_stored_session_blocking(const std::string& service) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  auto found = find_entry_items(*open, SECRET_SEARCH_LOAD_SECRETS);
  if (!found) return pass_on(found);
  if (!*found) return std::optional<Session>();
  Value value(secret_item_get_secret(static_cast<SecretItem*>(found->get()->data)));
  if (!value) return fail(lumivare::errors::secure_storage_unavailable);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // libsecret keeps the secret in its own wiped memory; our copy is a
  // wiped buffer too.
  const SecretBuffer text(std::string_view(bytes, length));
  value.reset();
  auto session = parse_session_text(text.view());
  if (!session) return pass_on(session);
  return std::optional<Session>(std::move(*session));
}

Result<void> store_session_blocking(const std::string& service, const SecretBuffer& text) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  // secret_value_new copies the text into libsecret's wiped memory.
  Value value(secret_value_new(text.view().data(), static_cast<gssize>(text.size()), "text/plain"));
  if (!value) return fail(lumivare::errors::secure_storage_unavailable);
  GErrorSlot error;
  const gboolean stored =
      secret_service_store_sync(open->store, entry_schema(), open->attributes.get(), SECRET_COLLECTION_DEFAULT,
                                kEntryLabel, value.get(), nullptr, error.out());
  if (!stored || error.failed()) return fail(lumivare::errors::secure_storage_unavailable);
  return {};
}

// The turn of one call in the lane, shared by the caller and its job: the
// job's end and the caller's limit decide once, under the mutex, whether
// the caller takes the job's result or has given it up.
class CallTurn {
 public:
  bool given_up() const {
    std::lock_guard lock(mutex_);
    return given_up_;
  }
  // At the job's end: true while its caller still takes the result, which
  // `keep` then stores under the same lock, so a caller whose limit passes
  // at this moment either gives up or finds the result already there.
  template <class Keep>
  bool finish(Keep&& keep) {
    std::lock_guard lock(mutex_);
    finished_ = !given_up_;
    if (finished_) std::forward<Keep>(keep)();
    return finished_;
  }
  // At the caller's limit: true when the job had not finished by then.
  bool give_up() {
    std::lock_guard lock(mutex_);
    given_up_ = !finished_;
    return given_up_;
  }

 private:
  mutable std::mutex mutex_;  // guards the two below; a leaf lock
  bool given_up_ = false;
  bool finished_ = false;
};

Result<void> delete_stored_session_blocking(const std::string& service, const CallTurn& turn) {
  auto open = open_entry(service);
  if (!open) return pass_on(open);
  auto found = find_entry_items(*open, SECRET_SEARCH_NONE);
  if (!found) return pass_on(found);
  // The search may have waited for an unlock prompt long past the caller's
  // limit; the caller was told the entry stays, so it does.
  if (turn.given_up()) return fail(lumivare::errors::secure_storage_unavailable);
  for (GList* item = found->get(); item != nullptr; item = item->next) {
    GErrorSlot error;
    const gboolean deleted = secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, error.out());
    if (!deleted || error.failed()) return fail(lumivare::errors::secure_storage_unavailable);
  }
  return {};
}

// Runs `work` (given the call's turn) in the keyring lane and waits for it
// at most `limits.wait`. When the caller gives up, the job does nothing if
// its turn has not come, and `undo` gets the result of a job that was
// already running, to take back what the caller was told did not happen.
template <class R, class Work, class Undo>
runtime::Task<R> run_in_lane(KeyringLimits limits, Work work, Undo undo) {
  struct Call {
    CallTurn turn;
    std::optional<R> result;
  };
  auto call = std::make_shared<Call>();
  auto job = [call, work = std::move(work), undo = std::move(undo)]() mutable {
    if (call->turn.given_up()) return true;
    R result = work(call->turn);
    if (!call->turn.finish([&] { call->result.emplace(std::move(result)); })) undo(result);
    return true;
  };
  auto lane_wait = keyring_lane().run(std::move(job));
  auto limited = runtime::with_timeout(limits.wait, std::move(lane_wait));
  (void)co_await std::move(limited);
  // A job that finished right at the limit still counts.
  if (call->turn.give_up()) co_return fail(lumivare::errors::secure_storage_unavailable);
  co_return std::move(*call->result);
}

// For the operations that change nothing a late end could contradict.
template <class R>
void keep_result(const R&) {}

}  // namespace

std::string session_entry_service(const AppConfig& config) { return "com.lumivare.desktop." + config.environment; }

Result<Session> parse_session_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return fail(errors::session_invalid);
  auto session = parse_session(*parsed);
  wipe_json_strings(*parsed);
  if (!session) return fail(errors::session_invalid);
  return std::move(*session);
}

// A caller that stops waiting (a time limit, a cancelled question) leaves
// its operation to finish in its turn, and what is asked after it, a
// sign-out's delete for one, still acts after it.
runtime::BlockingLane& keyring_lane() {
  static runtime::BlockingLane lane;
  return lane;
}

runtime::Task<Result<SessionEntry>> open_session_entry(const AppConfig& config, KeyringLimits limits) {
  using R = Result<SessionEntry>;
  auto work = [service = session_entry_service(config)](const CallTurn&) {
    return open_session_entry_blocking(service);
  };
  co_return co_await run_in_lane<R>(limits, std::move(work), &keep_result<R>);
}

runtime::Task<Result<std::optional<Session>>> load_stored_session(const AppConfig& config, KeyringLimits limits) {
  using R = Result<std::optional<Session>>;
  auto work = [service = session_entry_service(config)](const CallTurn&) {
    return load_stored_session_blocking(service);
  };
  co_return co_await run_in_lane<R>(limits, std::move(work), &keep_result<R>);
}

runtime::Task<Result<void>> store_session(const AppConfig& config, const Session& session, KeyringLimits limits) {
  std::string service = session_entry_service(config);
  auto work = [service, text = session_json_text(session)](const CallTurn&) {
    return store_session_blocking(service, text);
  };
  // The caller keeps no session it could not store, so none stays stored.
  auto undo = [service](const Result<void>& stored) {
    if (stored) (void)delete_stored_session_blocking(service, CallTurn());
  };
  co_return co_await run_in_lane<Result<void>>(limits, std::move(work), std::move(undo));
}

runtime::Task<Result<void>> delete_stored_session(const AppConfig& config, KeyringLimits limits) {
  auto work = [service = session_entry_service(config)](const CallTurn& turn) {
    return delete_stored_session_blocking(service, turn);
  };
  co_return co_await run_in_lane<Result<void>>(limits, std::move(work), &keep_result<Result<void>>);
}

}  // namespace lumivare::service
