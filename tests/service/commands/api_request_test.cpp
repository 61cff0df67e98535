// api_request against the fake service: every operation's exact request,
// the parameter rules, the payload cap, questions with their tracking and
// cancellation, and the session check after the answer.

#include "service/commands/api_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_paths.hpp"
#include "service/commands/session_commands.hpp"
#include "service/held_keyring.hpp"
#include "service/keyring.hpp"
#include "session_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::Gate;
using lumivare::testing::RecordedRequest;
using nlohmann::json;
using session_test::kSessionEndedEvent;

// kId stands in for the item in every id route, and kRequestId for the client's own id of a
// question. They differ, so a mix-up of the two would show up in a compared target or body.
constexpr const char* kId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
constexpr const char* kRequestId = "0b6f3c1e-2a4d-4c8e-9f10-7d3e5a6b8c9d";

// Fixture for the whole file. Its constructor installs the session from session_of(), so a test
// starts signed in and has to reset the slot itself to see signed-out behaviour.
class ApiRequest : public session_test::SessionCommandsTest {
 protected:
  ApiRequest() { install(session_of()); }

  // Runs the operation through to its result before returning. A test that has to act while a
  // question is still in flight starts a task instead, as HeldQuestion::ask() does.
  Result<json> request(std::string operation, json payload) {
    return run(api_request(&app, *state, *questions, std::move(operation), std::move(payload)));
  }

  // Every route answers with its own name, so a reply shows where it went.
  void answer_everything() {
    // Routes are registered without a query string, and a list request such as
    // /api/projects?limit=50 still finds its route. The query is therefore checked through the
    // recorded target, not through the reply.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/api/qa"},
             {"GET", "/api/projects/" + std::string(kId)},
             {"GET", "/api/projects"},
             {"GET", "/api/documents/" + std::string(kId)},
             {"GET", "/api/documents"},
             {"GET", "/api/recordings/" + std::string(kId)},
             {"GET", "/api/recordings"},
             {"GET", "/api/qa/sessions/" + std::string(kId)},
             {"GET", "/api/qa/sessions"},
             {"GET", "/api/auth/desktop/workspaces"},
             {"GET", "/api/meeting-sessions/" + std::string(kId)},
             {"GET", "/api/meeting-sessions"},
             {"POST", "/api/meeting-sessions/" + std::string(kId) + "/stop"},
             {"POST", "/api/meeting-bots/dispatch"},
             {"GET", "/api/meetings/upcoming"},
             {"GET", "/api/meeting-bots/capabilities"},
         }) {
      // The structured binding is const, so the method is copied into a new string before the path
      // is appended to it.
      service.on(method, path, FakeResponse::json(200, {{"route", std::string(method).append(" ").append(path)}}));
    }
  }

  // EXPECT_FALSE does not stop the test, so an empty log yields a default request here. Calling
  // back() on an empty vector would be undefined behaviour.
  RecordedRequest last_request() {
    const auto all = service.requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? RecordedRequest{} : all.back();
  }

  // ASSERT_FALSE returns from this helper and not from the calling test, so the caller carries on
  // after a failure. It also keeps error() from being read on a result that holds a value; the
  // dump is evaluated just when the assertion fails.
  static void expect_error(const Result<json>& result, std::string_view code, std::string_view message) {
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), new_command_error(code, message));
  }
};

// One operation and the request it must produce. The target includes the query string. A body of
// nullopt means that nothing may be sent, which is different from json::object(), where the
// literal {} is expected.
struct RouteCase {
  std::string operation;
  json payload;
  std::string method;
  std::string target;
  std::optional<json> body;
};

