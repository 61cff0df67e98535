#pragma once
// A loopback HTTPS receiver for the upload benchmarks, in a child process
// of its own: it reads every request body into one fixed buffer and throws
// it away, so the program under test (or curl) stays the slower end.
// HTTP/1.1 with keep-alive and "100 Continue", one thread per connection,
// bodies by Content-Length only; certificates from the test CA.
//
// It times the large bodies it receives (from the head of the first to the
// end of the last since the last reset) on a clock both processes share,
// so ours and curl's transfers are measured by the same ruler, without
// process start, connection setup or the sender's own checks before it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumivare::testing {
class TempDir;
}

namespace lumivare::benchmarks {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string query;  // without "?"
  std::string body;   // kept only for small bodies (the JSON calls)
};

struct ReceiverReply {
  int status = 200;
  std::string json;  // empty: no body
};

using ReceiverRoute = std::function<ReceiverReply(const ReceivedRequest&)>;

// What the receiver saw of large bodies since the last reset.
struct ReceivedSpan {
  std::uint64_t bytes = 0;
  std::uint64_t bodies = 0;
  double seconds = 0;       // first large head to last large body's end
  double body_seconds = 0;  // the bodies alone, each from its head to its end
};

class UploadReceiver {
 public:
  // Forks the receiver; call it before the benchmark starts any thread.
  // `cpu` >= 0 pins the receiver to that processor.
  explicit UploadReceiver(const ReceiverRoute& route, int cpu = -1);
  ~UploadReceiver();
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  const std::string& origin() const noexcept { return origin_; }
  const std::string& ca_file() const noexcept { return ca_file_; }
  pid_t pid() const noexcept { return pid_; }

  void reset_span();
  ReceivedSpan span() const;
  // The receiver's processor time so far (all its threads), in seconds.
  double cpu_seconds() const;

  struct Shared;

 private:
  pid_t pid_ = -1;
  std::unique_ptr<testing::TempDir> folder_;
  std::string origin_;
  std::string ca_file_;
  Shared* shared_ = nullptr;
};

// Processor time of this process so far (user and system), in seconds.
double own_cpu_seconds();
// Processor time of this process's reaped children so far, in seconds.
double children_cpu_seconds();

}  // namespace lumivare::benchmarks
