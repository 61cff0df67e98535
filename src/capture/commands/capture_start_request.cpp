/*
 * Reads the JSON argument into a typed request and stops at the first problem, so a value with
 * several faults reports one.
 */
#include "capture/commands/capture_start_request.hpp"
#include "base/pass_on.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace lumivare::capture {

JsonRead<StartRequest> read_start_request(const nlohmann::json& value) {
  auto record = read_record(value);
  if (!record) return pass_on(record);
  // A new member must be listed here as well as read below, or requests that carry it are refused
  // as unknown.
  static constexpr std::array<std::string_view, 4> kKnown{"authorizationConfirmed", "deviceId", "liveTranscript",
                                                          "title"};
  if (auto known = record->refuse_unknown_members(kKnown); !known) return pass_on(known);
  StartRequest request;
  auto title = record->optional_string("title");
  if (!title) return pass_on(title);
  request.title = std::move(*title);
  auto device = record->optional_string("deviceId");
  if (!device) return pass_on(device);
  request.deviceId = std::move(*device);
  // Has no default, but an explicit false reads successfully and is passed on in the request.
  auto confirmed = record->required_bool("authorizationConfirmed");
  if (!confirmed) return pass_on(confirmed);
  request.authorizationConfirmed = *confirmed;
  auto live = record->bool_or("liveTranscript", false);
  if (!live) return pass_on(live);
  request.liveTranscript = *live;
  return request;
}

}  // namespace lumivare::capture
