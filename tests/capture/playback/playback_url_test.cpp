/*
 * Checks when a playback URL is handed out and how long the grant behind it lasts.
 * capture_playback_url looks at the session, the recording with its audio file, and the claimed
 * port, then stores a grant under the token that ends the URL. The tests read the grants back
 * through PlaybackTestAccess and move time by changing the value their clock returns. Copies of a
 * grant share one cancellation token, so a copy taken earlier still shows that its grant was ended
 * after it left the map. No server runs here.
 */
#include "capture/playback/playback_url.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/crypto.hpp"
#include "playback_fixture.hpp"
#include "service/commands/session_end.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::run_task;

class PlaybackUrlTest : public PlaybackFixture {
 public:
  // Nothing listens on this port; it only has to be claimed for a URL to be built.
  PlaybackUrlTest() { (void)playback->claim_port(4242); }

  Result<std::string> url_for(const std::string& id) {
    return run_task(capture_playback_url(*state, *playback, id, clock));
  }

  static std::string token_of(const std::string& url) { return url.substr(url.rfind('/') + 1); }

  PlaybackGrant grant(const std::string& token) {
    // The lock lasts until the copy is returned, so a following url_for can take it again. at()
    // throws for a token that has no grant.
    auto grants = PlaybackTestAccess::grants(*playback).lock();
    return (**grants).at(token);
  }

  // Starts far above the clock's zero, which leaves room to step back in time as well as forward.
  PlaybackInstant now = PlaybackInstant() + std::chrono::hours(1000);
  // Reads the member at each call, so raising now is enough to age the grants already made.
  PlaybackClock clock = [this] { return now; };
};

TEST_F(PlaybackUrlTest, HandsOutADifferentLoopbackUrlForEveryCall) {
  const auto record = add_recording(numbered_wav(1000));
  auto first = url_for(record.id);
  auto second = url_for(record.id);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second);
  // The pattern only fixes the address, the port and 36 characters of hex digits and dashes; the
  // next check makes sure that they form a version 4 UUID.
  EXPECT_TRUE(std::regex_match(*first, std::regex(R"(http://127\.0\.0\.1:4242/[0-9a-f-]{36})"))) << *first;
  EXPECT_TRUE(is_uuid_v4(token_of(*first)));
  EXPECT_NE(*first, *second);
  // A second URL for the same recording adds a grant and leaves the first one usable.
  EXPECT_EQ(grant_count(), 2U);
  const PlaybackGrant made = grant(token_of(*first));
  EXPECT_EQ(made.recordingId, record.id);
  EXPECT_EQ(made.owner, signed_in_owner());
  EXPECT_EQ(made.sessionId, "sess-1");
  EXPECT_EQ(made.grantedAt, now);
}

