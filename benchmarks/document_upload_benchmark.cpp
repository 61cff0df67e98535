// The document raw upload, measured: a file streamed through the worker's
// PUT (send_raw_upload on the process's HTTP client) and the same file sent
// by `curl -T` (one PUT, same headers, same TLS) to the same loopback
// receiver, in alternating rounds, for a 1 MiB and a 25 MiB file.
//
// Each transfer is timed by the receiver, from the request's head to the
// body's last byte, so both senders are measured by the same ruler and
// neither's process start or connection setup counts. Reports MB/s of both
// (min/median/max over the rounds), their ratio of medians, the processor
// time of each sender and of the receiver per transfer (the receiver must
// stay well below the sender), and how much our resident memory grew during
// an upload (it must not follow the file's size).
//
//   document_upload_benchmark [--rounds N] [--receiver-cpu CPU]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchmark_session.hpp"
#include "core/app_state.hpp"
#include "documents/raw_upload.hpp"
#include "service/http_client.hpp"
#include "service/session.hpp"
#include "service/session_access.hpp"
#include "service/session_slot.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"
#include "upload_figures.hpp"
#include "upload_receiver.hpp"

namespace {

using lumivare::benchmarks::Figures;
using lumivare::benchmarks::reset_peak;
using lumivare::benchmarks::status_kib;
using lumivare::benchmarks::UploadReceiver;

namespace fs = std::filesystem;
using namespace lumivare;

constexpr const char* kDocumentId = "0b8f5c2e-8a34-4c1b-9d5e-1f2a3b4c5d6e";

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
  int rounds = 3;
  int receiver_cpu = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (option == "--receiver-cpu" && i + 1 < argc) receiver_cpu = std::atoi(argv[++i]);
  }
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  // Before any thread of ours exists: the receiver is forked.
  UploadReceiver receiver(
      [](const benchmarks::ReceivedRequest&) {
        return benchmarks::ReceiverReply{204, ""};
      },
      receiver_cpu);

  lumivare::testing::TempDir folder;
  AppState state;
  if (!sign_in_to_receiver(state, receiver)) return 1;
  const service::SessionIdentity identity{"sess-1", "acct-1", "user-1"};
  const std::string url = receiver.origin() + "/api/documents/" + kDocumentId + "/raw";

  std::printf("document raw upload, %d alternating rounds, loopback HTTPS, timed by the receiver\n", rounds);
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{26'214'400}}) {
    const std::string path = make_file(folder.path() / ("doc-" + std::to_string(size) + ".pdf"), size);
    Figures ours;
    Figures theirs;
    std::vector<double> growth;
    for (int round = 0; round < rounds; ++round) {
      const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const long before = status_kib("VmRSS");
      reset_peak();
      const benchmarks::RoundMeter our_round(receiver);
      auto sent = lumivare::testing::run_task(documents::send_raw_upload(
          state, identity,
          documents::RawUpload{std::string("/api/documents/") + kDocumentId + "/raw", "application/pdf", size, file},
          runtime::CancellationToken()));
      growth.push_back(static_cast<double>(status_kib("VmHWM") - before));
      ::close(file);
      if (!sent) {
        std::printf("upload failed: %s\n", sent.error().code.c_str());
        return 1;
      }
      our_round.finish_ours(ours);

      const std::string command = "curl -s -S -o /dev/null --cacert '" + receiver.ca_file() + "' -T '" + path +
                                  "' -H 'Content-Type: application/pdf' -H '" +
                                  benchmarks::benchmark_authorization_header() + "' -H 'Expect:' '" + url + "'";
      const benchmarks::RoundMeter curl_round(receiver);
      if (std::system(command.c_str()) != 0 || curl_round.span().bytes != size) {
        std::printf("curl failed\n");
        return 1;
      }
      curl_round.finish_children(theirs);
    }
    std::printf("%9zu bytes:\n", size);
    ours.print("  ours   ");
    theirs.print("  curl -T");
    std::printf("  ours/curl (medians) %.2f, RSS growth %.0f KiB (median)\n", ours.median() / theirs.median(),
                lumivare::benchmarks::median(growth));
  }
  return 0;
}
