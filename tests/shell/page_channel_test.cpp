/*
 * Covers the text and rule layer between a page and the shell, with plain values in and out and no
 * window needed. A message is parsed, its key compared, and its command checked against the
 * sender's window and origin: names like plugin:event|listen go by resolved permissions, the
 * program's own commands by a list of windows. In the other direction, listeners are tracked by
 * event and number, and scripts and reply envelopes are built as text.
 */
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

namespace lumivare::shell {
namespace {

TEST(PageMessage, ReadsEachKind) {
  const auto invoke = parse_page_message(R"({"kind":"invoke","key":"k","cmd":"capture_status","args":{"a":1}})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, PageMessage::Kind::invoke);
  EXPECT_EQ(invoke->key, "k");
  EXPECT_EQ(invoke->command, "capture_status");
  EXPECT_EQ(invoke->arguments, nlohmann::json({{"a", 1}}));
  EXPECT_FALSE(invoke->base);

  const auto based = parse_page_message(R"({"kind":"invoke","key":"k","cmd":"capture_status","base":12})");
  ASSERT_TRUE(based);
  EXPECT_EQ(based->base, 12U);

  // An explicit null for args is read as an empty object, so the arguments of such a command are
  // still an object.
  const auto bare = parse_page_message(R"({"kind":"invoke","key":"k","cmd":"desktop_quit","args":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->arguments, nlohmann::json::object());

  const auto confirm = parse_page_message(R"({"kind":"confirm","key":"k","message":"Sure?"})");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->kind, PageMessage::Kind::confirm);
  EXPECT_EQ(confirm->text, "Sure?");

  const auto open = parse_page_message(R"({"kind":"open","key":"k","url":"https://example.com/"})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, PageMessage::Kind::open_link);
  EXPECT_EQ(open->url, "https://example.com/");
}

TEST(PageMessage, RefusesWhatThePageScriptsNeverSend) {
  // nlohmann::json by default accepts a repeated member and keeps just one value, so refusing the
  // row with "key" twice takes a check of its own. The rows with "base" leave only whole numbers
  // from 1 up.
  for (const char* text : {
           "",
           "[]",
           R"({"kind":"invoke","cmd":"x"})",                      // no key
           R"({"kind":"invoke","key":1,"cmd":"x"})",              // key not text
           R"({"kind":"invoke","key":"k"})",                      // no command
           R"({"kind":"alert","key":"k"})",                       // no message
           R"({"kind":"emit","key":"k","cmd":"x"})",              // unknown kind
           R"({"kind":"invoke","key":"k","key":"j","cmd":"x"})",  // a member twice
           R"({"kind":"invoke","key":"k","cmd":"x","base":0})",   // replies are numbered from 1
           R"({"kind":"invoke","key":"k","cmd":"x","base":-3})",
           R"({"kind":"invoke","key":"k","cmd":"x","base":1.5})",
           R"({"kind":"invoke","key":"k","cmd":"x","base":"7"})",
       }) {
    EXPECT_FALSE(parse_page_message(text)) << text;
  }
}

TEST(InvokeKey, MatchesOnlyTheExactKey) {
  EXPECT_TRUE(invoke_key_matches("0123abcd", "0123abcd"));
  EXPECT_FALSE(invoke_key_matches("0123abcd", "0123abce"));
  EXPECT_FALSE(invoke_key_matches("0123abcd", "0123abc"));
  EXPECT_FALSE(invoke_key_matches("0123abcd", ""));
  // Two empty strings are equal and still do not match, so a key that was never set cannot admit a
  // message with an empty one.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

class PermissionTest : public ::testing::Test {
 protected:
  PermissionTest() {
    const std::vector<std::string> main = {"main"};
    const std::vector<PermissionRequest> grants = {
        {"event:allow-listen", main}, {"event:allow-unlisten", main}, {"window:allow-start-dragging", main}};
    permissions_ = resolve_permissions(grants).value();
  }
  std::vector<ResolvedPermission> permissions_;
};

TEST_F(PermissionTest, ResolvesTheThreeGrants) {
  // The grant's name and the command differ in form: "window:allow-start-dragging" becomes
  // "plugin:window|start_dragging", with dashes turned into underscores, and the window list is
  // carried over.
  const std::vector<ResolvedPermission> expected = {
      {"plugin:event|listen", {"main"}},
      {"plugin:event|unlisten", {"main"}},
      {"plugin:window|start_dragging", {"main"}},
  };
  EXPECT_EQ(permissions_, expected);
  // An unknown grant makes the call fail instead of being left out of the result, so a misspelt
  // name is noticed.
  const std::vector<PermissionRequest> unknown = {{"window:allow-close", {"main"}}};
  EXPECT_FALSE(resolve_permissions(unknown));
}

TEST_F(PermissionTest, AllowsOnlyGrantedCommandsFromOwnPagesOfMain) {
  struct Case {
    std::string_view command;
    std::string_view window;
    bool own_origin;
    bool allowed;
  };
  // Command, window label and origin must all match at once; the first three rows are the complete
  // set of grants. The rows with a trailing space and a capital E show that command names are
  // neither trimmed nor folded.
  const Case cases[] = {
      {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:event|listen", "main", false, false},  // remote content
      {"plugin:event|listen", "other", true, false},  // another window
      {"plugin:event|listen", "mai", true, false},    // exact label only
      {"plugin:event|emit", "main", true, false},
      {"plugin:event|emit_to", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|minimize", "main", true, false},
      {"plugin:window|hide", "main", true, false},
      {"plugin:opener|open_url", "main", true, false},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:event|listen ", "main", true, false},
      {"plugin:Event|listen", "main", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_command_allowed(permissions_, c.command, {c.window, c.own_origin}), c.allowed)
        << c.command << " from " << c.window;
  }
  EXPECT_EQ(not_allowed_by_acl_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(ProgramCommands, OnlyFromOwnPagesOfTheCommandWindows) {
  const std::vector<std::string> windows = {"main"};
  EXPECT_TRUE(program_command_allowed(windows, {"main", true}));
  EXPECT_FALSE(program_command_allowed(windows, {"main", false}));
  EXPECT_FALSE(program_command_allowed(windows, {"settings", true}));
  EXPECT_TRUE(is_shell_command("plugin:event|listen"));
  EXPECT_FALSE(is_shell_command("desktop_quit"));
  // The bare word has no colon, so it is not taken for a shell command.
  EXPECT_FALSE(is_shell_command("plugin"));
}

TEST(PageOrigin, RecognisesOnlyTheProgramsOwnOrigin) {
  struct Case {
    std::string_view uri;
    bool own;
  };
  // The host must end right after "localhost". "localhost.evil" and "localhost@evil" start with
  // the same text but name other hosts, so a plain prefix comparison would wrongly accept them.
  const Case cases[] = {
      {"lumivare://localhost/index.html", true},
      {"lumivare://localhost", true},
      {"lumivare://localhost/?a=1", true},
      {"lumivare://localhost.evil/", false},
      {"lumivare://localhost:8080/", false},
      {"lumivare://localhost@evil/", false},
      {"lumivare://other/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_page_origin_uri(c.uri), c.own) << c.uri;
}

TEST(PageOrigin, RequestPathWithoutQueryOrFragment) {
  EXPECT_EQ(page_request_path("lumivare://localhost/index.html?x=1#top"), "/index.html");
  // The path stays percent-encoded, since request_path_key does the decoding. Decoding in both
  // places would turn "%2520" into a space instead of "%20".
  EXPECT_EQ(page_request_path("lumivare://localhost/a%20b/"), "/a%20b/");
  // An address without a path gives "/", also when a query follows the host directly.
  EXPECT_EQ(page_request_path("lumivare://localhost"), "/");
  EXPECT_EQ(page_request_path("lumivare://localhost?x"), "/");
}

TEST(EventNames, AllowOnlyTheirCharacters) {
  for (const char* name : {"desktop:session", "desktop:window-error", "a/b_c:1", "X"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // event_delivery_script puts the name between quotes in script text, where a quote, a backslash
  // or a line break would end or alter the string.
  for (const char* name : {"", "desktop session", "desktop:é", "a.b", "a\"b", "a\\b", "a\nb", "a);alert(1"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

TEST(EventListeners, TracksEachListenerOfEachEvent) {
  EventListeners listeners;
  listeners.add("desktop:session", 1);
  listeners.add("desktop:session", 2);
  listeners.add("desktop:uploads", 3);
  EXPECT_TRUE(listeners.has("desktop:session"));
  EXPECT_TRUE(listeners.remove("desktop:session", 1));
  EXPECT_FALSE(listeners.remove("desktop:session", 1));
  // Listener 2 is still there, so the event counts as listened to until that one goes as well.
  EXPECT_TRUE(listeners.has("desktop:session"));
  EXPECT_TRUE(listeners.remove("desktop:session", 2));
  EXPECT_FALSE(listeners.has("desktop:session"));
  // Number 3 exists, but under "desktop:uploads": event and number must both match, and the failed
  // removal leaves that listener for clear() to drop.
  EXPECT_FALSE(listeners.remove("desktop:navigate", 3));
  listeners.clear();
  EXPECT_FALSE(listeners.has("desktop:uploads"));
}

TEST(PageScriptsText, EventDeliveryAndReplies) {
  EXPECT_EQ(event_delivery_script("desktop:uploads", "null"),
            "window.__LUMIVARE_INTERNALS__&&window.__LUMIVARE_INTERNALS__.emit(\"desktop:uploads\",null);");
  // nlohmann::json keeps members sorted by name, so "a" is written before "b". The byte FF is not
  // valid UTF-8 and comes out as U+FFFD, where a default dump() would throw.
  EXPECT_EQ(reply_envelope(true, {{"b", 1}, {"a", "\xff"}}),
            "{\"ok\":true,\"value\":{\"a\":\"\xEF\xBF\xBD\",\"b\":1}}");
  EXPECT_EQ(reply_envelope(false, "Command x not found"), "{\"ok\":false,\"error\":\"Command x not found\"}");
  // Written around the text in its own buffer, with or without room to spare.
  std::string roomy = R"({"captures":[]})";
  // Gives the string spare room for the text around it; the strings below are passed without
  // reserving any.
  roomy.reserve(4096);
  EXPECT_EQ(reply_envelope_text(std::move(roomy)), R"({"ok":true,"value":{"captures":[]}})");
  // The 300 letters are not valid JSON and are still wrapped as they stand, so the caller must
  // pass text that is already JSON.
  EXPECT_EQ(reply_envelope_text(std::string(300, 'x')), R"({"ok":true,"value":)" + std::string(300, 'x') + "}");
  EXPECT_EQ(reply_envelope_text("null"), R"({"ok":true,"value":null})");
}

}  // namespace
}  // namespace lumivare::shell
