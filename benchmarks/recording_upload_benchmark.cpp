// The recording upload, measured: a large WAV (96 kHz mono, 1.4 GB by
// default) sent by run_multipart_upload in 16 MiB parts to a loopback HTTPS
// receiver, and the same bytes sent to it as the same parts by
// `curl --http1.1 -T` (one connection, same headers, same TLS), in
// alternating rounds.
//
// The parts phase of each is timed by the receiver, from the first part's
// head to the last part's end, so both are measured by the same ruler and
// neither our media check and plan nor curl's start counts. Reports MB/s of
// both (min/median/max over the rounds), their ratio of medians, the
// processor time of each sender and of the receiver per round (the receiver
// must stay well below the sender; ours includes the media check, timed
// alone first), the end-to-end rate of our whole run, and how much our
// resident memory grew.
//
//   recording_upload_benchmark [--bytes N] [--rounds N] [--receiver-cpu CPU]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/form_encoding.hpp"
#include "base/strict_json.hpp"
#include "benchmark_session.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/upload/multipart_upload.hpp"
#include "core/app_state.hpp"
#include "service/http_client.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"
#include "upload_figures.hpp"
#include "upload_receiver.hpp"

namespace {

using lumivare::benchmarks::Figures;
using lumivare::benchmarks::ReceivedRequest;
using lumivare::benchmarks::ReceiverReply;
using lumivare::benchmarks::reset_peak;
using lumivare::benchmarks::status_kib;
using lumivare::benchmarks::UploadReceiver;

namespace fs = std::filesystem;
using namespace lumivare;
using nlohmann::json;

constexpr const char* kRecordingId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr const char* kJobId = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
constexpr std::uint64_t kPartSize = 16'777'216;

// The upload endpoints: a plan of 16 MiB parts, every part confirmed, the
// completion accepted.
ReceiverReply answer(const ReceivedRequest& request) {
  if (request.method == "POST" && request.path == "/api/uploads/start") {
    const auto body = parse_strict_json(request.body);
    const std::uint64_t size = body ? body->value("sizeBytes", std::uint64_t{0}) : 0;
    return {200, json{{"recordingId", kRecordingId},
                      {"jobId", kJobId},
                      {"uploadMode", "worker-multipart"},
                      {"uploadId", "bench-upload"},
                      {"uploadUrl", std::string("/api/uploads/") + kRecordingId + "/raw"},
                      {"partSizeBytes", kPartSize},
                      {"partCount", (size + kPartSize - 1) / kPartSize}}
                     .dump()};
  }
  if (request.method == "PUT" && request.path == std::string("/api/uploads/") + kRecordingId + "/raw") {
    std::uint64_t number = 0;
    for (const auto& [name, value] : form_decode(request.query)) {
      if (name == "partNumber") number = std::stoull(value);
    }
    return {200, json{{"partNumber", number}, {"etag", "etag-" + std::to_string(number)}}.dump()};
  }
  if (request.method == "POST" && request.path == "/api/uploads/complete") {
    return {200, json{{"ok", true}, {"jobId", kJobId}}.dump()};
  }
  return {404, json{{"error", "not_found"}}.dump()};
}

// Patterned bytes; answers their SHA-256.
std::string make_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31) & 0xff);
  Sha256 digest;
  for (std::uint64_t left = size, round = 0; left > 0; ++round) {
    block[0] = static_cast<char>(round);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    digest.update(std::string_view(block.data(), n));
    left -= n;
  }
  return digest.finish_hex();
}

