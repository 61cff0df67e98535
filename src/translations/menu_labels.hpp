#pragma once
// Menu and tray labels in the user's language, looked up by their English
// wording in the translation bundle: catalogs -> locale tag -> messages ->
// label. Any step that is missing, and any translation the menu cannot
// show, gives the English label instead, so a lookup always has a label.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumivare {

// The longest translation a menu shows, counted in Unicode scalar values.
inline constexpr std::size_t kMaxMenuLabelScalars = 500;

// A bundle text, parsed for label lookups. Copies share the parsed value,
// which is never modified, so lookups may run on any thread.
class MenuLabelCatalog {
 public:
  // Parses a bundle text with the strict JSON reader. A text that it
  // refuses gives a catalog without translations: the build refuses such a
  // bundle, and should one reach the program anyway, the menus stay usable
  // in English.
  static MenuLabelCatalog parse(std::string_view bundle_text);

  // False when the text was refused.
  bool parsed() const noexcept { return bundle_ != nullptr; }

  // The label to show: the translation of `english_label` in `locale_tag`
  // when it is a non-empty text of at most kMaxMenuLabelScalars scalar
  // values without LF, CR or NUL, otherwise `english_label` unchanged.
  std::string translate(std::string_view locale_tag, std::string_view english_label) const;

 private:
  std::shared_ptr<const nlohmann::json> bundle_;
};

// MenuLabelCatalog::translate over the embedded bundle, which is parsed
// once, on the first call from any thread.
std::string translate_menu_label(std::string_view locale_tag, std::string_view english_label);

}  // namespace lumivare