// Sends each row through api_request and compares it with what the fake service recorded, so a
// changed method, path, query or body shows up against the operation that caused it.
TEST_F(ApiRequest, EachOperationSendsItsOwnRequest) {
  answer_everything();
  const std::string id = kId;
  // The rows also pin what is dropped or kept. In the first one the question is trimmed, requestId
  // is removed and the unknown field extra goes through. meeting_stop discards its reason and
  // posts {}, while meeting_dispatch forwards its array unchanged. A q that is not a string is
  // left out, but an empty one is sent as q=. qa_sessions ignores q, and treats a missing or
  // non-string scope as the workspace.
  const std::vector<RouteCase> cases = {
      {"qa_ask",
       {{"workspace", true}, {"question", "  What changed?  "}, {"requestId", kRequestId}, {"extra", 1}},
       "POST",
       "/api/qa",
       json{{"workspace", true}, {"question", "What changed?"}, {"extra", 1}}},
      {"qa_ask",
       {{"projectId", 5}, {"documentId", "doc-1"}, {"question", "ab"}, {"requestId", kRequestId}},
       "POST",
       "/api/qa",
       json{{"projectId", 5}, {"documentId", "doc-1"}, {"question", "ab"}}},
      {"project", {{"id", id}}, "GET", "/api/projects/" + id, std::nullopt},
      {"projects", json::object(), "GET", "/api/projects?limit=50", std::nullopt},
      {"projects", {{"q", "a b&c"}}, "GET", "/api/projects?limit=50&q=a+b%26c", std::nullopt},
      {"document", {{"id", id}}, "GET", "/api/documents/" + id, std::nullopt},
      {"documents", {{"limit", 0}, {"q", ""}}, "GET", "/api/documents?limit=1&q=", std::nullopt},
      {"recording", {{"id", id}}, "GET", "/api/recordings/" + id, std::nullopt},
      {"recordings", {{"limit", 250}, {"q", 5}}, "GET", "/api/recordings?limit=100", std::nullopt},
      {"qa_session", {{"id", id}}, "GET", "/api/qa/sessions/" + id, std::nullopt},
      {"qa_sessions", {{"q", "ignored"}}, "GET", "/api/qa/sessions?limit=50&workspace=true", std::nullopt},
      {"qa_sessions", {{"scope", 5}}, "GET", "/api/qa/sessions?limit=50&workspace=true", std::nullopt},
      {"qa_sessions",
       {{"scope", "project"}, {"id", id}, {"limit", 7}},
       "GET",
       "/api/qa/sessions?limit=7&projectId=" + id,
       std::nullopt},
      {"qa_sessions",
       {{"scope", "document"}, {"id", id}},
       "GET",
       "/api/qa/sessions?limit=50&documentId=" + id,
       std::nullopt},
      {"qa_sessions",
       {{"scope", "recording"}, {"id", id}},
       "GET",
       "/api/qa/sessions?limit=50&recordingId=" + id,
       std::nullopt},
      {"workspaces", {{"limit", 3}}, "GET", "/api/auth/desktop/workspaces", std::nullopt},
      {"meeting_session", {{"id", id}}, "GET", "/api/meeting-sessions/" + id, std::nullopt},
      {"meeting_sessions", {{"limit", 7.5}, {"q", "x"}}, "GET", "/api/meeting-sessions?limit=50", std::nullopt},
      {"meeting_stop",
       {{"id", id}, {"reason", "done"}},
       "POST",
       "/api/meeting-sessions/" + id + "/stop",
       json::object()},
      {"meeting_dispatch", json::array({1, {{"url", "https://meet.invalid/x"}}}), "POST", "/api/meeting-bots/dispatch",
       json::array({1, {{"url", "https://meet.invalid/x"}}})},
      {"upcoming_meetings", json::object(), "GET", "/api/meetings/upcoming", std::nullopt},
      {"meeting_capabilities", nullptr, "GET", "/api/meeting-bots/capabilities", std::nullopt},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.payload.dump());
    const auto reply = request(c.operation, c.payload);
    ASSERT_TRUE(reply) << reply.error().code << " " << reply.error().message;
    const RecordedRequest sent = last_request();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    // sent.path is the target without its query, so this compares the route that answered with the
    // path that was requested.
    EXPECT_EQ(*reply, json({{"route", c.method + " " + sent.path}}));
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-1");
    if (c.body) {
      EXPECT_EQ(sent.json_body(), *c.body);
      // Searches the raw text rather than the parsed object, so a requestId nested deeper in the
      // body would be caught as well.
      EXPECT_EQ(sent.body.find("requestId"), std::string::npos);
    } else {
      EXPECT_TRUE(sent.body.empty());
    }
  }
  // One recorded request per row: no operation sends a second one on the side, such as a retry or
  // a session refresh.
  EXPECT_EQ(service.requests().size(), cases.size());
}

