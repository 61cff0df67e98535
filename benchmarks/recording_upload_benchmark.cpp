// The recording upload, measured: a large WAV (96 kHz mono, 1.4 GB by
// default) sent by run_multipart_upload in 16 MiB parts to the fake HTTPS
// service on loopback, and the same bytes sent there by
// `curl --http1.1 -T` with "Expect:" cleared. Reports the MB/s of the parts
// phase (the whole run less the media check, timed on its own), of the
// whole run, of curl, the ratio of the parts phase to curl, and how much
// the uploader's resident memory grew.
//
// The fake service runs in a child process and keeps no bodies, so neither
// its copies nor its memory count here.
//
//   recording_upload_benchmark [--bytes N]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/crypto.hpp"
#include "base/form_encoding.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/upload/multipart_upload.hpp"
#include "core/app_state.hpp"
#include "service/http_client.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"
#include "service_child.hpp"
#include "support/fake_service.hpp"
#include "support/run_task.hpp"

namespace {

using lumivare::benchmarks::ServiceChild;
using lumivare::benchmarks::reset_peak;
using lumivare::benchmarks::status_kib;

namespace fs = std::filesystem;
using namespace lumivare;
using nlohmann::json;

constexpr const char* kRecordingId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr const char* kJobId = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
constexpr std::uint64_t kPartSize = 16'777'216;

// The upload endpoints in a child process: a plan of 16 MiB parts, every
// part confirmed, the completion accepted.
ServiceChild start_service() {
  return lumivare::benchmarks::start_service_child([](lumivare::testing::FakeService& service) {
    using lumivare::testing::FakeResponse;
    using lumivare::testing::RecordedRequest;
    service.forget_bodies();
    service.on("POST", "/api/uploads/start", [](const RecordedRequest& request) {
      const std::uint64_t size = request.json_body().value("sizeBytes", std::uint64_t{0});
      return FakeResponse::json(200, {{"recordingId", kRecordingId},
                                      {"jobId", kJobId},
                                      {"uploadMode", "worker-multipart"},
                                      {"uploadId", "bench-upload"},
                                      {"uploadUrl", std::string("/api/uploads/") + kRecordingId + "/raw"},
                                      {"partSizeBytes", kPartSize},
                                      {"partCount", (size + kPartSize - 1) / kPartSize}});
    });
    service.on("PUT", std::string("/api/uploads/") + kRecordingId + "/raw", [](const RecordedRequest& request) {
      std::uint64_t number = 0;
      for (const auto& [name, value] : form_decode(request.query)) {
        if (name == "partNumber") number = std::stoull(value);
      }
      return FakeResponse::json(200, {{"partNumber", number}, {"etag", "etag-" + std::to_string(number)}});
    });
    service.on("POST", "/api/uploads/complete", FakeResponse::json(200, {{"ok", true}, {"jobId", kJobId}}));
  });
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

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1'400'000'000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--bytes" && i + 1 < argc) size = std::strtoull(argv[++i], nullptr, 10);
  }
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  // Before any thread of ours exists: the child starts its own.
  const ServiceChild service = start_service();

