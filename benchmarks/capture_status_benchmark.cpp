// The cost of capture_status, which the web interface polls every 500 ms:
// 200 recordings of one owner, 20 markers each, one of them recording with
// a running writer. In one run, N whole capture_status commands through the
// dispatcher, each reply written as the text the page receives, and N
// single list_capture_summaries calls with serialization (the JSON listing
// the status ticker uses); it prints the CPU time per call (getrusage, all
// threads), the reply size,
// the ratio command/listing, a core's share at two polls a second, and the
// resident memory before and after.
//
//   capture_status_benchmark [--calls N]

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/crypto.hpp"
#include "base/json_writer.hpp"
#include "capture/commands/capture_commands.hpp"
#include "capture/store/capture_listing.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "core/app_state.hpp"
#include "core/core_state.hpp"
#include "core/dispatcher.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"
#include "shell/invocation.hpp"
#include "shell/program_slot.hpp"

namespace {

using namespace lumivare;
using json = nlohmann::json;

// Compares the CPU cost of a whole status command with that of the listing and its serialization
// alone. main builds a store of records in memory, installs a small thread in place of a real
// audio writer, and signs in a session with the same origin, account and user as the records'
// owner. Commands then go through the dispatcher one at a time, and a Reply hands the text back
// through a promise that the caller waits on. The writer thread runs through both timed loops, so
// its own small cost is in both figures.
constexpr std::string_view kOrigin = "https://api.lumivare.invalid";

// User and system time of the whole process in microseconds, so work the dispatcher hands to
// another thread is counted as well. Only the difference between two calls is of use.
double cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The offset 6 skips the label. strtol then passes over the blanks before the number and stops
    // at the unit after it. If no such line is found, the result is -1.
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Keeps the reply as the text the shell sends to the page: a JSON value is
// written as the shell writes it, text is kept as it is.
class Reply : public shell::ReplyChannel {
 public:
  // A promise can be fulfilled once, so a Reply takes a single answer, and a second one would
  // throw.
  explicit Reply(std::promise<std::string> promise) : promise_(std::move(promise)) {}
  void resolve(json value) override { promise_.set_value(to_json_text(value)); }
  void resolve_text(std::string text) override { promise_.set_value(std::move(text)); }
  // The prefix is what main tests for. JSON text cannot begin with the letter r, so a resolved
  // JSON value is not mistaken for a rejection.
  void reject(json value) override { promise_.set_value("rejected: " + to_json_text(value)); }