// Integers from 0 up are clamped to 1..100, so 0 gives 1 and 250 gives 100. Whatever is not such
// an integer gets the default of 50, including -3, which is not clamped to 1, and 7.5, which is
// not rounded. A payload that is an array has no limit to read and gets 50 too.
TEST_F(ApiRequest, PageSizeRules) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "50"},       {{{"limit", 0}}, "1"},
      {{{"limit", 1}}, "1"},        {{{"limit", 7}}, "7"},
      {{{"limit", 99}}, "99"},      {{{"limit", 100}}, "100"},
      {{{"limit", 250}}, "100"},    {{{"limit", std::numeric_limits<std::uint64_t>::max()}}, "100"},
      {{{"limit", -3}}, "50"},      {{{"limit", 7.5}}, "50"},
      {{{"limit", 1e30}}, "50"},    {{{"limit", "20"}}, "50"},
      {{{"limit", nullptr}}, "50"}, {{{"limit", true}}, "50"},
      {json::array({7}), "50"},
  };
  for (const auto& [payload, size] : cases) EXPECT_EQ(page_size(payload), size) << payload.dump();
  // One more than the largest unsigned 64-bit value, which the table above expects to clamp to
  // 100. Parsed as a float it is no longer an integer, so it falls back to 50.
  EXPECT_EQ(page_size(json::parse(R"({"limit": 18446744073709551616})")), "50");  // past 64 bits: a float
}

// The cut counts code points, neither bytes nor UTF-16 units. The accented letter takes 2 bytes
// and the emoji 4, yet 200 of each survive; a limit of 200 UTF-16 units would keep just 100 emoji.
TEST_F(ApiRequest, SearchTextIsCutAtTwoHundredCharacters) {
  const std::string ascii(250, 'x');
  std::string accented, emoji;
  for (int i = 0; i < 250; ++i) {
    accented += "\xC3\xA9";
    emoji += "\xF0\x9F\x8E\x99";
  }
  // The expected text is percent-encoded per byte, so a kept emoji becomes 12 characters. A cut in
  // the middle of a character would leave a partial escape sequence and fail the comparison.
  std::string accented_200, emoji_200;
  for (int i = 0; i < 200; ++i) {
    accented_200 += "%C3%A9";
    emoji_200 += "%F0%9F%8E%99";
  }
  EXPECT_EQ(build_list_query("50", {{"q", ascii}}), "limit=50&q=" + std::string(200, 'x'));
  EXPECT_EQ(build_list_query("50", {{"q", accented}}), "limit=50&q=" + accented_200);
  EXPECT_EQ(build_list_query("50", {{"q", emoji}}), "limit=50&q=" + emoji_200);
  // The encoding is that of HTML forms: dot, star, hyphen and underscore stay as they are, while
  // slash and tilde are escaped. A space becomes a plus, as the "a b&c" row of the route test
  // shows.
  EXPECT_EQ(build_list_query("7", {{"q", "/a.b*c-d_e~"}}), "limit=7&q=%2Fa.b*c-d_e%7E");
  EXPECT_EQ(build_list_query("50", {{"q", json::array()}}), "limit=50");
}

