// The meeting assistant, question and document upload routes of the
// scenario service: one scripted meeting that moves a step on each "advance"
// line (a second one, already recording, listed after "second-meeting"; the
// assistants' platform switched off by "assistants-off"), a document to ask
// about, a question route that can be held open, and two uploads (the first
// one's completion held until "release-complete", the second one a duplicate
// until it is allowed).
#pragma once

#include <memory>
#include <string>

#include "support/fake_service.hpp"

namespace lumivare::testing {

class ScenarioWorkspace {
 public:
  explicit ScenarioWorkspace(FakeService& service);
  ~ScenarioWorkspace();
  ScenarioWorkspace(const ScenarioWorkspace&) = delete;
  ScenarioWorkspace& operator=(const ScenarioWorkspace&) = delete;

  // Answers one line of standard input; false when the line is not one of
  // the workspace's ("advance", "second-meeting", "assistants-off",
  // "hold-questions", "abandoned", "release-complete", "count <path>",
  // "bodies <path>").
  bool command(const std::string& line, std::string& reply);

  // The reply to GET /api/projects: one project.
  static FakeResponse projects_reply();

 private:
  struct State;
  void add_upload_routes();
  FakeService& service_;
  // Shared with the routes, which the service may still run after this is gone.
  std::shared_ptr<State> state_;
};

}  // namespace lumivare::testing
