// The document raw upload, measured: a file streamed through the worker's
// PUT (send_raw_upload on the process's HTTP client) and the same file sent
// by `curl -T` to the same fake HTTPS service on loopback, five times each,
// reporting the median throughput of both, their ratio, and how much our
// process's resident memory grew during an upload, for a 1 MiB and a
// 25 MiB file (the growth must not follow the file's size).
//
// The fake service runs in a child process, so that its copy of each body
// does not count in our memory.
//
//   document_upload_benchmark [--runs N]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "service/http_client.hpp"
#include "service/session_slot.hpp"
#include "service_child.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"
#include "uploads/raw_upload.hpp"

namespace {

using lumivare::benchmarks::ServiceChild;
using lumivare::benchmarks::reset_peak;
using lumivare::benchmarks::status_kib;

namespace fs = std::filesystem;
using namespace lumivare;

constexpr const char* kDocumentId = "0b8f5c2e-8a34-4c1b-9d5e-1f2a3b4c5d6e";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The fake service in a child process, answering every raw upload 204.
ServiceChild start_service() {
  return lumivare::benchmarks::start_service_child([](lumivare::testing::FakeService& service) {
    service.on("PUT", std::string("/api/documents/") + kDocumentId + "/raw",
               [](const lumivare::testing::RecordedRequest&) { return lumivare::testing::FakeResponse::text(204, ""); });
  });
}

std::string make_file(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 16, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  // Before any thread of ours exists: the child starts its own.
  const ServiceChild service = start_service();

  lumivare::testing::TempDir folder;
  AppState state;
  state.config.apiBaseUrl = service.origin;
  service::HttpClientSettings settings;
  settings.user_agent = "LumivareDesktop/1.0.0 (linux)";
  settings.trusted_ca_file = service.ca_file;
  auto client = service::build_test_http_client(settings);
  if (!client) return 1;
  state.http_client = *client;
  state.session = std::make_shared<service::SessionState>();
  const SecretBuffer token("benchmark-token");
  const std::string url = service.origin + "/api/documents/" + kDocumentId + "/raw";

  std::printf("document raw upload, median of %d runs, loopback HTTPS\n", runs);
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{26'214'400}}) {
    const std::string path = make_file(folder.path() / ("doc-" + std::to_string(size) + ".pdf"), size);
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> growth;
    for (int run = 0; run < runs; ++run) {
      const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const long before = status_kib("VmRSS");
      reset_peak();
      const auto started = std::chrono::steady_clock::now();
      auto sent = lumivare::testing::run_task(
          uploads::send_raw_upload(state,
                                   uploads::RawUpload{std::string("/api/documents/") + kDocumentId + "/raw",
                                                      "application/pdf", size, file},
                                   token, runtime::CancellationToken()));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      growth.push_back(static_cast<double>(status_kib("VmHWM") - before));
      ::close(file);
      if (!sent) {
        std::printf("upload failed: %s\n", sent.error().code.c_str());
        return 1;
      }
      ours.push_back(static_cast<double>(size) / 1e6 / seconds);

      // curl's own measure of the transfer, from connecting to the reply,
      // without its process start.
      const std::string command = "curl -s -o /dev/null -w '%{time_total}' --cacert '" + service.ca_file + "' -T '" +
                                  path + "' -H 'Content-Type: application/pdf' -H 'Expect:' '" + url + "'";
      FILE* curl = ::popen(command.c_str(), "r");
      char timing[64] = {0};
      const bool read = curl != nullptr && std::fgets(timing, sizeof timing, curl) != nullptr;
      if (curl == nullptr || ::pclose(curl) != 0 || !read) {
        std::printf("curl failed\n");
        return 1;
      }
      theirs.push_back(static_cast<double>(size) / 1e6 / std::strtod(timing, nullptr));
    }
    std::printf("%9zu bytes: ours %.1f MB/s, curl -T %.1f MB/s, ours/curl %.2f, "
                "RSS growth %.0f KiB\n",
                size, median(ours), median(theirs), median(ours) / median(theirs), median(growth));
  }
  ::kill(service.pid, SIGTERM);
  ::waitpid(service.pid, nullptr, 0);
  return 0;
}
