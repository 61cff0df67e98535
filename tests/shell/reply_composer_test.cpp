#include "shell/reply_composer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/page_channel.hpp"

namespace lumivare::shell {
namespace {

using nlohmann::json;

struct PartCase {
  const char* text;
  // Each part as member name (as written), index and the value's text.
  std::vector<std::tuple<std::string, std::int64_t, std::string>> parts;
};

TEST(ReplyParts, AreTheObjectMembersAndTheObjectElementsOfTopLevelArrays) {
  const std::vector<PartCase> cases = {
      {R"({"active":{"id":"a"},"captures":[{"id":"b"},3,[{"x":1}],{"id":"c"}],"n":{"deep":{"x":[1]}},"z":null})",
       {{R"("active")", -1, R"({"id":"a"})"},
        {R"("captures")", 0, R"({"id":"b"})"},
        {R"("captures")", 3, R"({"id":"c"})"},
        {R"("n")", -1, R"({"deep":{"x":[1]}})"}}},
      // Strings holding brackets, quotes and backslashes end where JSON says.
      {R"({"s":"}{][\"","t":{"u":"\\"},"v":[{"w":"\\\"}"}]})",
       {{R"("t")", -1, R"({"u":"\\"})"}, {R"("v")", 0, R"({"w":"\\\"}"})"}}},
      {R"({"a\"b":{"c":1}})", {{R"("a\"b")", -1, R"({"c":1})"}}},
      {" [ {\"a\":1} , 2 ,\n{\"b\":\"]\"} ] ", {{"", 0, R"({"a":1})"}, {"", 2, R"({"b":"]"})"}}},
      {R"({"empty":[],"none":{}})", {{R"("none")", -1, "{}"}}},
      // Nothing to share.
      {R"("text")", {}},
      {"12", {}},
      {"[1,2,[3]]", {}},
      // Not JSON that can be split.
      {R"({"a":{"b":1})", {}},
      {R"({"a":"open)", {}},
      {R"({"a":{}} x)", {}},
      {R"({"a" {}})", {}},
      {"", {}},
  };
  for (const PartCase& c : cases) {
    const std::string_view text = c.text;
    std::vector<std::tuple<std::string, std::int64_t, std::string>> found;
    for (const ReplyPart& part : find_reply_parts(text)) {
      found.emplace_back(std::string(part.member), part.index,
                         std::string(text.substr(part.begin, part.end - part.begin)));
    }
    EXPECT_EQ(found, c.parts) << c.text;
  }
}

TEST(ReplyParts, EndWhereTheEarlierTextsPartsEndedWhenTheyRepeatThem) {
  const std::string_view text = R"({"active":{"id":"a","n":2},"captures":[{"id":"a","n":2},{"id":"b","s":"}"}]})";
  const std::vector<ReplyPart> plain = find_reply_parts(text);
  ASSERT_EQ(plain.size(), 3U);
  struct Case {
    const char* what;
    std::vector<std::string_view> earlier;
    std::vector<bool> repeated;
  };
  const std::vector<Case> cases = {
      {"all repeated", {R"({"id":"a","n":2})", R"({"id":"a","n":2})", R"({"id":"b","s":"}"})"}, {true, true, true}},
      {"a changed part is read through", {R"({"id":"a","n":1})", R"({"id":"a","n":2})"}, {false, true, false}},
      {"a part that grew is read through", {R"({"id":"a"})", R"({"id":"a","n":2,"x":1})"}, {false, false, false}},
      {"more earlier parts than now", {R"({"id":"a","n":2})", "{}", "{}", "{}"}, {true, false, false}},
  };
  for (const Case& c : cases) {
    const std::vector<ReplyPart> found = find_reply_parts(text, c.earlier);
    ASSERT_EQ(found.size(), plain.size()) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].begin, plain[i].begin) << c.what << " " << i;
      EXPECT_EQ(found[i].end, plain[i].end) << c.what << " " << i;
      EXPECT_EQ(found[i].member, plain[i].member) << c.what << " " << i;
      EXPECT_EQ(found[i].index, plain[i].index) << c.what << " " << i;
      EXPECT_EQ(found[i].repeated, c.repeated[i]) << c.what << " " << i;
    }
  }
  // A text that is not whole is not split, whatever came before.
  EXPECT_TRUE(find_reply_parts(R"({"active":{"id":"a","n":2},"captures":[)",
                               std::vector<std::string_view>{R"({"id":"a","n":2})"})
                  .empty());
}

// What the page's bridge does with what the composer sends (the page's own
// bridge is tested on the same cases in the web tests).
class Bridge {
 public:
  json read(const std::string& wire) {
    json reply = json::parse(wire);
    EXPECT_EQ(reply.at("ok"), true);
    last_base = 0;
    reused = 0;
    if (!reply.contains("parts")) return reply.at("value");
    last_base = reply.at("base").get<std::uint64_t>();
    const std::vector<json>* base = last_base == 0 ? nullptr : &kept_.at(last_base);
    json value = reply.at("value");
    std::vector<json> parts;
    for (const json& part : reply.at("parts")) {
      json piece = part[2];
      if (piece.is_number()) {
        piece = base->at(piece.get<std::size_t>());
        ++reused;
      }
      parts.push_back(piece);
      if (part[0].is_null()) {
        value[part[1].get<std::size_t>()] = piece;
      } else if (part[1].get<std::int64_t>() < 0) {
        value[part[0].get<std::string>()] = piece;
      } else {
        value[part[0].get<std::string>()][part[1].get<std::size_t>()] = piece;
      }
    }
    newest = reply.at("id").get<std::uint64_t>();
    kept_[newest] = std::move(parts);
    return value;
  }

