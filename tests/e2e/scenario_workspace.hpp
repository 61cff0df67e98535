// The meeting assistant and question routes of the scenario service: one
// scripted meeting that moves a step on each "advance" line, a document to
// ask about, and a question route that can be held open.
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
  // the workspace's ("advance", "hold-questions", "abandoned", "bodies <path>").
  bool command(const std::string& line, std::string& reply);

 private:
  struct State;
  FakeService& service_;
  // Shared with the routes, which the service may still run after this is gone.
  std::shared_ptr<State> state_;
};

}  // namespace lumivare::testing
