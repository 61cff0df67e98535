/*
 * Exercises the update check from its parts up to whole checks. The plain tests cover version
 * parsing and ordering, the endpoint template, minisign keys and signatures, and the updater's
 * rules and builder. The fixture then runs a local HTTPS service and a signing key, so a test
 * registers a manifest, runs a check and compares the reply or error, sometimes with the recorded
 * request too. A manifest has to be registered before the check that is meant to read it, and its
 * signature has to come from the fixture's key to be accepted.
 */
#include "core/update_check.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <compare>
#include <cstdlib>
#include <future>

#include "core/minisign.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"
#include "test_signing_key.hpp"

namespace lumivare {
namespace {

using nlohmann::json;

using testing::run_task;

// The endpoint template filled in for linux and x86_64. The fixture registers its answers here,
// and a preview check asks for this path too, because the channel travels in a header and not in
// the path.
constexpr std::string_view kManifestPath = "/desktop/releases/channels/stable/linux-x86_64.json";

// Version 1.0.0 is the running version that offered manifests are compared with. Tests vary the
// environment, which decides the channel.
AppConfig test_config(std::string environment = "production") {
  return AppConfig{"Lumivare",
                   "1.0.0",
                   "linux",
                   std::move(environment),
                   "https://api.lumivare.invalid",
                   "https://app.lumivare.invalid",
                   std::string(40, '0')};
}

// A hyphen inside an identifier does not split it, so "x-y" stays one piece, while dots separate
// identifiers and the plus sign starts the build part. Build identifiers may have leading zeros
// ("007" is kept as text), but a numeric pre-release identifier may not, which is why "1.0.0-01"
// is refused below.
TEST(SemanticVersionTest, ParsesAndRefuses) {
  const auto full = parse_semantic_version("1.20.3-rc.1.x-y+build.007");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->minor, 20u);
  EXPECT_EQ(full->patch, 3u);
  EXPECT_EQ(full->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(full->build, (std::vector<std::string>{"build", "007"}));

  // Parsing takes the whole text or nothing: a missing or additional number, an empty identifier,
  // a leading "v" or surrounding white space refuses it. 18446744073709551616 is 2^64, one more
  // than an unsigned 64-bit number holds, so it must be refused and not wrap round to 0.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01", "1.0.0-a..b", "v1.0.0",
                          " 1.0.0", "1.0.0 ", "1.0.0-ä", "18446744073709551616.0.0", "1.-1.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

// This is a test for equality and not for order. A lower version, a pre-release or a version with
// other build metadata counts as different, and so does text that cannot be parsed.
TEST(SemanticVersionTest, EveryPartMakesADifference) {
  const auto running = *parse_semantic_version("1.0.0");
  const auto offered = [](std::string version) { return UpdateRelease{std::move(version), "", ""}; };
  EXPECT_FALSE(is_different_version(running, offered("1.0.0")));
  for (const char* other : {"2.0.0", "1.1.0", "1.0.1", "0.9.0", "1.0.0-rc.1", "1.0.0+build1", "not a version"}) {
    EXPECT_TRUE(is_different_version(running, offered(other))) << other;
  }
  // Build metadata takes part here: "+b" against "+c" is a difference, although compare_precedence
  // treats two such versions as equal.
  const auto with_build = *parse_semantic_version("1.0.0-rc.1+b");
  EXPECT_FALSE(is_different_version(with_build, offered("1.0.0-rc.1+b")));
  EXPECT_TRUE(is_different_version(with_build, offered("1.0.0-rc.1+c")));
}

TEST(UpdateEndpointTest, BuiltFromTheDownloadHost) {
  // The address keeps its placeholders until fill_endpoint_template puts the target and
  // architecture in, so one endpoint serves any platform.
  const auto endpoint = get_update_endpoint({"downloads.lumivare.invalid", "key", std::nullopt});
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->address,
            "https://downloads.lumivare.invalid/desktop/releases/channels/stable/{{target}}-{{arch}}.json");
  EXPECT_EQ(fill_endpoint_template(endpoint->address, "linux", "x86_64"),
            "https://downloads.lumivare.invalid/desktop/releases/channels/stable/linux-x86_64.json");

  // The key text is passed on as given, with its white space. Blankness is judged separately: "
  // \t\n" is refused below although it is not empty.
  EXPECT_EQ(get_update_endpoint({"downloads.lumivare.invalid", " key\n", std::nullopt})->public_key, " key\n");
  for (const UpdateSettings& broken :
       {UpdateSettings{"", "key", {}}, UpdateSettings{"user@host", "key", {}},
        UpdateSettings{"user:pw@host", "key", {}}, UpdateSettings{"host#x", "key", {}}, UpdateSettings{"host", "", {}},
        UpdateSettings{"host", " \t\n", {}}, UpdateSettings{"bad host", "key", {}}}) {
    EXPECT_FALSE(get_update_endpoint(broken)) << broken.download_host << "|" << broken.public_key;
  }
}

// The name is compared with its letter case, so "Production" is not "production" and falls to the
// preview channel like "staging" does.
TEST(UpdateEndpointTest, ChannelFollowsTheEnvironmentExactly) {
  EXPECT_EQ(update_channel(test_config("production")), "stable");
  EXPECT_EQ(update_channel(test_config("Production")), "preview");
  EXPECT_EQ(update_channel(test_config("staging")), "preview");
}

TEST(UpdateEndpointTest, BuiltInSettingsAreUsable) {
  // The built-in key has the same text length as the generated test keys, 152 characters, and must
  // also parse. A damaged constant therefore fails here and not in a user's first update check.
  const auto settings = built_in_update_settings();
  ASSERT_TRUE(get_update_endpoint(settings));
  EXPECT_EQ(settings.public_key.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(settings.public_key));
}

// A minisign global signature covers the file signature together with the trusted comment. That
// makes the comment reliable enough to carry the offered version, which the later tests build on.
TEST(MinisignTest, GlobalSignatureBindsTheKey) {
  testing::TestSigningKey key;
  testing::TestSigningKey other;
  const auto public_key = parse_minisign_public_key(key.public_key_text());
  ASSERT_TRUE(public_key);
  EXPECT_EQ(key.public_key_text().size(), 152u);
  const auto signature = parse_minisign_signature(key.sign("release file"));
  ASSERT_TRUE(signature);
  // The test key signs without hashing the file first. The comment on the next line is the one
  // sign() uses when no other is given.
  EXPECT_FALSE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:Lumivare.AppImage");
  EXPECT_TRUE(verify_minisign_global_signature(*public_key, *signature));
  // The same content signed by a second key parses well but does not verify, so parsing alone says
  // nothing about who signed.
  EXPECT_FALSE(verify_minisign_global_signature(*public_key, *parse_minisign_signature(other.sign("release file"))));

  // Only the comment changes, by one character, while the signature bytes stay the same. The
  // failure shows that the comment itself is covered.
  auto tampered = *signature;
  tampered.trusted_comment += "x";
  EXPECT_FALSE(verify_minisign_global_signature(*public_key, tampered));

  EXPECT_FALSE(parse_minisign_signature("not base64!"));
  EXPECT_FALSE(parse_minisign_public_key(key.sign("x")));
  // Three bytes fill a group of four characters; two bytes need one "=" and a single byte needs
  // two. The decoder is strict: it refuses a short group ("TQ="), padding followed by more text
  // ("T=Q=") and a line break inside the text.
  EXPECT_EQ(decode_base64("TWFu"), "Man");
  EXPECT_EQ(decode_base64("TWE="), "Ma");
  EXPECT_EQ(decode_base64("TQ=="), "M");
  EXPECT_FALSE(decode_base64("TQ="));
  EXPECT_FALSE(decode_base64("T=Q="));
  EXPECT_FALSE(decode_base64("TW\nE="));
}

// GoogleTest builds a new fixture for each test, so the service, its recorded requests and the key
// start fresh. The two environment variables keep requests to the loopback address away from a
// proxy configured on the machine.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // Set before the first fixture's fake service starts its thread.
  static void SetUpTestSuite() {
    ::setenv("NO_PROXY", "127.0.0.1", 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
    ::setenv("no_proxy", "127.0.0.1", 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
  }

  // May be called again within a test: the next check gets the answer registered last, which the
  // table loops rely on.
  void reply_with(std::uint16_t status, std::string body) {
    host_.on("GET", std::string(kManifestPath),
             testing::FakeResponse::text(status, std::move(body), "application/json"));
  }

  // Includes the port. The download host and the artifact address are both built from it, so an
  // ordinary manifest passes the rule that the artifact must lie on the update host.
  std::string authority() const { return "127.0.0.1:" + std::to_string(host_.port()); }
  // The CA file makes the local service's certificate acceptable. Without it the check fails, as
  // ClosedPortAndUntrustedHostFail shows.
  UpdateSettings settings() const { return {authority(), key_.public_key_text(), host_.ca_file()}; }

  // The second platform has a foreign address and an empty signature, both of which would be
  // refused for the running platform. Checks with this manifest still succeed, so entries of other
  // platforms must not be judged.
  std::string manifest(const std::string& version, const std::string& url, const std::string& signature) const {
    return json{{"version", version},
                {"notes", "Fixes"},
                {"pub_date", "2026-01-01T00:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                  {"darwin-aarch64", {{"url", "https://elsewhere.invalid/x"}, {"signature", ""}}}}}}
        .dump();
  }
  std::string download_url() const { return "https://" + authority() + "/files/Lumivare.AppImage"; }

  // Runs the check to its end, so the reply and the service's recorded requests can be read
  // straight afterwards.
  Result<json> check(AppConfig config = test_config()) {
    return run_task(check_for_updates(std::move(config), settings()));
  }

  testing::FakeService host_;
  testing::TestSigningKey key_;
};

TEST_F(UpdateCheckTest, SameVersionIsUpToDateAndTheRequestCarriesTheChannel) {
  // Even an offer of the running version needs a signature that states it, so a signed manifest is
  // used here too.
  reply_with(200, manifest("1.0.0", download_url(), key_.sign_version("1.0.0")));
  const auto reply = check();
  ASSERT_TRUE(reply) << reply.error().code;
  // The JSON library sorts object keys by name, which makes a comparison of the exact text
  // dependable.
  EXPECT_EQ(reply->dump(),
            R"({"message":"You are using the latest eligible version.","status":"up_to_date","version":"1.0.0"})");

  const auto requests = host_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kManifestPath);
  EXPECT_EQ(requests[0].header("X-Lumivare-Channel"), "stable");
  // Looking up the value would not reveal a header sent twice, so the count is checked as well.
  EXPECT_EQ(requests[0].header_count("X-Lumivare-Channel"), 1u);
}

TEST_F(UpdateCheckTest, OtherEnvironmentsAskForThePreviewChannelOnTheStablePath) {
  // Status 204 has no body and means that there is nothing to offer. It yields "up_to_date"
  // without any manifest or signature being read.
  reply_with(204, "");
  const auto reply = check(test_config("staging"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "up_to_date");
  const auto requests = host_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kManifestPath);
  EXPECT_EQ(requests[0].header("X-Lumivare-Channel"), "preview");
}

// Any difference is offered: 0.9.0 is lower, 1.0.0+build1 has equal precedence and 1.2.0-beta.1 is
// higher than the running 1.0.0. The service decides what should run, and the check does not sort
// versions itself.
TEST_F(UpdateCheckTest, DifferentVersionsAreOfferedInEitherDirection) {
  for (const char* version : {"0.9.0", "1.0.0+build1", "1.2.0-beta.1"}) {
    reply_with(200, manifest(version, download_url(), key_.sign_version(version)));
    const auto reply = check();
    ASSERT_TRUE(reply) << version << ": " << reply.error().code;
    // The whole object is compared, so an added or missing member fails too. The reply reports the
    // update but says that it cannot be installed from here.
    EXPECT_EQ(*reply, (json{{"canInstall", false},
                            {"currentVersion", "1.0.0"},
                            {"message", std::string("Lumivare ") + version +
                                            " is available. Install it using the latest Lumivare installer."},
                            {"status", "available"},
                            {"version", version}}));
  }
}

TEST_F(UpdateCheckTest, RefusedArtifactDestinations) {
  const std::string port = std::to_string(host_.port());
  // The first five entries have a genuine signature for 1.1.0, so the address alone causes the
  // refusal: another host, plain http, a user name, a password without a user name, and text that
  // is no address. The last two turn this round, with a good address and an empty or blank
  // signature.
  const std::pair<std::string, std::string> refused[] = {
      {"https://cdn.example.invalid/Lumivare.AppImage", key_.sign_version("1.1.0")},
      {"http://127.0.0.1:" + port + "/Lumivare.AppImage", key_.sign_version("1.1.0")},
      {"https://user@127.0.0.1:" + port + "/Lumivare.AppImage", key_.sign_version("1.1.0")},
      {"https://:secret@127.0.0.1:" + port + "/Lumivare.AppImage", key_.sign_version("1.1.0")},
      {"not a url", key_.sign_version("1.1.0")},
      {download_url(), ""},
      {download_url(), " \n\t"},
  };
  for (const auto& [url, signature] : refused) {
    reply_with(200, manifest("1.1.0", url, signature));
    const auto reply = check();
    ASSERT_FALSE(reply) << url << " [" << signature << "]";
    // These refusals have their own code. A signature that is present but wrong gives
    // "update_check_failed" instead, as the next test shows.
    EXPECT_EQ(reply.error(), new_command_error("update_manifest_invalid",
                                               "The update service returned an unsupported artifact destination."));
  }
}

TEST_F(UpdateCheckTest, FailedChecks) {
  testing::TestSigningKey stranger;
  // The causes range from a foreign key, an unreadable signature and broken JSON to a manifest
  // without the running platform, a version that is not semantic although correctly signed, a
  // repeated "version" member, and statuses other than 200 and 204. They share one code and one
  // message, so callers cannot tell them apart.
  const std::pair<std::uint16_t, std::string> failing[] = {
      {200, manifest("1.1.0", download_url(), stranger.sign_version("1.1.0"))},  // not our key
      {200, manifest("1.1.0", download_url(), "bm90IGEgc2lnbmF0dXJl")},
      {200, "{not json"},
      {200, R"({"version":"1.1.0","platforms":{"darwin-aarch64":{"url":"https://x/","signature":""}}})"},
      {200, manifest("one", download_url(), key_.sign_version("one"))},
      {200, R"({"version":"1.1.0","version":"1.2.0","url":"https://x/","signature":""})"},
      {500, "{}"},
      {404, ""},
      {302, ""},
  };
  for (const auto& [status, body] : failing) {
    reply_with(status, body);
    const auto reply = check();
    ASSERT_FALSE(reply) << status << " " << body;
    EXPECT_EQ(reply.error().code, "update_check_failed");
    EXPECT_EQ(reply.error().message,
              "The update service could not be reached or returned an invalid response. Try again later.");
  }
}

// A genuine signature vouches only for the version it states, and it is
// judged before the version decides anything: even a manifest offering the
// running version must carry a signature for that version.
TEST_F(UpdateCheckTest, TheSignatureMustStateTheOfferedVersion) {
  // Equals the default comment of sign(). Fields are separated by tabs, so in the last entry below
  // the text after the space belongs to the "file" field and no version is stated.
  const std::string timestamp = "timestamp:1700000000\tfile:Lumivare.AppImage";
  const std::pair<std::string, std::string> refused[] = {
      {"1.2.0", key_.sign_version("1.1.0")},                         // signed for another version
      {"1.0.0", key_.sign_version("0.9.0")},                         // even the running version
      {"1.2.0", key_.sign("file")},                                  // no version stated
      {"1.2.0", key_.sign_version("1.2.0+build1")},                  // build metadata is part of it
      {"1.2.0", key_.sign_version(" 1.2.0")},                        // exactly, no white space
      {"1.2.0", key_.sign("file", "version:1.2.0\tversion:1.3.0")},  // ambiguous
      {"1.2.0", key_.sign("file", timestamp + " version:1.2.0")},    // not a field of its own
  };
  for (const auto& [version, signature] : refused) {
    reply_with(200, manifest(version, download_url(), signature));
    const auto reply = check();
    ASSERT_FALSE(reply) << version;
    EXPECT_EQ(reply.error(),
              new_command_error("update_check_failed",
                                "The update service could not be reached or returned an invalid response. Try again "
                                "later."));
  }

  // A lone version field is enough; the timestamp and file fields are not required. The second
  // acceptance has the field between others, so its position does not matter either.
  reply_with(200, manifest("1.2.0", download_url(), key_.sign("file", "version:1.2.0")));
  auto reply = check();
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ((*reply)["version"], "1.2.0");
  reply_with(200, manifest("1.2.0", download_url(), key_.sign("file", timestamp + "\tversion:1.2.0\tnote:x")));
  reply = check();
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ((*reply)["status"], "available");

  // With the rule switched off in the updater's section, a genuine
  // signature for any version is accepted again.
  reply_with(200, manifest("1.2.0", download_url(), key_.sign_version("1.1.0")));
  // The rules are the third argument; calls that leave it out get the strict default. The
  // signature still comes from the right key, and the reply names the manifest's 1.2.0, not the
  // signed 1.1.0.
  reply = run_task(check_for_updates(test_config(), settings(), read_updater_rules({{"requireSignedVersion", false}})));
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ((*reply)["version"], "1.2.0");
}

// Without the core's comparison the updater offers only higher versions,
// unless downgrades are allowed.
TEST_F(UpdateCheckTest, DefaultComparisonHonoursAllowDowngrades) {
  // Uses the updater directly, without check_for_updates, so its own comparison applies. EXPECT is
  // used because a failing ASSERT returns without a value, which a function returning bool cannot
  // do.
  const auto offers = [this](const char* version, bool allow_downgrades) {
    reply_with(200, manifest(version, download_url(), key_.sign_version(version)));
    UpdaterConfig config;
    config.current_version = "1.0.0";
    config.trusted_ca_file = host_.ca_file();
    config.allow_downgrades = allow_downgrades;
    UpdaterBuilder builder(config);
    EXPECT_TRUE(builder.set_endpoints(
        {"https://" + authority() + "/desktop/releases/channels/stable/{{target}}-{{arch}}.json"}));
    builder.set_public_key(key_.public_key_text());
    const auto updater = builder.build();
    EXPECT_TRUE(updater);
    const auto checked = run_task(updater->check());
    EXPECT_TRUE(checked) << version;
    // There are two levels: the outer result says whether the check worked, the inner one whether
    // a release was offered. A failed check also gives false, but the expectation above has then
    // already failed the test.
    return checked && checked->has_value();
  };
  // Build metadata has no precedence, so 1.0.0+build1 equals 1.0.0 and is not offered, and
  // 1.0.0-rc.1 sorts below its release. Allowing downgrades admits 0.9.0 but still not the running
  // version itself.
  EXPECT_TRUE(offers("1.0.1", false));
  EXPECT_FALSE(offers("1.0.0+build1", false));
  EXPECT_FALSE(offers("1.0.0-rc.1", false));
  EXPECT_FALSE(offers("0.9.0", false));
  EXPECT_TRUE(offers("0.9.0", true));
  EXPECT_FALSE(offers("1.0.0", true));
}

// A manifest may describe a single artifact with "url" and "signature" at the top level in place
// of the "platforms" map.
TEST_F(UpdateCheckTest, TopLevelReleaseFormIsRead) {
  reply_with(200,
             json{{"version", "2.0.0"}, {"url", download_url()}, {"signature", key_.sign_version("2.0.0")}}.dump());
  const auto reply = check();
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ((*reply)["version"], "2.0.0");
}

TEST_F(UpdateCheckTest, ClosedPortAndUntrustedHostFail) {
  // Finds a port on which nothing listens. The address is bound with port 0, the kernel picks a
  // free port, and getsockname reads which one it was before the socket is closed.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Goes in as the size of the buffer and comes back as the size of the address, so it must be set
  // before the call.
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);  // bound, never listened: nothing answers on that port

  UpdateSettings closed = settings();
  // The port is stored in network byte order and has to be converted before it is printed.
  closed.download_host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto reply = run_task(check_for_updates(test_config(), closed));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "update_check_failed");

  // The host's certificate is not trusted by the system's roots.
  UpdateSettings system_roots = settings();
  system_roots.trusted_ca_file.reset();
  // The manifest is valid and correctly signed, so the certificate is the one thing that can make
  // this check fail.
  reply_with(200, manifest("1.1.0", download_url(), key_.sign_version("1.1.0")));
  reply = run_task(check_for_updates(test_config(), system_roots));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "update_check_failed");
}

// A blank key is a normal state and gives a successful "not_configured" reply. A key that is
// present but unreadable is an error, because someone meant to configure updates.
TEST_F(UpdateCheckTest, SettingsDecideBeforeAnyRequest) {
  UpdateSettings blank_key = settings();
  blank_key.public_key = "  ";
  auto reply = run_task(check_for_updates(test_config(), blank_key));
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      reply->dump(),
      R"({"message":"Updates for this version are installed manually.","status":"not_configured","version":"1.0.0"})");

  UpdateSettings unreadable_key = settings();
  unreadable_key.public_key = "bm90IGEga2V5";
  reply = run_task(check_for_updates(test_config(), unreadable_key));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            new_command_error("update_configuration_invalid", "The update service configuration is invalid."));