  std::uint64_t newest = 0;
  std::uint64_t last_base = 0;
  std::size_t reused = 0;

 private:
  std::map<std::uint64_t, std::vector<json>> kept_;
};

// A listing as capture_status writes it: {"active", "captures"}, with
// records of about a kilobyte each.
std::string listing(const std::vector<int>& ids, int changed = -1) {
  std::string text = R"({"active":)";
  text += ids.empty() ? "null" : fmt::format(R"({{"id":"r{}","state":"recording"}})", ids.front());
  text += R"(,"captures":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) text += ',';
    text += fmt::format(R"({{"id":"r{}","bytes":{},"title":"{}"}})", ids[i], ids[i] == changed ? 1 : 0,
                        std::string(1000, 'x'));
  }
  return text + "]}";
}

std::vector<int> range(int from, int to) {
  std::vector<int> ids;
  for (int id = from; id < to; ++id) ids.push_back(id);
  return ids;
}

TEST(ReplyComposer, SendsSmallOrUnsplittableRepliesWhole) {
  ReplyComposer composer;
  for (const std::string& text :
       {std::string(R"({"active":null,"captures":[{"id":"r1"}]})"),
        json(std::string(std::size_t{64} * 1024, 'x')).dump(), json(std::vector<int>(20000, 7)).dump()}) {
    EXPECT_EQ(composer.compose("capture_status", std::nullopt, text), reply_envelope_text(text));
  }
}

json read_cases() {
  std::ifstream file(LUMIVARE_REPLY_PARTS_CASES);
  EXPECT_TRUE(file.good()) << LUMIVARE_REPLY_PARTS_CASES;
  return json::parse(file);
}

// Each scenario runs on a composer and a bridge of its own. A flight's
// calls are all composed (they are on their way together) before the
// bridge reads their answers in order; a call names the base its case
// says, a number or the reply of an earlier call.
TEST(ReplyComposer, SendsTheSharedCasesAsTheyAreWritten) {
  const json cases = read_cases();
  for (const json& scenario : cases.at("scenarios")) {
    const std::string what = scenario.at("what");
    ReplyComposer composer(cases.at("minimumSize").get<std::size_t>());
    Bridge bridge;
    std::vector<std::uint64_t> ids;
    std::size_t number = 0;
    for (const json& flight : scenario.at("flights")) {
      if (flight.value("clearBefore", false)) composer.clear();
      std::vector<std::string> wires;
      for (const json& call : flight.at("calls")) {
        std::optional<std::uint64_t> base;
        const json& names = call.at("names");
        if (names.is_number()) base = names.get<std::uint64_t>();
        if (names.is_object()) base = ids.at(names.at("call").get<std::size_t>());
        wires.push_back(
            composer.compose(call.at("command").get<std::string>(), base, call.at("value").get<std::string>()));
        const json sent = json::parse(wires.back());
        ids.push_back(sent.contains("id") ? sent.at("id").get<std::uint64_t>() : 0);
      }
      for (std::size_t i = 0; i < wires.size(); ++i, ++number) {
        const json& call = flight.at("calls").at(i);
        const std::string where = fmt::format("{}, call {}", what, number);
        EXPECT_EQ(wires[i], call.at("wire").get<std::string>()) << where;
        EXPECT_EQ(bridge.read(wires[i]), json::parse(call.at("value").get<std::string>())) << where;
        EXPECT_EQ(bridge.reused, call.at("reused").get<std::size_t>()) << where;
        if (const auto named = call.at("names"); named.is_object() && bridge.reused > 0) {
          EXPECT_EQ(bridge.last_base, ids.at(named.at("call").get<std::size_t>())) << where;
        }
      }
    }
  }
}

// Composers of small minimum sizes split texts short enough for a string to
// hold them in itself. What a composer keeps to compare the next reply with
// is its own, whatever the size: each text here is a temporary gone once
// composed, and the repeat is still found part for part.
TEST(ReplyComposer, RepeatsAreFoundInShortTextsAtEveryMinimumSize) {
  const std::vector<std::string> texts = {
      R"([{"a":1}])",
      R"({"k":{"v":"ab"}})",
      R"([{"a":1},{"b":[2]}])",
      R"({"x":{"a":1},"y":[{"b":2},{"c":3}]})",
  };
  for (std::size_t minimum = 0; minimum <= 40; ++minimum) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(fmt::format("minimum {}, {}", minimum, text));
      ReplyComposer composer(minimum);
      Bridge bridge;
      const json value = json::parse(text);
      EXPECT_EQ(bridge.read(composer.compose("capture_status", std::nullopt, std::string(text))), value);
      const std::uint64_t first = bridge.newest;
      EXPECT_EQ(bridge.read(composer.compose("capture_status", first, std::string(text))), value);
      const std::size_t parts = find_reply_parts(text).size();
      EXPECT_EQ(bridge.reused, text.size() >= minimum ? parts : 0);
      // And once more, on the second reply as the base.
      const std::uint64_t second = bridge.newest;
      EXPECT_EQ(bridge.read(composer.compose("capture_status", second, std::string(text))), value);
      EXPECT_EQ(bridge.reused, text.size() >= minimum ? parts : 0);
    }
  }
}

// The shared cases use a small minimum size; the program's own composer
// splits a listing of its real size (the small ones go whole, above).
TEST(ReplyComposer, SplitsAListingOfTheMinimumSize) {
  const std::string text = listing(range(0, 40));
  ASSERT_GE(text.size(), ReplyComposer::kMinimumSize);
  ReplyComposer composer;
  const json sent = json::parse(composer.compose("capture_status", std::nullopt, text));
  EXPECT_EQ(sent.at("parts").size(), 41U);
}

}  // namespace
}  // namespace lumivare::shell
