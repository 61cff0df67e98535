#pragma once
// A document the user picked and that passed the checks, waiting to be
// queued. Held only in memory, keyed by a fresh identifier.

#include <cstdint>
#include <string>

namespace lumivare::documents {

struct PickedFile {
  std::string path;
  std::string name;
  std::string mime;
  std::string accountId;
  std::string userId;
  std::uint64_t size = 0;
};

}  // namespace lumivare::documents
