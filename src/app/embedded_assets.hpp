#pragma once
// The web interface's export folder as constant data: generated at build
// time by web/scripts/embed-assets.mjs.

#include "shell/asset_table.hpp"

namespace lumivare {

const shell::EmbeddedAssetTable& embedded_asset_table() noexcept;

}  // namespace lumivare
