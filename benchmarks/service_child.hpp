#pragma once
// What the upload benchmarks share: the fake service in a child process
// (so its copies of the bodies do not count in the benchmark's memory), and
// the process's resident-memory figures.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "support/fake_service.hpp"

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

struct ServiceChild {
  pid_t pid = -1;
  std::string origin;
  std::string ca_file;
};

// Forks the fake service with the routes `script` sets; call it before any
// thread of the benchmark exists. The child lives until the parent ends.
inline ServiceChild start_service_child(const std::function<void(testing::FakeService&)>& script) {
  int to_parent[2];
  int from_parent[2];
  if (::pipe(to_parent) != 0 || ::pipe(from_parent) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_parent[0]);
    ::close(from_parent[1]);
    testing::FakeService service;
    script(service);
    const std::string hello = service.origin() + "\n" + service.ca_file().string() + "\n";
    (void)!::write(to_parent[1], hello.data(), hello.size());
    char byte = 0;
    (void)!::read(from_parent[0], &byte, 1);  // until the parent closes its end
    std::_Exit(0);
  }
  ::close(to_parent[1]);
  ::close(from_parent[0]);
  std::string hello;
  char buffer[512];
  while (std::count(hello.begin(), hello.end(), '\n') < 2) {
    const ssize_t got = ::read(to_parent[0], buffer, sizeof buffer);
    if (got <= 0) std::exit(1);
    hello.append(buffer, static_cast<std::size_t>(got));
  }
  const auto first = hello.find('\n');
  return ServiceChild{pid, hello.substr(0, first), hello.substr(first + 1, hello.find('\n', first + 1) - first - 1)};
}

}  // namespace lumivare::benchmarks