 private:
  std::promise<std::string> promise_;
};

capture::CaptureManifest make_record(const capture::CaptureOwner& owner, int index) {
  capture::CaptureManifest record;
  record.id = *uuid_v4();
  record.owner = owner;
  record.title = "Recording " + std::to_string(index);
  // Only index 0 is in the recording state, and main gives the running writer that record's id.
  record.state = index == 0 ? "recording" : "saved_local";
  // The seconds stay between 10 and 59, which keeps them at two digits: index 73 gives 33. Times
  // repeat every 50 records, so several records share one.
  record.createdAt = "2026-01-01T00:00:" + std::to_string(10 + index % 50) + ".000Z";
  record.updatedAt = record.createdAt;
  record.durationMs = 600'000;
  // Agrees with the other fields: 600 s at 16,000 samples of 2 bytes are 19,200,000 bytes, plus a
  // 44-byte header.
  record.sizeBytes = 19'200'044;
  record.sampleRate = 16000;
  record.deviceName = "Microphone";
  record.mediaSha256 = std::string(64, 'a');
  for (int m = 0; m < 20; ++m) {
    record.markers.push_back(capture::CaptureMarker{*uuid_v4(), static_cast<std::uint64_t>(m) * 1000,
                                                    "Marker " + std::to_string(m), record.createdAt, false});
  }
  return record;
}

service::Session make_session() {
  json text = {{"accessToken", "access"},
               {"accessTokenExpiresAt", "2099-01-01T00:00:00.000Z"},
               {"refreshToken", "refresh"},
               {"refreshTokenExpiresAt", "2099-01-01T00:00:00.000Z"},
               {"sessionId", "sess"},
               {"deviceId", "dev"},
               {"user", {{"id", "user-1"}}},
               {"accountId", "acct-1"},
               {"role", "owner"},
               {"plan", "team"},
               {"workspaceName", "Benchmarks"}};
  return *service::parse_session(text);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) calls = std::atoi(argv[++i]);
  }
  // Taken before the records are built, so the growth printed at the end covers the whole set-up
  // as well as the calls.
  const long rss_start = rss_kib();

  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
  // characters.
  char pattern[] = "/tmp/lumivare-status-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = std::filesystem::canonical(pattern);
  const capture::CaptureOwner owner{std::string(kOrigin), "acct-1", "user-1"};

  capture::CaptureRecords records;
  std::string running_id;
  for (int i = 0; i < 200; ++i) {
    auto record = make_record(owner, i);
    // Just the folders are made on disk. The records themselves are handed to the store in memory,
    // with no manifest files written here.
    std::filesystem::create_directory(dir / record.id);
    // The id is copied before the record is moved into the map on the next line.
    if (i == 0) running_id = record.id;
    records.emplace(record.id, std::move(record));
  }
  auto store = std::make_shared<capture::CaptureStore>(dir, std::move(records), UniqueFd());

  // A writer that runs until told to stop, with changing counters.
  capture::WriterHandle writer;
  writer.deviceName = "Microphone";
  writer.sampleRate = 16000;
  writer.status = std::make_shared<capture::WriterStatus>();
  writer.stopFlag = std::make_shared<std::atomic<bool>>(false);
  // The thread's function holds its own shared pointers to the status and the stop flag, so both
  // stay valid when the handle is moved into the active capture below.
  auto thread = capture::start_writer_thread(
      writer.status, [status = writer.status, stop = writer.stopFlag]() -> Result<capture::WriterSnapshot> {
        while (!stop->load()) {
          // 160 frames every 10 ms come to about 16,000 a second, in line with the sample rate set
          // on the handle.
          status->frames.fetch_add(160);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status->snapshot();
      });
  if (!thread) return 1;
  writer.thread = std::move(*thread);
  capture::ActiveCapture active{running_id, owner, std::move(writer)};
  if (!store->install_writer(active)) return 1;

  auto state = std::make_shared<AppState>();
  state->config.apiBaseUrl = std::string(kOrigin);
  state->session = std::make_shared<service::SessionState>();
  state->captures = store;
  {
    // Nothing else holds this state yet, so the lock is free and the guard can be used without a
    // test. The braces release it before any command needs the session.
    auto guard = state->session->try_lock();
    (*guard)->session = make_session();
  }
  shell::ProgramSlot slot;
  (void)install_app_state(slot, state);
  // Filled through a pointer to a mutable registry, then passed to the dispatcher as a pointer to
  // const.
  auto registry = std::make_shared<CommandRegistry>();
  capture::register_capture_commands(*registry);
  std::shared_ptr<const CommandRegistry> commands = registry;

  // Sends one command and blocks until its reply has arrived, so calls never overlap and the time
  // per call is the total divided by their number.
  const auto call_status = [&]() -> std::string {
    std::promise<std::string> promise;
    auto answer = promise.get_future();
    shell::Invocation invocation{"capture_status", json::object(), std::make_unique<Reply>(std::move(promise))};
    (void)dispatch_command(commands, slot, nullptr, invocation);
    return answer.get();
  };

  // This call is not timed. It shows that the command works and gives the reply size, and it keeps
  // first-use costs out of the average.
  const std::string first = call_status();
  if (first.starts_with("rejected")) {
    std::fprintf(stderr, "capture_status failed: %s\n", first.c_str());
    return 1;
  }
  const std::size_t reply_bytes = first.size();

  const double command_start = cpu_us();
  for (int i = 0; i < calls; ++i) (void)call_status();
  const double command_us = (cpu_us() - command_start) / calls;

  std::size_t listing_bytes = 0;
  const double listing_start = cpu_us();
  for (int i = 0; i < calls; ++i) {
    auto listed = capture::list_capture_summaries(*store, owner);
    // The text is written inside the loop because the command's reply is text too. Timing the
    // listing alone would make the ratio compare unlike work.
    listing_bytes = to_json_text(json(std::move(*listed))).size();
  }
  const double listing_us = (cpu_us() - listing_start) / calls;
  const long rss_end = rss_kib();

  std::printf("recordings 200 (20 markers each, one recording), calls %d\n", calls);
  std::printf("capture_status through the dispatcher: %.1f us CPU per call, reply %zu bytes\n", command_us,
              reply_bytes);
  std::printf("list_capture_summaries + serialization: %.1f us CPU per call, %zu bytes\n", listing_us, listing_bytes);
  std::printf("ratio command/listing: %.2f\n", command_us / listing_us);
  // Two calls of 250 us each second are 500 us of 1,000,000, printed as 0.050%.
  std::printf("share of one core at two polls a second: %.3f%%\n", command_us * 2.0 / 1e6 * 100.0);
  std::printf("RSS before %ld KiB, after %ld KiB\n", rss_start, rss_end);

  // The result wraps an optional: the first test is for the call's success, the second for a
  // writer being there. The writer is stopped before the folder is removed.
  if (auto running = store->take_any_writer(); running && *running) {
    (void)capture::stop_audio_writer(std::move((**running).writer));
  }
  std::error_code error;
  // With an error code passed in, a failed clean-up does not throw, and the benchmark still ends
  // with 0.
  std::filesystem::remove_all(dir, error);
  return 0;
}
