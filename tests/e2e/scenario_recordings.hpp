// The recording upload routes of the scenario service: the upload
// endpoints of support/upload_service for one recording the test names by
// its local id, whose first part is confirmed only on "release-part" and
// whose processing stays at "transcribing" until "finish-processing"; and
// the recording's service read, which answers ready for questions. The
// parts after the first can be stalled part-way through their bodies, as a
// connection that stops moving.
#pragma once

#include <memory>
#include <string>

#include "support/fake_service.hpp"

namespace lumivare::testing {

class ScenarioRecordings {
 public:
  explicit ScenarioRecordings(FakeService& service);
  ~ScenarioRecordings();
  ScenarioRecordings(const ScenarioRecordings&) = delete;
  ScenarioRecordings& operator=(const ScenarioRecordings&) = delete;

  // Answers one line of standard input; false when the line is not one of
  // the recordings' ("expect-recording <local id> [<part size>]", answered
  // with the service's {"recordingId", "jobId"}; "release-part";
  // "stall-after <bytes>", which stalls every later part body after that
  // many bytes and then releases the held first part; "wait-stalled",
  // answered "stalled" once a part has stopped there; "unstall", which
  // reads stalled bodies on and answers new parts again; "finish-processing";
  // "uploaded", answered with what the upload endpoints received).
  bool command(const std::string& line, std::string& reply);

 private:
  struct State;
  FakeService& service_;
  std::unique_ptr<State> state_;
};

}  // namespace lumivare::testing