// A store holding the recording as saved and never uploaded, so every
// round sends it all.
std::shared_ptr<capture::CaptureStore> fresh_store(const fs::path& folder, const capture::CaptureManifest& record) {
  {
    std::ofstream manifest(folder / record.id / "manifest.json", std::ios::binary | std::ios::trunc);
    manifest << capture::encode_capture_manifest(record);
  }
  capture::CaptureRecords records;
  records[record.id] = record;
  return std::make_shared<capture::CaptureStore>(folder, std::move(records), UniqueFd());
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1'400'000'000;
  int rounds = 3;
  int receiver_cpu = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--bytes" && i + 1 < argc) size = std::strtoull(argv[++i], nullptr, 10);
    if (option == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (option == "--receiver-cpu" && i + 1 < argc) receiver_cpu = std::atoi(argv[++i]);
  }
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  // Before any thread of ours exists: the receiver is forked.
  UploadReceiver receiver(answer, receiver_cpu);

  lumivare::testing::TempDir folder;
  auto state = std::make_shared<AppState>();
  if (!sign_in_to_receiver(*state, receiver)) return 1;
  const service::SessionIdentity identity{"sess-1", "acct-1", "user-1"};
  const capture::CaptureOwner owner{receiver.origin(), "acct-1", "user-1"};

  capture::CaptureManifest record;
  record.id = *uuid_v4();
  record.owner = owner;
  record.title = "Benchmark recording";
  record.state = "saved_local";
  record.createdAt = record.updatedAt = "2026-01-01T00:00:00.000Z";
  record.sampleRate = 96000;
  record.sizeBytes = size;
  record.durationMs = size * 1000 / 192000;
  record.deviceName = "Microphone";
  const fs::path dir = folder.path() / record.id;
  fs::create_directory(dir);
  std::printf("writing a %llu-byte WAV ...\n", static_cast<unsigned long long>(size));
  record.mediaSha256 = make_file(dir / "audio.wav", size);
  capture::CaptureAsset asset{capture::AssetFormat::wav, "audio.wav", "audio/wav", size,
                              *record.mediaSha256,       96000,       1,           record.durationMs};
  record.asset = asset;
  record.compression.state = capture::CompressionState::ready;
  state->captures = fresh_store(folder.path(), record);

  // The media check alone, from a warm cache (the file was just written).
  const auto hash_started = std::chrono::steady_clock::now();
  auto media = lumivare::testing::run_task(
      capture::verify_upload_media(state->captures, owner, record.id, runtime::CancellationToken()),
      std::chrono::seconds(600));
  const double hash_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hash_started).count();
  if (!media) {
    std::printf("media check failed: %s\n", media.error().code.c_str());
    return 1;
  }

  // curl sends the same bytes as the same parts, one file each, over one
  // connection in one run.
  const fs::path parts = folder.path() / "parts";
  fs::create_directory(parts);
  std::string command = "curl --http1.1 -s -S -H 'Content-Type: audio/wav' -H '" +
                        benchmarks::benchmark_authorization_header() + "' -H 'Expect:' --cacert '" +
                        receiver.ca_file() + "'";
  {
    std::ifstream in(dir / "audio.wav", std::ios::binary);
    std::string chunk(kPartSize, '\0');
    for (std::uint64_t number = 1; in; ++number) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      const fs::path part = parts / std::to_string(number);
      std::ofstream(part, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(got));
      command += " -o /dev/null -T '" + part.string() + "' '" + receiver.origin() + "/api/uploads/" + kRecordingId +
                 "/raw?uploadId=curl&partNumber=" + std::to_string(number) + "'";
    }
  }

  const double mb = static_cast<double>(size) / 1e6;
  Figures ours;
  Figures theirs;
  std::vector<double> whole;
  std::vector<double> growth;
  for (int round = 0; round < rounds; ++round) {
    state->captures = fresh_store(folder.path(), record);
    const long rss_before = status_kib("VmRSS");
    reset_peak();
    const benchmarks::RoundMeter our_round(receiver);
    capture::TransferContext context{state,
                                     record.id,
                                     owner,
                                     identity,
                                     runtime::CancellationToken(),
                                     std::make_shared<capture::UploadProgress>(),
                                     capture::UploadTimings{}};
    const auto started = std::chrono::steady_clock::now();
    auto sent = lumivare::testing::run_task(capture::run_multipart_upload(context), std::chrono::seconds(1800));
    whole.push_back(mb / std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    growth.push_back(static_cast<double>(status_kib("VmHWM") - rss_before));
    if (!sent) {
      std::printf("upload failed: %s\n", sent.error().code.c_str());
      return 1;
    }
    if (our_round.span().bytes != size) {
      std::printf("the receiver got %llu bytes of parts\n", static_cast<unsigned long long>(our_round.span().bytes));
      return 1;
    }
    our_round.finish_ours(ours);

    const benchmarks::RoundMeter curl_round(receiver);
    if (std::system(command.c_str()) != 0 || curl_round.span().bytes != size) {
      std::printf("curl failed\n");
      return 1;
    }
    curl_round.finish_children(theirs);
  }
  std::printf("recording upload of %.0f MB in %llu parts, %d alternating rounds, loopback HTTPS\n", mb,
              static_cast<unsigned long long>((size + kPartSize - 1) / kPartSize), rounds);
  std::printf("  media check alone    %.1f MB/s (%.2f s)\n", mb / hash_seconds, hash_seconds);
  ours.print("  parts phase       ");
  theirs.print("  curl --http1.1 -T ");
  std::printf("  parts phase / curl   %.2f (medians), bodies alone %.2f\n", ours.median() / theirs.median(),
              ours.body_median() / theirs.body_median());
  std::printf("  end to end           %.1f MB/s (median)\n", benchmarks::median(whole));
  std::printf("  uploader RSS growth  %.0f KiB (median)\n", benchmarks::median(growth));
  return 0;
}
