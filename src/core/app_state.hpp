#pragma once
// The one process-wide state, built once by start-up and handed to every
// command body, handler and background task.
//
// Lock order: `account_lock` before the session slot's `session_lock`; the
// recording store's own locks in the store's documented order. None of the
// plain mutexes (Guarded<...>) is held across a wait for anything else.
//
// Members owned by higher layers (the service client, the recording store,
// the live transcript, document uploads, playback) are reached through
// shared handles to types those layers define, so this header does not
// depend on them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "core/app_config.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/cancellation.hpp"

namespace lumivare {

namespace service {
class HttpClient;
struct SessionState;  // the session slot with its session_lock
// How the work bound to the session is ended.
class SessionBoundWork;
struct PendingBrowserSignIn;
}  // namespace service
namespace capture {
class CaptureStore;
struct LiveTranscriptState;
struct PlaybackGrant;
}  // namespace capture
namespace uploads {
struct PickedFile;
struct UploadJob;
}  // namespace uploads
struct StoredPreferences;

using TokenMap = std::map<std::string, runtime::CancellationToken>;

struct AppState {
  std::filesystem::path preferences_path;
  std::filesystem::path upload_queue_path;
  AppConfig config;
  std::shared_ptr<service::HttpClient> http_client;
  std::shared_ptr<service::SessionState> session;
  // Filled by start-up; empty means no registered work to end.
  std::shared_ptr<service::SessionBoundWork> session_bound_work;
  std::shared_ptr<capture::CaptureStore> captures;
  std::shared_ptr<capture::LiveTranscriptState> live_transcripts;
  std::shared_ptr<runtime::AsyncSemaphore> playback_permits = std::make_shared<runtime::AsyncSemaphore>(4);
  std::shared_ptr<Guarded<StoredPreferences>> preferences;
  std::shared_ptr<Guarded<std::map<std::string, uploads::PickedFile>>> picked_files;
  std::shared_ptr<Guarded<std::vector<uploads::UploadJob>>> upload_jobs;
  std::atomic<std::size_t> active_uploads{0};
  Guarded<std::optional<runtime::CancellationToken>> security_challenge;
  std::shared_ptr<Guarded<std::optional<service::PendingBrowserSignIn>>> browser_sign_in;
  runtime::AsyncSemaphore upload_worker_permits{2};
  Guarded<std::chrono::steady_clock::time_point> last_document_refresh{initial_document_refresh()};
  Guarded<TokenMap> active_questions;
  runtime::AsyncMutex account_lock;
  Guarded<TokenMap> capture_upload_tokens;
  std::shared_ptr<Guarded<std::map<std::string, capture::PlaybackGrant>>> playback_grants;
  std::atomic<std::uint16_t> playback_port{0};
  std::atomic<bool> tray_available{false};
  std::atomic<bool> global_shortcut_available{false};

  // 60 seconds before now, so that the first document_upload_jobs call
  // refreshes. Right after boot the monotonic clock may be younger than 60 s;
  // its epoch is then the earliest instant, which is still far enough back.
  static std::chrono::steady_clock::time_point initial_document_refresh() {
    const auto now = std::chrono::steady_clock::now();
    const auto back = std::chrono::seconds(60);
    return now.time_since_epoch() > back ? now - back : std::chrono::steady_clock::time_point{};
  }
};

}  // namespace lumivare
