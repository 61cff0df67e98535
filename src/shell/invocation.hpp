#pragma once
// A command call as the shell hands it to the program: the name, the JSON
// argument object and a reply channel that takes exactly one answer.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace lumivare::shell {

class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // Exactly one of these is called, once, from any thread; the channel
  // carries the answer to the page on the thread that owns the webview.
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(nlohmann::json value) = 0;
  // Resolves with a value already written as compact JSON text, for records
  // whose members keep their declared order (a JSON object value would
  // sort them). Channels that only look at the value parse it.
  // By value: a channel that passes the text on takes it over.
  virtual void resolve_text(std::string json_text) {  // NOLINT(performance-unnecessary-value-param)
    resolve(nlohmann::json::parse(json_text, nullptr, false));
  }
};

// Answers the call exactly once. If the owner goes away without answering
// (a task dropped before it finished, an unexpected exception), the call is
// rejected with `fallback` so the page never waits forever.
class Reply {
 public:
  Reply() = default;
  Reply(std::unique_ptr<ReplyChannel> channel, nlohmann::json fallback)
      : channel_(std::move(channel)), fallback_(std::move(fallback)) {}
  ~Reply() {
    if (channel_) channel_->reject(std::move(fallback_));
  }
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->reject(std::move(fallback_));
      channel_ = std::move(other.channel_);
      fallback_ = std::move(other.fallback_);
    }
    return *this;
  }

  bool pending() const noexcept { return channel_ != nullptr; }
  void resolve(nlohmann::json value) {
    if (auto channel = std::move(channel_)) channel->resolve(std::move(value));
  }
  void reject(nlohmann::json value) {
    if (auto channel = std::move(channel_)) channel->reject(std::move(value));
  }
  void resolve_text(std::string json_text) {
    if (auto channel = std::move(channel_)) channel->resolve_text(std::move(json_text));
  }

 private:
  std::unique_ptr<ReplyChannel> channel_;
  nlohmann::json fallback_;
};

struct Invocation {
  std::string name;
  nlohmann::json arguments;
  std::unique_ptr<ReplyChannel> reply;
};

}  // namespace lumivare::shell
