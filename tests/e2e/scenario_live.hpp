// The live-transcript endpoint of the scenario service: every connection
// is told "listening" at the offset it asked for, gets a few finished
// segments and an interim line once its first audio has arrived, and is
// ended ("stopped" or "paused") when the program sends its control
// message; meanwhile it pings, as the service does. Served on a thread of
// its own over support/fake_websocket.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "support/fake_service.hpp"
#include "support/fake_websocket.hpp"

namespace lumivare::testing {

class ScenarioLive {
 public:
  explicit ScenarioLive(FakeService& service);
  ~ScenarioLive();
  ScenarioLive(const ScenarioLive&) = delete;
  ScenarioLive& operator=(const ScenarioLive&) = delete;

 private:
  void serve();
  // One connection, from its upgrade until its control message is
  // answered, it ends, or a newer connection takes over.
  void converse(std::size_t connection);
  // Waits until `done` holds; false when the service is shutting down.
  bool wait_for(const std::function<bool(const FakeWebSocket&)>& done) const;

  std::shared_ptr<FakeWebSocket> socket_ = std::make_shared<FakeWebSocket>();
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace lumivare::testing
