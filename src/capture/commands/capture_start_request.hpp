#pragma once
// The argument of capture_start, read strictly: an unknown or repeated
// member, a wrong type or a missing authorizationConfirmed is refused
// before the command runs.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_record.hpp"

namespace lumivare::capture {

struct StartRequest {
  std::optional<std::string> title;
  std::optional<std::string> deviceId;
  bool authorizationConfirmed = false;
  bool liveTranscript = false;
};

JsonRead<StartRequest> read_start_request(const nlohmann::json& value);

}  // namespace lumivare::capture