  AppConfig bad_version = test_config();
  // Two numbers are not a semantic version. Without a readable running version nothing can be
  // compared, so this is also treated as a configuration error.
  bad_version.version = "1.0";
  reply = run_task(check_for_updates(bad_version, settings()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "update_configuration_invalid");
  // Covers the three checks above: none of them may reach the network.
  EXPECT_TRUE(host_.requests().empty());
}

// Numeric identifiers compare as numbers, so beta.2 sorts below beta.11, and a number sorts below
// a word, as in alpha.1 and alpha.beta. If one list is the start of the other, the shorter is
// lower, yet a version without any pre-release is above its own pre-releases.
TEST(SemanticVersionTest, PrecedenceFollowsTheRules) {
  // Each version sorts above the one before it.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  // Compares neighbours in both directions, which also catches a comparison that answers "less"
  // whatever the order. Stopping at i + 1 keeps the second index inside the array.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = *parse_semantic_version(ascending[i]);
    const auto higher = *parse_semantic_version(ascending[i + 1]);
    EXPECT_TRUE(std::is_lt(compare_precedence(lower, higher))) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(std::is_gt(compare_precedence(higher, lower))) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_TRUE(std::is_eq(compare_precedence(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b"))));
}

// An empty value is still a stated version, "", and differs from having no field at all. Two
// version fields are refused even when they agree, so no reader has to choose between them.
TEST(SignedVersionTest, OneVersionFieldOfTheTrustedComment) {
  EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:1.2.0"), "1.2.0");
  EXPECT_EQ(signed_version("version:1.2.0"), "1.2.0");
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_FALSE(signed_version("timestamp:1\tfile:x"));
  EXPECT_FALSE(signed_version("version:1\tversion:1"));
  EXPECT_FALSE(signed_version("timestamp:1 version:1.2.0"));
}

TEST(UpdaterRulesTest, StricterDefaultsUnlessTheSectionSaysOtherwise) {
  // The first of the pair is allow_downgrades, the second require_signed_version.
  const auto rules = [](const json& section) {
    const auto read = read_updater_rules(section);
    return std::pair(read.allow_downgrades, read.require_signed_version);
  };
  EXPECT_EQ(rules(json::object()), std::pair(false, true));
  EXPECT_EQ(rules(json(nullptr)), std::pair(false, true));
  // Only JSON booleans are taken. "yes" and 0 leave the defaults in place, so a mistyped setting
  // cannot loosen a rule.
  EXPECT_EQ(rules({{"allowDowngrades", "yes"}, {"requireSignedVersion", 0}}), std::pair(false, true));
  EXPECT_EQ(rules({{"allowDowngrades", true}, {"requireSignedVersion", false}}), std::pair(true, false));
}

// A refused call leaves the builder usable: the valid endpoint and the valid header are accepted
// after several refusals.
TEST(UpdaterBuilderTest, RefusesWhatCannotBeSent) {
  UpdaterBuilder builder(UpdaterConfig{});
  EXPECT_FALSE(builder.set_endpoints({}));
  EXPECT_FALSE(builder.set_endpoints({"http://downloads.lumivare.invalid/x.json"}));
  EXPECT_FALSE(builder.set_endpoints({"downloads.lumivare.invalid/x.json"}));
  EXPECT_TRUE(builder.set_endpoints({"https://downloads.lumivare.invalid/{{target}}-{{arch}}.json"}));
  // A line break in a value would end this header and start another one, so the value is refused
  // as a whole. A space or an empty text is no valid header name.
  EXPECT_FALSE(builder.add_header("X-Lumivare-Channel", "stable\r\nX-Injected: 1"));
  EXPECT_FALSE(builder.add_header("X Lumivare", "stable"));
  EXPECT_FALSE(builder.add_header("", "stable"));
  EXPECT_TRUE(builder.add_header("X-Lumivare-Channel", "stable"));
}

}  // namespace
}  // namespace lumivare