TEST_F(PlaybackUrlTest, PlaysEveryStateButAnOpenRecording) {
  // The other side of this line is in the table of refusals below, where "recording" and "paused"
  // give capture_state_changed.
  for (const char* word : {"interrupted", "failed_local", "upload_waiting", "processing", "ready"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(url_for(add_recording(numbered_wav(100), signed_in_owner(), word).id));
  }
}

TEST_F(PlaybackUrlTest, RefusesWithTheFailingStepsError) {
  struct Case {
    const char* name;
    // Gets the fixture itself, so a case can change the session, the records, the files or the
    // port before the URL is requested.
    std::function<std::string(PlaybackUrlTest&)> prepare;  // gives the id to ask for
    std::string code;
    std::string message;
  };
  // Shared by the cases whose audio or digest is unusable; the user is not told which check
  // failed.
  const std::string storage =
      "Lumivare could not save the recording. Free some disk space and check access to its "
      "application folder.";
  const std::vector<Case> cases{
      {"signed out",
       [](auto& t) {
         // The id is unknown as well, yet the answer is signed_out: the session is checked before
         // the recording.
         t.sign_out();
         return new_id();
       },
       "signed_out", "Sign in to access your saved recordings."},
      {"unknown recording", [](auto&) { return new_id(); }, "capture_not_found",
       "That local recording is unavailable for this account."},
      {"another account's recording", [](auto& t) { return t.add_recording(numbered_wav(100), owner_b()).id; },
       "capture_not_found", "That local recording is unavailable for this account."},
      {"recording", [](auto& t) { return t.add_recording(numbered_wav(100), signed_in_owner(), "recording").id; },
       "capture_state_changed", "The recording has changed. Refresh it and try again."},
      {"paused", [](auto& t) { return t.add_recording(numbered_wav(100), signed_in_owner(), "paused").id; },
       "capture_state_changed", "The recording has changed. Refresh it and try again."},
      {"header only", [](auto& t) { return t.add_recording(numbered_wav(44)).id; }, "capture_storage_unavailable",
       storage},
      {"size other than the record's",
       [](auto& t) {
         const auto record = t.add_recording(numbered_wav(100));
         // The record still says 100 bytes while the file now has 101.
         write_file(t.temp.path() / record.id / "audio.wav", numbered_wav(101));
         return record.id;
       },
       "capture_storage_unavailable", storage},
      {"no digest",
       [](auto& t) {
         auto record = t.add_recording(numbered_wav(100));
         record.mediaSha256.reset();
         // The digest goes missing in memory only. The guard ends with the lambda, so the records
         // are unlocked again when url_for runs.
         auto records = testing::records_of(*t.state->captures).lock();
         (**records)[record.id] = record;
         return record.id;
       },
       "capture_storage_unavailable", storage},
      {"audio.wav is a link",
       [](auto& t) {
         const auto record = t.add_recording(numbered_wav(100));
         const auto path = t.temp.path() / record.id / "audio.wav";
         // The link leads to the same bytes with the right size, so being a link is the one thing
         // left to refuse.
         std::filesystem::rename(path, t.temp.path() / "moved.wav");
         std::filesystem::create_symlink(t.temp.path() / "moved.wav", path);
         return record.id;
       },
       "capture_storage_unavailable", storage},
      {"no playback server",
       [](auto& t) {
         // The recording is sound, so the released port alone causes the refusal.
         t.playback->release_port();
         return t.add_recording(numbered_wav(100)).id;
       },
       "playback_unavailable", "Audio playback is unavailable. Export the recording to listen to it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier case may have left behind, such as a signed-out session or a released
    // port. The claim's result is ignored because the port is often still claimed.
    sign_in();
    (void)playback->claim_port(4242);
    const std::string id = c.prepare(*this);
    auto url = url_for(id);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().code, c.code);
    EXPECT_EQ(url.error().message, c.message);
    // The count runs over the whole table, so a grant left by an earlier refusal would show up
    // here too.
    EXPECT_EQ(grant_count(), 0U);
  }
}

TEST_F(PlaybackUrlTest, ASessionBeingChangedMeansRefreshingAndOneBeingReadDoesNot) {
  {
    // Another command reading the session at the same instant.
    auto reader = run_task(service::lock_session(*state));
    auto checked = check_playback_session(*state);
    ASSERT_TRUE(checked) << checked.error().code;
    EXPECT_TRUE(checked->has_value());
  }
  // The reader's block has ended, so the exclusive lock is free to take. It stays held during the
  // check, which therefore has to answer at once: waiting would never end on this thread.
  auto refresh = run_task(service::lock_session_for_change(*state));
  auto checked = check_playback_session(*state);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "session_refreshing");
  EXPECT_EQ(checked.error().message, "Your session is updating. Try playback again in a moment.");
}

