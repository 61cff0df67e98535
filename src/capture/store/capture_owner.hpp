#pragma once

#include <string_view>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// Success when the owner could have been made by this program: apiOrigin is
// an absolute "https" URL with a host, without user name, password, query or
// fragment, whose path is empty or "/", and accountId and userId are each 1
// to 200 bytes long. Otherwise capture_not_found, so that a recording of a
// damaged or foreign owner is as invisible as a missing one.
Result<void> validate_capture_owner(const CaptureOwner& owner);

// The origin part of that rule alone.
bool is_https_origin_url(std::string_view text) noexcept;

}  // namespace lumivare::capture