// Several spellings of a UUID are accepted, and the one received is the one sent: no lower-casing,
// no added hyphens and no stripped braces. Braces are percent-encoded, because they end up in the
// URL path.
TEST_F(ApiRequest, IdsAreCheckedAndSentAsWritten) {
  answer_everything();
  const std::string braced = "{" + std::string(kId) + "}";
  service.on("GET", "/api/projects/%7B" + std::string(kId) + "%7D", FakeResponse::json(200, {{"braced", true}}));
  auto reply = request("project", {{"id", braced}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(last_request().target, "/api/projects/%7B" + std::string(kId) + "%7D");

  // Upper case, no hyphens, the URN form with its prefix in either case, and the nil UUID. Each
  // gets its own route, so a normalised id would miss it.
  const std::vector<std::string> spellings = {
      "6F9619FF-8B86-4011-B42D-00C04FC964FF", "6f9619ff8b864011b42d00c04fc964ff",
      "urn:uuid:6f9619ff-8b86-4011-b42d-00c04fc964ff", "URN:UUID:6f9619ff-8b86-4011-b42d-00c04fc964ff",
      "00000000-0000-0000-0000-000000000000"};
  for (const std::string& id : spellings) {
    service.on("GET", "/api/documents/" + id, FakeResponse::json(200, {{"id", id}}));
    reply = request("document", {{"id", id}});
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(last_request().target, "/api/documents/" + id);
  }

  // Remembers how many requests the accepted spellings made, so the check at the end proves that
  // the refused ids added none.
  const std::size_t sent = service.requests().size();
  // The message depends on the kind of fault. A missing, null or numeric id counts as nothing
  // chosen, while a string that is not a UUID is invalid, and that includes the empty string. The
  // near misses are one digit short, an unclosed brace, a final g that is not hexadecimal,
  // misplaced hyphens and a path prefix.
  const std::vector<std::pair<json, std::string>> refused = {
      {json::object(), "Choose an item to continue."},
      {{{"id", nullptr}}, "Choose an item to continue."},
      {{{"id", 5}}, "Choose an item to continue."},
      {{{"id", ""}}, "This item identifier is invalid."},
      {{{"id", "abc"}}, "This item identifier is invalid."},
      {{{"id", std::string(kId).substr(1)}}, "This item identifier is invalid."},
      {{{"id", "{" + std::string(kId)}}, "This item identifier is invalid."},
      {{{"id", "6f9619ff-8b86-4011-b42d-00c04fc964fg"}}, "This item identifier is invalid."},
      {{{"id", "6f9619ff8b86-4011-b42d-00c04fc964ff-"}}, "This item identifier is invalid."},
      {{{"id", "../" + std::string(kId)}}, "This item identifier is invalid."},
  };
  // The operations that put an id in their path share one rule, including meeting_stop, which is a
  // POST.
  for (const std::string operation :
       {"project", "document", "recording", "qa_session", "meeting_session", "meeting_stop"}) {
    for (const auto& [payload, message] : refused) {
      SCOPED_TRACE(operation + " " + payload.dump());
      expect_error(request(operation, payload), "invalid_id", message);
    }
  }
  EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(ApiRequest, RefusalsBeforeAnythingIsSent) {
  const std::string id = kId;
  // Operation names are case-sensitive, so "Projects" is unknown although "projects" exists.
  expect_error(request("Projects", json::object()), "unsupported_operation",
               "This action is not supported by this application version.");
  expect_error(request("", json::object()), "unsupported_operation",
               "This action is not supported by this application version.");
  // The second payload has no id and is still refused for its scope, so the scope is checked
  // before the id. Scope names are case-sensitive as well.
  for (const json& payload : {json{{"scope", "Project"}, {"id", id}}, json{{"scope", "team"}}}) {
    expect_error(request("qa_sessions", payload), "invalid_scope", "Choose a valid source scope.");
  }
  // A valid scope other than the workspace needs an id. Without one the request is refused, not
  // widened to the whole workspace.
  expect_error(request("qa_sessions", {{"scope", "project"}}), "invalid_id", "Choose an item to continue.");

  const std::string invalid_question = "Choose one source scope and enter a question between 2 and 2,000 characters.";
  // Exactly one source has to be named. The first and fifth payloads name two and the second none.
  // The workspace counts just as the boolean true, so the string "true" and false leave the
  // question without a source. The last three have a valid source but a missing, numeric or too
  // short question; " a " trims to one character.
  for (const json& payload : {
           json{{"projectId", "p"}, {"workspace", true}, {"question", "Why?"}},
           json{{"question", "Why?"}},
           json{{"workspace", "true"}, {"question", "Why?"}},
           json{{"workspace", false}, {"question", "Why?"}},
           json{{"recordingId", "r"}, {"documentId", "d"}, {"question", "Why?"}},
           json{{"workspace", true}},
           json{{"workspace", true}, {"question", 42}},
           json{{"workspace", true}, {"question", " a "}},
       }) {
    expect_error(request("qa_ask", payload), "invalid_question", invalid_question);
  }
  EXPECT_TRUE(service.requests().empty());
}

// The limits are 2 and 2,000 UTF-16 units, both inclusive, measured after trimming. An emoji
// outside the basic plane counts as two units, so 1,000 of them make exactly 2,000 and pass, while
// 1,001 make 2,002 and fail.
TEST_F(ApiRequest, QuestionLengthCountsUtf16UnitsAfterTrimming) {
  std::string astral_1000, astral_1001;
  for (int i = 0; i < 1000; ++i) astral_1000 += "\xF0\x9F\x8E\x99";
  astral_1001 = astral_1000 + "\xF0\x9F\x8E\x99";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  ab  ", true},
      {"ab", true},
      {"\xE3\x80\x80"
       "ab\xE3\x80\x80",
       true},  // ideographic spaces around
      {"a", false},
      {"  a  ", false},
      {"", false},
      {std::string(2000, 'x'), true},
      {std::string(2001, 'x'), false},
      {"  " + std::string(2000, 'x') + "  ", true},
      {astral_1000, true},
      {astral_1001, false},
  };
  // The question is handed over as a pointer to a JSON value. A failure prints the byte size,
  // which keeps the 2,000-character cases out of the log.
  for (const auto& [text, valid] : cases) {
    const json question = text;
    EXPECT_EQ(is_invalid_question(&question), !valid) << text.size();
  }
  // A null pointer stands for a payload without a question, and is invalid too.
  EXPECT_TRUE(is_invalid_question(nullptr));

  service.on("POST", "/api/qa", FakeResponse::json(200, {{"answer", "yes"}}));
  ASSERT_TRUE(request("qa_ask", {{"workspace", true}, {"question", "  ab  "}, {"requestId", kRequestId}}));
  // The trimmed text is what gets sent, not just what gets measured.
  EXPECT_EQ(last_request().json_body()["question"], "ab");
}

// The cap is 65,536 bytes inclusive and is checked for operations that send no body as well:
// workspaces ignores its payload and is still refused one byte above the cap.
TEST_F(ApiRequest, ThePayloadCapCountsCompactJson) {
  answer_everything();
  const auto padded = [](std::size_t bytes) {
    // {"pad":"..."} is 10 bytes around the padding.
    return json{{"pad", std::string(bytes - 10, 'x')}};
  };
  // Guards the helper's arithmetic: 65,526 padding characters plus 10 bytes of JSON. If that were
  // off, the boundary checks below would test the wrong size.
  ASSERT_EQ(padded(65'536).dump().size(), 65'536U);
  EXPECT_TRUE(request("workspaces", padded(65'536)));
  expect_error(request("workspaces", padded(65'537)), "request_too_large", "This request is too large.");
  expect_error(request("meeting_dispatch", padded(65'537)), "request_too_large", "This request is too large.");
  // requestId counts too: the payload is measured as received.
  json question = {{"workspace", true}, {"question", "Why?"}, {"requestId", kRequestId}};
  // The value alone fills the cap, so its quotes and the other fields push the payload over it. It
  // is no valid request id either, yet the size error is the one reported, so the cap is checked
  // first.
  question["requestId"] = std::string(65'536, 'x');
  expect_error(request("qa_ask", question), "request_too_large", "This request is too large.");
  // Just the payload of exactly 65,536 bytes reached the service.
  EXPECT_EQ(service.requests().size(), 1U);
}

// A missing id and one that is not a string are both reported as required; a string in the wrong
// format is reported as invalid. In each case the question is refused before a request is made.
TEST_F(ApiRequest, AQuestionNeedsAnIdOnceSignedIn) {
  const json question = {{"workspace", true}, {"question", "Why?"}};
  expect_error(request("qa_ask", question), "request_id_required", "This question could not be started.");
  json numbered = question;
  numbered["requestId"] = 5;
  expect_error(request("qa_ask", numbered), "request_id_required", "This question could not be started.");
  json malformed = question;
  malformed["requestId"] = "question-1";
  expect_error(request("qa_ask", malformed), "request_id_invalid", "This question could not be started.");
  EXPECT_TRUE(service.requests().empty());

  // Signed out, the session error comes first, and the web interface hears
  // that the session ended.
  change_slot([](SessionSlot& slot) { slot.session.reset(); });
  // This question still has no requestId, so getting signed_out here proves the order of the two
  // checks.
  expect_error(request("qa_ask", question), "signed_out", "Sign in to continue.");
  EXPECT_EQ(app.count_events(kSessionEndedEvent), 1U);
}

// Holds the answer to /api/qa behind a gate, so a test can cancel, repeat or change the session
// while the question is in flight and open the gate when it wants the answer to arrive.
class HeldQuestion : public ApiRequest {
 protected:
  HeldQuestion() {
    FakeResponse held = FakeResponse::json(200, {{"answer", "42"}});
    // The gate is shared between the fixture and the response. Its member initialiser has already
    // run when this constructor body starts.
    held.gate = gate;
    service.on("POST", "/api/qa", held);
  }
  // Opens the gate even if an assertion ended the test early, so no response stays held. This body
  // runs before the base fixtures are destroyed.
  ~HeldQuestion() override { gate->open(); }

  // Returns at once with a future. The tests then wait for the request to reach the service before
  // they act, since the task may not have got that far yet.
  std::future<Result<json>> ask() {
    return lumivare::testing::start_task(api_request(&app, *state, *questions, "qa_ask", question));
  }

  // Looks in the same question tracker that api_request was given, which shows whether the id is
  // still taken.
  bool question_tracked() { return questions->contains(kRequestId); }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  json question = {{"projectId", "p-1"}, {"question", "What is the answer?"}, {"requestId", kRequestId}};
};

TEST_F(HeldQuestion, ACancelledQuestionStopsWaitingAndFreesItsId) {
  auto registry = std::make_shared<CommandRegistry>();
  // The cancel command has to share the tracker that ask() passes to api_request, otherwise it
  // could not find the running question.
  register_session_commands(*registry, sign_in_slots, questions);
  auto asked = ask();
  ASSERT_TRUE(service.wait_for_requests(1, "/api/qa"));
  EXPECT_TRUE(question_tracked());

  const auto cancel = session_test::call_command(registry, app, "qa_cancel", {{"requestId", kRequestId}});
  EXPECT_TRUE(cancel.resolved);
  // The gate is still closed here, so this result can come just from the cancellation and not from
  // the service.
  const auto answer = lumivare::testing::get_task_result(asked);
  expect_error(answer, "question_cancelled",
               "The local response was cancelled. The server may still finish this question; check conversation "
               "history before retrying.");
  EXPECT_FALSE(question_tracked());

  // The same id may be asked again.
  gate->open();
  EXPECT_TRUE(request("qa_ask", question));
}

TEST_F(HeldQuestion, TheSameIdCannotRunTwiceAtOnce) {
  auto first = ask();
  ASSERT_TRUE(service.wait_for_requests(1, "/api/qa"));
  // The first question is still held, so its id is taken and the second attempt is refused
  // locally. The next check confirms that the service saw one request.
  expect_error(request("qa_ask", question), "question_active", "This question is already being processed.");
  EXPECT_EQ(service.requests_to("/api/qa").size(), 1U);
  gate->open();
  const auto answer = lumivare::testing::get_task_result(first);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, json({{"answer", "42"}}));
  EXPECT_FALSE(question_tracked());
  // A finished question frees its id just as a cancelled one does.
  EXPECT_TRUE(request("qa_ask", question));
}

// A question whose 401 renews the session while the keyring takes its time
// to store the renewed one: cancelling it answers at once, and the store
// finishes later on its own.
class KeyringHeldQuestion : public ApiRequest {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_KEYRING(); }
  // GoogleTest calls TearDown even when SetUp skipped the test, so the mode is checked again
  // before the keyring is touched. The result of the delete is deliberately ignored.
  void TearDown() override {
    if (test::keyring_mode() == "private") (void)run(delete_stored_session(state->config));
  }
};

// The question gets a 401, the refresh succeeds, and storing access-2 then blocks on the held
// keyring. The cancel arrives at that point.
TEST_F(KeyringHeldQuestion, ACancelDoesNotWaitForTheKeyring) {
  auto registry = std::make_shared<CommandRegistry>();
  register_session_commands(*registry, sign_in_slots, questions);
  service.on("POST", "/api/qa", FakeResponse::json(401, {{"error", "unauthorized"}}));
  service.on("POST", test::kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));

  session_test::HeldKeyring held;
  ASSERT_TRUE(held.holding());
  auto asked = lumivare::testing::start_task(
      api_request(&app, *state, *questions, "qa_ask",
                  {{"projectId", "p-1"}, {"question", "What is the answer?"}, {"requestId", kRequestId}}));
  // Waits until the store is a job on the keyring lane. Cancelling earlier could hit the question
  // before the refresh and would not test the wait on the keyring.
  ASSERT_TRUE(session_test::wait_until([] { return keyring_lane().jobs() == 1; }));

  const auto cancel = session_test::call_command(registry, app, "qa_cancel", {{"requestId", kRequestId}});
  EXPECT_TRUE(cancel.resolved);
  // Answered while the keyring still holds the store.
  const bool answered = asked.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  // Released before the result is collected and checked, so a cancel that did wait for the keyring
  // ends as a failed expectation and not as a hang.
  held.release();
  const auto answer = lumivare::testing::get_task_result(asked);
  EXPECT_TRUE(answered) << "the cancel waited for the keyring";
  expect_error(answer, "question_cancelled",
               "The local response was cancelled. The server may still finish this question; check conversation "
               "history before retrying.");
}

TEST_F(HeldQuestion, AnAnswerForAnotherAccountIsDropped) {
  auto asked = ask();
  ASSERT_TRUE(service.wait_for_requests(1, "/api/qa"));
  // The slot still holds a session, but with another sessionId than when the question was sent.
  // That is enough to drop a successful answer.
  change_slot([](SessionSlot& slot) { slot.session->sessionId = "sess-2"; });
  gate->open();
  expect_error(lumivare::testing::get_task_result(asked), "session_changed",
               "Your account changed before the response arrived.");
  // Changing accounts is not the end of a session, so the web interface is sent no event.
  EXPECT_TRUE(app.events().empty());
}

TEST_F(HeldQuestion, AnAnswerAfterTheSessionEndedIsDroppedAndAnnounced) {
  auto asked = ask();
  ASSERT_TRUE(service.wait_for_requests(1, "/api/qa"));
  change_slot([](SessionSlot& slot) { slot.session.reset(); });
  gate->open();
  // The code is the same signed_out as for a question asked while signed out, but the message
  // differs, because here the session was lost while waiting.
  expect_error(lumivare::testing::get_task_result(asked), "signed_out", "Your session has expired. Sign in again.");
  EXPECT_EQ(app.count_events(kSessionEndedEvent), 1U);
  EXPECT_FALSE(question_tracked());
}

// With the session unchanged, the service's own outcome reaches the caller: a 404 keeps its
// status, and a 204 without a body is a success whose value is JSON null.
TEST_F(ApiRequest, ServiceFailuresPassThroughTheSessionCheck) {
  service.on("GET", "/api/meetings/upcoming", FakeResponse::json(404, {{"error", "not_found"}}));
  const auto missing = request("upcoming_meetings", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  service.on("GET", "/api/meetings/upcoming", FakeResponse::text(204, ""));
  const auto empty = request("upcoming_meetings", json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, nullptr);
}

}  // namespace
}  // namespace lumivare::service
