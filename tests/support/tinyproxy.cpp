/*
 * Runs a real tinyproxy process for the lifetime of one object. The constructor picks a free port,
 * writes a config into its own temporary folder, spawns the program and returns only once the port
 * accepts connections. The destructor ends the process and reaps it before the folder with the
 * config and log is removed.
 */
#include "support/tinyproxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/unique_fd.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace lumivare::testing {
namespace {

// Port 0 asks the kernel to choose one when the address is bound.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A port nothing listens on at the moment.
std::uint16_t free_port() {
  // Closed on return, which leaves the port for tinyproxy to bind.
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port for tinyproxy");
  }
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  return probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

Tinyproxy::Tinyproxy(std::optional<ProxyCredentials> credentials) : port_(free_port()) {
  const auto config = folder_.path() / "tinyproxy.conf";
  {
    // The inner scope closes the stream, so the whole config is on disk before the process reads
    // it.
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nAllow 127.0.0.1\n"
        << "LogFile \"" << (folder_.path() / "tinyproxy.log").string() << "\"\nLogLevel Info\n"
        << "PidFile \"" << (folder_.path() / "tinyproxy.pid").string() << "\"\n";
    if (credentials) out << "BasicAuth " << credentials->user << ' ' << credentials->password << '\n';
  }
  // A named string, because argv keeps a pointer into it until the spawn.
  const std::string config_path = config.string();
  // In the foreground (-d), so that the process started is the proxy.
  std::array<char*, 5> argv{const_cast<char*>("tinyproxy"), const_cast<char*>("-d"), const_cast<char*>("-c"),
                            const_cast<char*>(config_path.c_str()), nullptr};
  if (::posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("tinyproxy cannot be started (Debian's tinyproxy-bin)");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!accepts(port_)) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the pid, the child is
    // already reaped and must not be signalled or waited for again.
    const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws gets no destructor call, so a child still running is stopped
      // here.
      if (!ended) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status, 0);
      }
      throw std::runtime_error("tinyproxy did not start listening: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Tinyproxy::~Tinyproxy() {
  // A pid of -1 passed to kill would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The folder is a member and is removed after this body, so waiting here keeps the proxy from
  // writing to a folder being deleted.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string Tinyproxy::log() const {
  std::ifstream in(folder_.path() / "tinyproxy.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lumivare::testing
