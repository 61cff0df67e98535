#include "shell/reply_composer.hpp"

#include <gtest/gtest.h>

#include <map>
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

// What the page's bridge does with what the composer sends.
class Bridge {
 public:
  json read(const std::string& wire) {
    json reply = json::parse(wire);
    EXPECT_EQ(reply.at("ok"), true);
    if (!reply.contains("parts")) return reply.at("value");
    last_base = reply.at("base").get<std::uint64_t>();
    const std::vector<json>* base = last_base == 0 ? nullptr : &kept_.at(last_base);
    json value = reply.at("value");
    std::vector<json> parts;
    reused = 0;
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
  for (const std::string& text : {std::string(R"({"active":null,"captures":[{"id":"r1"}]})"),
                                  json(std::string(64 * 1024, 'x')).dump(), json(std::vector<int>(20000, 7)).dump()}) {
    EXPECT_EQ(composer.compose("capture_status", std::nullopt, text), reply_envelope_text(text));
  }
}

TEST(ReplyComposer, ReusesThePartsOfTheBaseThePageNames) {
  ReplyComposer composer;
  Bridge bridge;
  const std::string first = listing(range(0, 50));
  ASSERT_GE(first.size(), ReplyComposer::kMinimumSize);
  EXPECT_EQ(bridge.read(composer.compose("capture_status", std::nullopt, first)), json::parse(first));
  EXPECT_EQ(bridge.last_base, 0U);
  EXPECT_EQ(bridge.reused, 0U);

  // The same listing again: every part comes from the base.
  const std::uint64_t base = bridge.newest;
  EXPECT_EQ(bridge.read(composer.compose("capture_status", base, first)), json::parse(first));
  EXPECT_EQ(bridge.last_base, base);
  EXPECT_EQ(bridge.reused, 51U);

  // A new recording in front moves every element by one; one other changed.
  std::vector<int> ids = range(0, 50);
  ids.insert(ids.begin(), 99);
  const std::string next = listing(ids, 17);
  EXPECT_EQ(bridge.read(composer.compose("capture_status", bridge.newest, next)), json::parse(next));
  // The active one and the first element are new, and so is record 17.
  EXPECT_EQ(bridge.reused, 52U - 3U);

  // A changed value outside the parts reaches the page too.
  std::string renamed = next;
  renamed.replace(renamed.find(R"("captures")"), 10, R"("listings")");
  EXPECT_EQ(bridge.read(composer.compose("capture_status", bridge.newest, renamed)), json::parse(renamed));
}

TEST(ReplyComposer, SendsEveryPartWhenItHoldsNoSuchBase) {
  const std::string text = listing(range(0, 40));
  const json expected = json::parse(text);
  struct Case {
    const char* what;
    std::function<std::optional<std::uint64_t>(ReplyComposer&, Bridge&)> base;
  };
  const std::vector<Case> cases = {
      {"a number never sent", [](ReplyComposer&, Bridge&) { return std::optional<std::uint64_t>(77); }},
      {"another command's reply",
       [&](ReplyComposer& composer, Bridge& bridge) {
         bridge.read(composer.compose("document_upload_jobs", std::nullopt, text));
         return std::optional<std::uint64_t>(bridge.newest);
       }},
      {"a reply no longer kept",
       [&](ReplyComposer& composer, Bridge& bridge) {
         bridge.read(composer.compose("capture_status", std::nullopt, text));
         const std::uint64_t oldest = bridge.newest;
         for (std::size_t i = 0; i < ReplyComposer::kKeptPerCommand; ++i) {
           bridge.read(composer.compose("capture_status", bridge.newest, text));
         }
         return std::optional<std::uint64_t>(oldest);
       }},
      {"a reply to the document before",
       [&](ReplyComposer& composer, Bridge& bridge) {
         bridge.read(composer.compose("capture_status", std::nullopt, text));
         composer.clear();
         return std::optional<std::uint64_t>(bridge.newest);
       }},
  };
  for (const Case& c : cases) {
    ReplyComposer composer;
    Bridge bridge;
    const std::optional<std::uint64_t> base = c.base(composer, bridge);
    EXPECT_EQ(bridge.read(composer.compose("capture_status", base, text)), expected) << c.what;
    EXPECT_EQ(bridge.last_base, 0U) << c.what;
    EXPECT_EQ(bridge.reused, 0U) << c.what;
  }
}

TEST(ReplyComposer, KeepsAnOlderBaseForACallStillOnItsWay) {
  // Two polls in flight name the same base; both answers use it.
  ReplyComposer composer;
  Bridge bridge;
  const std::string text = listing(range(0, 40));
  bridge.read(composer.compose("capture_status", std::nullopt, text));
  const std::uint64_t base = bridge.newest;
  const std::string one = composer.compose("capture_status", base, listing(range(0, 40), 3));
  const std::string two = composer.compose("capture_status", base, listing(range(0, 40), 4));
  EXPECT_EQ(bridge.read(one), json::parse(listing(range(0, 40), 3)));
  EXPECT_EQ(bridge.read(two), json::parse(listing(range(0, 40), 4)));
  EXPECT_EQ(bridge.last_base, base);
  EXPECT_EQ(bridge.reused, 41U - 1U);
}

}  // namespace
}  // namespace lumivare::shell