TEST_F(PlaybackUrlTest, ANinthGrantEndsTheLeastRecentlyUsedOne) {
  const auto record = add_recording(numbered_wav(100));
  std::vector<std::string> tokens;
  // The grants are one second apart, so their order of use is unambiguous.
  for (int i = 0; i < 8; ++i) {
    now += std::chrono::seconds(1);
    tokens.push_back(token_of(*url_for(record.id)));
  }
  // The first grant was used since; the second is now the least recent.
  {
    // The first grant moves from second 1 to second 8, which leaves the second grant, at second 2,
    // as the oldest. The guard must end before url_for needs the grants.
    auto grants = PlaybackTestAccess::grants(*playback).lock();
    (**grants).at(tokens[0]).lastUsedAt = now;
  }
  // Copied before the ninth URL, since the grant is gone from the map afterwards and could not be
  // asked about its cancellation.
  const auto second = grant(tokens[1]);
  now += std::chrono::seconds(1);
  ASSERT_TRUE(url_for(record.id));
  EXPECT_EQ(grant_count(), 8U);
  EXPECT_TRUE(second.cancel.is_cancelled());
  auto grants = PlaybackTestAccess::grants(*playback).lock();
  EXPECT_FALSE((**grants).contains(tokens[1]));
  EXPECT_TRUE((**grants).contains(tokens[0]));
}

TEST_F(PlaybackUrlTest, GrantsLiveBelowOneDay) {
  const auto record = add_recording(numbered_wav(100));
  const auto made = grant(token_of(*url_for(record.id)));
  // A day is 86,400 s and the limit is exclusive: 86,399 s is alive, 86,400 s is not. A moment
  // before the grant was made also counts as alive.
  EXPECT_TRUE(playback_grant_alive(made, now + std::chrono::seconds(86'399)));
  EXPECT_FALSE(playback_grant_alive(made, now + std::chrono::seconds(86'400)));
  EXPECT_TRUE(playback_grant_alive(made, now - std::chrono::seconds(5)));

  // The next URL purges (and cancels) the expired grant.
  now += std::chrono::seconds(86'400);
  ASSERT_TRUE(url_for(record.id));
  EXPECT_EQ(grant_count(), 1U);
  EXPECT_TRUE(made.cancel.is_cancelled());
}

TEST_F(PlaybackUrlTest, SignOutRevokesAndANewSessionPurgesOldGrants) {
  const auto record = add_recording(numbered_wav(100));
  const auto first = grant(token_of(*url_for(record.id)));
  service::revoke_playback_grants(*state);
  EXPECT_EQ(grant_count(), 0U);
  EXPECT_TRUE(first.cancel.is_cancelled());

  const auto second = grant(token_of(*url_for(record.id)));
  sign_in("sess-2");
  // The count of 1 shows that asking under the new session leaves just the grant it made.
  ASSERT_TRUE(url_for(record.id));
  EXPECT_TRUE(second.cancel.is_cancelled());
  EXPECT_EQ(grant_count(), 1U);
}

TEST(PlaybackGrantMatchTest, NeedsTheSameOwnerSessionAndAccount) {
  const PlaybackInstant at{};
  // Both times equal the instant passed to the match, so the age is zero and expiry cannot cause a
  // false answer.
  PlaybackGrant grant{"id", signed_in_owner(), "sess-1", at, at, runtime::CancellationToken()};
  const service::SessionIdentity same{"sess-1", "acct-1", "user-1"};
  EXPECT_TRUE(playback_grant_matches(grant, signed_in_owner(), same, at));
  // The owner is compared apart from the session identity. The rows after it change the session,
  // account and user in turn, one at a time.
  EXPECT_FALSE(playback_grant_matches(grant, owner_b(), same, at));
  EXPECT_FALSE(playback_grant_matches(grant, signed_in_owner(), {"sess-2", "acct-1", "user-1"}, at));
  EXPECT_FALSE(playback_grant_matches(grant, signed_in_owner(), {"sess-1", "acct-2", "user-1"}, at));
  EXPECT_FALSE(playback_grant_matches(grant, signed_in_owner(), {"sess-1", "acct-1", "user-2"}, at));
  // Everything else still matches, so cancellation alone must be enough to refuse the grant.
  grant.cancel.cancel();
  EXPECT_FALSE(playback_grant_matches(grant, signed_in_owner(), same, at));
}

}  // namespace
}  // namespace lumivare::capture::testing