  lumivare::testing::TempDir folder;
  auto state = std::make_shared<AppState>();
  state->config.apiBaseUrl = service.origin;
  service::HttpClientSettings settings;
  settings.user_agent = "LumivareDesktop/1.0.0 (linux)";
  settings.trusted_ca_file = service.ca_file;
  auto client = service::build_test_http_client(settings);
  if (!client) return 1;
  state->http_client = *client;
  state->session = std::make_shared<service::SessionState>();
  auto session = service::parse_session({{"accessToken", "bench-token"},
                                         {"accessTokenExpiresAt", "2099-01-01T00:00:00.000Z"},
                                         {"refreshToken", "bench-refresh"},
                                         {"refreshTokenExpiresAt", "2099-01-01T00:00:00.000Z"},
                                         {"sessionId", "sess-1"},
                                         {"deviceId", "dev-1"},
                                         {"user", {{"id", "user-1"}, {"email", "bench@example.test"}}},
                                         {"accountId", "acct-1"},
                                         {"role", "owner"},
                                         {"plan", "team"},
                                         {"workspaceName", "Bench"}});
  if (!session) return 1;
  {
    auto guard = lumivare::testing::run_task(state->session->session_lock.lock());
    guard->session = std::move(*session);
  }
  const service::SessionIdentity identity{"sess-1", "acct-1", "user-1"};
  const capture::CaptureOwner owner{service.origin, "acct-1", "user-1"};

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
  capture::CaptureAsset asset{capture::AssetFormat::wav, "audio.wav", "audio/wav", size, *record.mediaSha256,
                              96000, 1, record.durationMs};
  record.asset = asset;
  record.compression.state = capture::CompressionState::ready;
  {
    std::ofstream manifest(dir / "manifest.json", std::ios::binary);
    manifest << capture::encode_capture_manifest(record);
  }
  capture::CaptureRecords records;
  records[record.id] = record;
  state->captures = std::make_shared<capture::CaptureStore>(folder.path(), std::move(records), UniqueFd());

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

  const long rss_before = status_kib("VmRSS");
  reset_peak();
  capture::TransferContext context{state, record.id, owner, identity, runtime::CancellationToken(),
                                   std::make_shared<capture::UploadProgress>()};
  const auto started = std::chrono::steady_clock::now();
  auto sent = lumivare::testing::run_task(capture::run_multipart_upload(context), std::chrono::seconds(1800));
  const double total_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long growth = status_kib("VmHWM") - rss_before;
  if (!sent) {
    std::printf("upload failed: %s\n", sent.error().code.c_str());
    return 1;
  }

  // The fake reads bodies of at most 32 MiB, so curl sends the same bytes as
  // the same parts, one file each, over one connection in one run.
  const fs::path pieces = folder.path() / "pieces";
  fs::create_directory(pieces);
  std::string command = "curl --http1.1 -s -S -H 'Content-Type: audio/wav' -H 'Expect:' --cacert '" +
                        service.ca_file + "'";
  {
    std::ifstream in(dir / "audio.wav", std::ios::binary);
    std::string chunk(kPartSize, '\0');
    for (std::uint64_t number = 1; in; ++number) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      const fs::path piece = pieces / std::to_string(number);
      std::ofstream(piece, std::ios::binary).write(chunk.data(), static_cast<std::streamsize>(got));
      command += " -o /dev/null -T '" + piece.string() + "' '" + service.origin + "/api/uploads/" + kRecordingId +
                 "/raw?uploadId=curl&partNumber=" + std::to_string(number) + "'";
    }
  }
  const auto curl_started = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::printf("curl failed\n");
    return 1;
  }
  const double curl_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - curl_started).count();
  const double mb = static_cast<double>(size) / 1e6;
  const double parts_seconds = std::max(total_seconds - hash_seconds, 1e-9);
  std::printf("recording upload of %.0f MB in %llu parts, loopback HTTPS\n", mb,
              static_cast<unsigned long long>((size + kPartSize - 1) / kPartSize));
  std::printf("  media check          %.1f MB/s (%.2f s)\n", mb / hash_seconds, hash_seconds);
  std::printf("  parts phase          %.1f MB/s (%.2f s)\n", mb / parts_seconds, parts_seconds);
  std::printf("  end to end           %.1f MB/s (%.2f s)\n", mb / total_seconds, total_seconds);
  std::printf("  curl --http1.1 -T    %.1f MB/s (%.2f s)\n", mb / curl_seconds, curl_seconds);
  std::printf("  parts phase / curl   %.2f\n", curl_seconds / parts_seconds);
  std::printf("  uploader RSS growth  %ld KiB\n", growth);
  ::kill(service.pid, SIGTERM);
  ::waitpid(service.pid, nullptr, 0);
  return 0;
}
