#pragma once
// Reading a small local file whole, for the program's own JSON files.

#include <filesystem>
#include <string>

namespace lumivare {

enum class FileRead { ok, missing, failed };

enum class FinalLink { follow, refuse };

// Appends the whole content of the regular file at `path` to `out`. A
// missing file is `missing`; a folder, device, pipe or any other non-regular
// file in its place, a link when `link` is refuse, and every read error are
// `failed`. Opening never blocks on a pipe and never takes a terminal.
FileRead read_regular_file(const std::filesystem::path& path, std::string& out, FinalLink link);

}  // namespace lumivare
