// The upload benchmarks' receiver: blocking OpenSSL on plain sockets, a
// thread per connection, in a forked child that lives until the benchmark
// ends (or dies).

#include "upload_receiver.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/fake_service.hpp"

namespace lumivare::benchmarks {

// Bodies at least this large are timed and thrown away; smaller ones are
// kept for the route.
constexpr std::uint64_t kLargeBody = 1 << 20;
constexpr std::size_t kReadBuffer = 1 << 20;
// Tested only after the search for the blank line, so a head whose end arrives in the read that
// crosses this size is still accepted.
constexpr std::size_t kMaxHead = std::size_t{64} * 1024;

// Lives in a mapping that parent and child both see: the child's connection threads add to it
// while the parent loads and resets it, hence the atomics.
struct UploadReceiver::Shared {
  std::atomic<std::int64_t> first_ns{0};  // 0: no large body since the reset
  std::atomic<std::int64_t> last_ns{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> bodies{0};
  std::atomic<std::int64_t> body_ns{0};
};

namespace {

std::int64_t now_ns() {
  // CLOCK_MONOTONIC is the same clock in every process of the machine.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The size test comes first so that the comparison never runs past a short line. The casts matter
// because std::tolower is undefined for negative char values.
bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// `line` must already start with `name`, colon included. The result is a view into `line`:
// "Content-Length: 42" with name "content-length:" gives "42".
std::string_view header_value(std::string_view line, std::string_view name) {
  std::string_view value = line.substr(name.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.remove_suffix(1);
  return value;
}

struct Head {
  ReceivedRequest request;
  std::uint64_t length = 0;
  bool expects_continue = false;
  bool closes = false;
};

// Expects the head without its closing blank line, and fails when the request line has fewer than
// two spaces. "PUT /up?part=2 HTTP/1.1" has its outer spaces at 3 and 14, so the target is
// "/up?part=2", the path "/up" and the query "part=2".
bool parse_head(std::string_view head, Head& out) {
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return false;
  out.request.method = std::string(line.substr(0, first));
  const std::string_view target = line.substr(first + 1, last - first - 1);
  const auto question = target.find('?');
  out.request.path = std::string(target.substr(0, question));
  out.request.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  for (auto position = line_end + 2; position < head.size();) {
    auto end = head.find("\r\n", position);
    // The last field has no line end of its own, since the caller cut the head there. Its end
    // becomes the head's size, and the step of 2 then ends the loop.
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(position, end - position);
    position = end + 2;
    if (starts_with_ignoring_case(field, "content-length:")) {
      // Copied into a string because strtoull needs a terminating null, which a view does not
      // have. A value without digits reads as 0, and a repeated field replaces the earlier one.
      out.length = std::strtoull(std::string(header_value(field, "content-length:")).c_str(), nullptr, 10);
    } else if (starts_with_ignoring_case(field, "expect:")) {
      out.expects_continue = starts_with_ignoring_case(header_value(field, "expect:"), "100-continue");
    } else if (starts_with_ignoring_case(field, "connection:")) {
      out.closes = starts_with_ignoring_case(header_value(field, "connection:"), "close");
    }
  }
  return true;
}

bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Serves one connection, a request per turn of the loop, and owns `socket`: each break leads to
// the shutdown and close at the end. `route` runs on this connection's thread, so it must bear
// concurrent calls when several connections are open.
void serve(SSL_CTX* tls, int socket, const ReceiverRoute& route, UploadReceiver::Shared& shared) {
  const int yes = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  SSL* ssl = SSL_new(tls);
  SSL_set_fd(ssl, socket);
  std::vector<char> buffer(kReadBuffer);
  std::string pending;  // read past the current request's head or body
  if (SSL_accept(ssl) == 1) {
    for (;;) {
      std::size_t head_end = std::string::npos;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos && pending.size() < kMaxHead) {
        const int got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (got <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
      }
      if (head_end == std::string::npos) break;
      // Taken before the interim answer is sent, so a body's time includes the sender's wait for
      // "100 Continue".
      const std::int64_t head_ns = now_ns();
      Head head;
      if (!parse_head(std::string_view(pending).substr(0, head_end), head)) break;
      pending.erase(0, head_end + 4);
      if (head.expects_continue && !write_all(ssl, "HTTP/1.1 100 Continue\r\n\r\n")) break;
      const bool large = head.length >= kLargeBody;
      std::uint64_t left = head.length;
      // Body bytes that came along with the head. With a length of 10 and 25 bytes pending, 10 are
      // taken and 15 stay for the next request; with a length of 100, all 25 are taken and 75 are
      // still to be read.
      const std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(left, pending.size()));
      if (!large) head.request.body.assign(pending, 0, early);
      pending.erase(0, early);
      left -= early;
      bool ended = false;
      while (left > 0) {
        // Asking for no more than `left` keeps the next request's bytes out of this body.
        const int got = SSL_read(ssl, buffer.data(), static_cast<int>(std::min<std::uint64_t>(left, buffer.size())));
        if (got <= 0) {
          ended = true;
          break;
        }
        if (!large) head.request.body.append(buffer.data(), static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
      }
      // A body cut short is neither counted nor given to the route.
      if (ended) break;
      // Counted before the answer goes out, so a sender that has its reply finds this body in the
      // span.
      if (large) {
        std::int64_t unset = 0;
        // Succeeds only while the value is still 0; later bodies leave the start as it is.
        shared.first_ns.compare_exchange_strong(unset, head_ns);
        const std::int64_t end_ns = now_ns();
        shared.last_ns.store(end_ns);
        // Summed per body, so parallel bodies can exceed the span: one from 0 to 2 s and one from
        // 1 to 3 s give 4 s of body time over 3 s.
        shared.body_ns.fetch_add(end_ns - head_ns);
        shared.bytes.fetch_add(head.length);
        shared.bodies.fetch_add(1);
      }
      const ReceiverReply reply = route(head.request);
      std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                           " Reply\r\nContent-Length: " + std::to_string(reply.json.size()) + "\r\n";
      if (!reply.json.empty()) answer += "Content-Type: application/json\r\n";
      answer += head.closes ? "Connection: close\r\n\r\n" : "\r\n";
      answer += reply.json;
      if (!write_all(ssl, answer) || head.closes) break;
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(socket);
}

// Never returns, which keeps `route` and `shared` valid for the detached threads that hold
// references to them.
[[noreturn]] void run_receiver(int listener, const testing::TestCertificates& certificates, const ReceiverRoute& route,
                               UploadReceiver::Shared& shared) {
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  if (tls == nullptr || SSL_CTX_use_certificate_chain_file(tls, certificates.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls, certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    std::_Exit(1);
  }
  // Whole records per read where the socket has them, fewer system calls.
  SSL_CTX_set_read_ahead(tls, 1);
  SSL_CTX_set_default_read_buffer_len(tls, std::size_t{256} * 1024);
  for (;;) {
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::thread([tls, socket, &route, &shared] { serve(tls, socket, route, shared); }).detach();
  }
}

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

// The certificates, the shared mapping and the listening socket must exist before the fork, so
// that both processes have them. As the socket already listens, a client may connect as soon as
// the constructor returns; the kernel queues it until the child accepts.
UploadReceiver::UploadReceiver(const ReceiverRoute& route, int cpu) : folder_(std::make_unique<testing::TempDir>()) {
  const auto certificates = testing::make_test_certificates(folder_->path());
  ca_file_ = certificates.ca_file.string();
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::exit(1);
  shared_ = new (memory) Shared();

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port was left at 0, so bind picks a free one and getsockname reads it back for the origin.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::exit(1);
  }
  origin_ = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  pid_ = ::fork();
  if (pid_ < 0) std::exit(1);
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Set before any connection thread exists, since new threads inherit the affinity.
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    run_receiver(listener, certificates, route, *shared_);
  }
  ::close(listener);
}

// Reaping the child also adds its processor time to what children_cpu_seconds() reports, so a
// receiver must not be destroyed between two readings that are to be compared.
UploadReceiver::~UploadReceiver() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  ::munmap(shared_, sizeof(Shared));
}

// The five stores are separate steps, so call it between transfers; a large body ending meanwhile
// would leave mixed figures.
void UploadReceiver::reset_span() {
  shared_->first_ns.store(0);
  shared_->last_ns.store(0);
  shared_->bytes.store(0);
  shared_->bodies.store(0);
  shared_->body_ns.store(0);
}

// Without a large body the start is 0, and the difference would be the raw clock value, so the
// span is given as 0. A start of 2,000,000,000 and an end of 4,500,000,000 give 2.5 s.
ReceivedSpan UploadReceiver::span() const {
  const auto first = shared_->first_ns.load();
  return ReceivedSpan{shared_->bytes.load(), shared_->bodies.load(),
                      first == 0 ? 0.0 : static_cast<double>(shared_->last_ns.load() - first) / 1e9,
                      static_cast<double>(shared_->body_ns.load()) / 1e9};
}

// Gives 0 when the process's entry cannot be read.
double UploadReceiver::cpu_seconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields 14 and 15 (utime, stime) follow the command name's ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  // The text after ") " begins at field 3, so field n lands at index n - 3: 14 and 15 become 11
  // and 12. The search from the right is needed because the command name may itself contain ")" or
  // spaces.
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(std::strtoull(fields[11].c_str(), nullptr, 10) +
                                           std::strtoull(fields[12].c_str(), nullptr, 10));
  // At 100 ticks per second, 250 ticks are 2.5 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// A child counts only once it has been waited for, so curl must be reaped before the closing
// reading; the receiver, still running, stays out of it.
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

}  // namespace lumivare::benchmarks
