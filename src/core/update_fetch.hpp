#pragma once
// The updater's own HTTP client: one GET over HTTPS with libcurl, run on the
// blocking pool. Redirects are not followed, peers are always verified,
// proxies come from the environment, and the body is capped.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/updater.hpp"

namespace lumivare {

struct ManifestFetch {
  long status = 0;
  std::string body;
};

// Blocking. Fails on any transport problem, an over-long body included.
std::expected<ManifestFetch, UpdaterFailure> fetch_manifest_blocking(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    const UpdaterConfig& config);

}  // namespace lumivare
