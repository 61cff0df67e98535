/*
 * Listens on a loopback port and serves one client at a time on a thread of its own. `serve`
 * accepts a connection and `serve_one` stays with it until the client closes, so a second client
 * waits in the listen backlog meanwhile. Both poll the stop pipe beside their socket, and the
 * destructor ends them by closing its write end before joining. The recorded heads are shared with
 * the test under the mutex.
 */
#include "support/fake_connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace lumivare::testing {

FakeConnectProxy::FakeConnectProxy(std::optional<std::string> reply) : reply_(std::move(reply)) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_.get(), 8) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the fake proxy cannot listen");
  }
  // The address was bound with port 0, so the kernel chose a free port and getsockname reports
  // which.
  port_ = ntohs(address.sin_port);
  std::array<int, 2> stop{};
  if (::pipe2(stop.data(), O_CLOEXEC) != 0) throw std::runtime_error("the fake proxy has no stop pipe");
  stop_read_.reset(stop[0]);
  stop_write_.reset(stop[1]);
  // Started last, because `serve` uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { serve(); });
}

FakeConnectProxy::~FakeConnectProxy() {
  stop_write_.reset();  // the reader sees the end of the pipe
  thread_.join();
}

std::string FakeConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeConnectProxy::heads() const {
  const std::lock_guard lock(mutex_);
  return heads_;
}

void FakeConnectProxy::serve() {
  for (;;) {
    std::array<pollfd, 2> waits{{{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0 || waits[1].revents != 0) return;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) serve_one(client.get());
  }
}

// Reads the head, answers it, then waits for the client to close (or the
// proxy to stop), discarding whatever else the client sends.
void FakeConnectProxy::serve_one(int client) {
  std::string head;
  bool answered = false;
  for (;;) {
    std::array<pollfd, 2> waits{{{client, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0 || waits[1].revents != 0) return;
    std::array<char, 4096> chunk{};
    const ssize_t read = ::recv(client, chunk.data(), chunk.size(), 0);
    if (read <= 0) return;
    if (answered) continue;
    head.append(chunk.data(), static_cast<std::size_t>(read));
    // Searches all bytes gathered so far, so a blank line split across two reads is still found.
    const std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    {
      const std::lock_guard lock(mutex_);
      heads_.push_back(head.substr(0, end + 4));
    }
    answered = true;
    // Without MSG_NOSIGNAL, a client that has already gone would end the test program with
    // SIGPIPE.
    if (reply_) (void)::send(client, reply_->data(), reply_->size(), MSG_NOSIGNAL);
  }
}

}  // namespace lumivare::testing
