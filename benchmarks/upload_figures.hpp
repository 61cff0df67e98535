#pragma once
// What the upload benchmarks share besides the receiver: the process's
// resident-memory figures and the rounds' figures, with their spread.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "upload_receiver.hpp"

namespace lumivare::benchmarks {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(wanted, 0) == 0) return std::strtol(line.c_str() + wanted.size(), nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size, so each run's own peak can be read.
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// One sender's rounds: MB/s over the receiver's span and over the bodies
// alone (without the gaps between them), and the processor seconds the
// sender and the receiver spent on each.
class Figures {
 public:
  void add(const ReceivedSpan& span, double sender_cpu, double receiver_cpu) {
    const double mb = static_cast<double>(span.bytes) / 1e6;
    rates_.push_back(mb / span.seconds);
    body_rates_.push_back(mb / span.body_seconds);
    sender_cpu_.push_back(sender_cpu);
    receiver_cpu_.push_back(receiver_cpu);
  }
  double median() const { return benchmarks::median(rates_); }
  double body_median() const { return benchmarks::median(body_rates_); }
  void print(const char* name) const {
    std::printf(
        "%s %7.1f MB/s median (min %.1f, max %.1f), bodies alone %.1f; CPU s per round: sender %.2f, "
        "receiver %.2f\n",
        name, median(), *std::min_element(rates_.begin(), rates_.end()),
        *std::max_element(rates_.begin(), rates_.end()), body_median(), benchmarks::median(sender_cpu_),
        benchmarks::median(receiver_cpu_));
  }

 private:
  std::vector<double> rates_;
  std::vector<double> body_rates_;
  std::vector<double> sender_cpu_;
  std::vector<double> receiver_cpu_;
};

// One round, from its start: the receiver's span reset and the processor
// times read; it ends with this process (ours) or its reaped children
// (curl's) as the sender.
class RoundMeter {
 public:
  explicit RoundMeter(UploadReceiver& receiver)
      : receiver_(receiver), own_(own_cpu_seconds()), children_(children_cpu_seconds()) {
    receiver_.reset_span();
    receiver_cpu_ = receiver_.cpu_seconds();
  }
  ReceivedSpan span() const { return receiver_.span(); }
  void finish_ours(Figures& into) const { into.add(span(), own_cpu_seconds() - own_, receiver_cpu()); }
  void finish_children(Figures& into) const { into.add(span(), children_cpu_seconds() - children_, receiver_cpu()); }

 private:
  double receiver_cpu() const { return receiver_.cpu_seconds() - receiver_cpu_; }

  UploadReceiver& receiver_;
  double own_;
  double children_;
  double receiver_cpu_ = 0;
};

}  // namespace lumivare::benchmarks
