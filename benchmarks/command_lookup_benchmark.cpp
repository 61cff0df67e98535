// The cost of finding a command by the name the page invoked, which the
// dispatcher does once per call: every command's name and a few near
// misses, looked up N times each; it prints the time per lookup.
//
//   command_lookup_benchmark [--rounds N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"

int main(int argc, char** argv) {
  long rounds = 200'000;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) rounds = std::strtol(argv[2], nullptr, 10);
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: command_lookup_benchmark [--rounds N]\n");
    return 2;
  }

  // Copies, so that no lookup is handed the table's own pointers.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lumivare::kCommandCount; ++i) {
    names.emplace_back(lumivare::command_entry(static_cast<lumivare::CommandId>(i)).name);
  }
  for (const char* miss : {"capture_Start", "nope", "document_upload_decline_duplicatee", "qa_cance"}) {
    names.emplace_back(miss);
  }
  const std::vector<std::string_view> views(names.begin(), names.end());

  std::size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long round = 0; round < rounds; ++round) {
    for (const std::string_view name : views) {
      if (lumivare::match_command_name(name)) ++found;
      asm volatile("" ::: "memory");  // keeps the loop from being folded away
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double lookups = static_cast<double>(rounds) * static_cast<double>(views.size());
  std::printf("%zu names (%zu commands), %ld rounds: %.1f ns per lookup, %zu found\n", views.size(),
              lumivare::kCommandCount, rounds, std::chrono::duration<double, std::nano>(elapsed).count() / lookups,
              found);
  return 0;
}
