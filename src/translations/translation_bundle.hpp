#pragma once
// The translation bundle the program carries: the JSON text generated at
// build time from the six reviewed catalogs. The web interface carries the
// very same bytes; the core reads only the menu labels from it.

#include <string_view>

namespace lumivare {

// The bundle's bytes, exactly as the generator wrote them.
std::string_view embedded_translation_bundle() noexcept;

}  // namespace lumivare
