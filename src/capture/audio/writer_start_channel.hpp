#pragma once
// The one message from a starting writer thread to its starter: the start
// report or the start's error. Whether the starter got an answer or gave up
// is decided once, under the channel's lock, so a thread that was given up
// knows it for certain and can leave audio.wav untouched.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/command_error.hpp"
#include "capture/audio/audio_writer.hpp"

namespace lumivare::capture {

using WriterStartMessage = std::variant<WriterStartReport, CommandError>;

class WriterStartChannel {
 public:
  // Thread side. False when the starter has given up (the message is
  // dropped); otherwise the starter has it.
  bool send(WriterStartMessage message);
  bool abandoned();
  // The thread's sending end went without a message.
  void close_sender();

  // Starter side. The message, or nothing when the deadline passed or the
  // sender went first; then the start counts as given up for good.
  std::optional<WriterStartMessage> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  enum class Decision { waiting, answered, abandoned };
  std::mutex mutex_;  // guards every member below; a leaf lock
  std::condition_variable changed_;
  Decision decision_ = Decision::waiting;
  std::optional<WriterStartMessage> message_;
  bool sender_closed_ = false;
};

// The writer thread's end: closes the channel when it goes, so a thread
// that dies without a word wakes its starter at once.
class WriterStartSender {
 public:
  explicit WriterStartSender(std::shared_ptr<WriterStartChannel> channel) noexcept : channel_(std::move(channel)) {}
  ~WriterStartSender() {
    if (channel_) channel_->close_sender();
  }
  WriterStartSender(WriterStartSender&&) noexcept = default;
  WriterStartSender& operator=(WriterStartSender&&) = delete;
  WriterStartSender(const WriterStartSender&) = delete;
  WriterStartSender& operator=(const WriterStartSender&) = delete;

  bool send(WriterStartMessage message) { return channel_->send(std::move(message)); }
  bool abandoned() { return channel_->abandoned(); }

 private:
  std::shared_ptr<WriterStartChannel> channel_;
};

}  // namespace lumivare::capture
