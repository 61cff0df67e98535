#include "translations/menu_labels.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "translations/translation_bundle.hpp"

namespace lumivare {
namespace {

using json = nlohmann::json;

// The member `name` of `value` when `value` is an object that has it.
const json* member(const json* value, std::string_view name) noexcept {
  if (value == nullptr) return nullptr;
  const auto* object = value->get_ptr<const json::object_t*>();
  if (object == nullptr) return nullptr;
  const auto found = object->find(name);
  return found == object->end() ? nullptr : &found->second;
}

// A menu item shows one line: a line break or a NUL would cut or break the
// native label, and an empty or very long one leaves the item unusable.
bool is_usable_label(std::string_view label) noexcept {
  return !label.empty() && label.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos &&
         scalar_count(label) <= kMaxMenuLabelScalars;
}

}  // namespace

MenuLabelCatalog MenuLabelCatalog::parse(std::string_view bundle_text) {
  MenuLabelCatalog catalog;
  if (auto parsed = parse_strict_json(bundle_text)) {
    catalog.bundle_ = std::make_shared<const json>(std::move(*parsed));
  }
  return catalog;
}

std::string MenuLabelCatalog::translate(std::string_view locale_tag, std::string_view english_label) const {
  const json* messages = member(member(member(bundle_.get(), "catalogs"), locale_tag), "messages");
  const json* label = member(messages, english_label);
  const auto* text = label == nullptr ? nullptr : label->get_ptr<const json::string_t*>();
  if (text != nullptr && is_usable_label(*text)) return *text;
  return std::string(english_label);
}

std::string translate_menu_label(std::string_view locale_tag, std::string_view english_label) {
  // Parsed on first use; the initialisation of a local static runs once
  // even when the first lookups come from several threads at a time.
  static const MenuLabelCatalog embedded = MenuLabelCatalog::parse(embedded_translation_bundle());
  return embedded.translate(locale_tag, english_label);
}

}  // namespace lumivare
