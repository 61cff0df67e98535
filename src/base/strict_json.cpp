#include "base/strict_json.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// Builds the document from nlohmann's SAX events, enforcing the rules that
// its own DOM builder does not. Returning false from any event stops the
// parse at once; the reason is kept in `error_`.
class StrictDomBuilder {
 public:
  StrictDomBuilder(json& root, StrictJsonLimits limits) : root_(root), limits_(limits) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }

  bool number_float(json::number_float_t value, const std::string& text) {
    // The lexer hands an integer that overflowed 64 bits on as a float;
    // the text tells it apart from a number written with fraction or
    // exponent, which is a float by choice of the writer.
    if (text.find_first_of(".eE") == std::string::npos) {
      return fail(fmt::format("integer `{}` out of range for 64 bits", text));
    }
    return put(json(value));
  }

  bool string(std::string& value) { return put(json(std::move(value))); }

  bool binary(json::binary_t& /*value*/) { return fail("unexpected binary value"); }

  bool start_object(std::size_t /*size*/) { return open(json::value_t::object); }
  bool start_array(std::size_t /*size*/) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (skip_depth_ > 0) return true;
    json::object_t& object = *open_containers_.back()->get_ptr<json::object_t*>();
    const auto existing = object.find(name);
    if (existing != object.end()) {
      if (limits_.duplicates == DuplicateMembers::refuse) return fail(fmt::format("duplicate member `{}`", name));
      existing->second = json(json::value_t::discarded);
      skip_next_value_ = true;
      return true;
    }
    pending_member_ = &object.emplace(std::move(name), nullptr).first->second;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& last_token, const nlohmann::detail::exception& ex) {
    constexpr int kNumberOverflow = 406;
    if (ex.id == kNumberOverflow) return fail(fmt::format("number `{}` out of range for a 64-bit float", last_token));
    if (root_complete_) return fail("trailing characters after the JSON value");
    // nlohmann's texts start with a bracketed exception name that says
    // nothing to a reader; keep the part after it.
    std::string_view what = ex.what();
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
    return fail(std::string(what));
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string description) {
    error_ = std::move(description);
    return false;
  }

  bool open(json::value_t type) {
    if (++depth_ > limits_.max_depth) return fail(fmt::format("nesting deeper than {} levels", limits_.max_depth));
    if (skip_depth_ > 0 || std::exchange(skip_next_value_, false)) {
      ++skip_depth_;
      return true;
    }
    open_containers_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    open_containers_.pop_back();
    if (open_containers_.empty()) root_complete_ = true;
    return true;
  }

  bool put(json value) {
    if (skip_depth_ > 0 || std::exchange(skip_next_value_, false)) return true;
    place(std::move(value));
    if (open_containers_.empty()) root_complete_ = true;
    return true;
  }

  // Puts a value where the document expects the next one and answers where
  // it went. Pointers to open containers stay valid: nothing is added to a
  // container while one of its children is still open.
  json* place(json value) {
    if (open_containers_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_containers_.back();
    if (parent.is_array()) {
      auto& array = *parent.get_ptr<json::array_t*>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }

  json& root_;
  StrictJsonLimits limits_;
  std::vector<json*> open_containers_;
  json* pending_member_ = nullptr;
  std::size_t depth_ = 0;
  // Open containers inside a value that is being dropped (mark mode).
  std::size_t skip_depth_ = 0;
  bool skip_next_value_ = false;
  bool root_complete_ = false;
  std::string error_;
};

constexpr bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::expected<nlohmann::json, JsonError> refuse(std::string description) {
  return std::unexpected(JsonError{std::move(description)});
}

}  // namespace

std::expected<nlohmann::json, JsonError> parse_strict_json(std::string_view text, StrictJsonLimits limits) {
  // nlohmann's lexer skips a byte-order mark silently, so it must be
  // refused before the text reaches it.
  if (text.starts_with("\xEF\xBB\xBF")) return refuse("byte-order mark before the JSON value");
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Scalar step = decode_utf8_scalar(text, pos);
    if (!step.valid) return refuse(fmt::format("invalid UTF-8 at byte {}", pos));
    pos += step.length;
  }
  // nlohmann's lexer takes a NUL byte for the end of the input, which
  // would let anything after it through. JSON has no place for one
  // outside a string, and inside a string it must be escaped.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return refuse(fmt::format("NUL character at byte {}", nul));
  }
  bool only_whitespace = true;
  for (const char c : text) {
    if (!is_json_whitespace(c)) {
      only_whitespace = false;
      break;
    }
  }
  if (only_whitespace) return refuse("no JSON value in the text");

  json root;
  StrictDomBuilder builder(root, limits);
  try {
    const bool parsed = json::sax_parse(text.data(), text.data() + text.size(), &builder, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) return refuse(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
  } catch (const json::exception& ex) {
    return refuse(ex.what());
  }
  return root;
}

}  // namespace lumivare
