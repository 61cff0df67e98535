#pragma once
// The one process-wide state, built once by start-up and handed to every
// command body, handler and background task.
//
// Lock order: `account_lock` (core/account_lock.hpp) before the session
// slot's `session_lock`; the recording store's own locks in the store's
// documented order. None of the plain mutexes (Guarded<...>) is held across
// a wait for anything else. The whole program's order, every lock in its
// place, is docs/locks.md.
//
// The managers of the layers above the core (the sign-in slots, the
// questions, playback, the live transcript, the recording uploads' tokens,
// document uploads) each keep their state, locks and operations in one
// object of their own, which start-up makes and hands to the commands and
// tasks that use it; the core never names any of those types. What every
// layer shares (the service client, the session slot, the recording store)
// is reached through shared handles to types those layers define, so this
// header does not depend on them either; the running uploads, which
// recording and document uploads count alike, are the core's own manager,
// `uploads`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/atomic_file.hpp"
#include "base/guarded.hpp"
#include "core/account_lock.hpp"
#include "core/app_config.hpp"
#include "core/session_end_registry.hpp"
#include "core/upload_activity.hpp"

namespace lumivare {

namespace service {
class HttpClient;
class SessionState;  // the session slot with its session_lock
}  // namespace service
namespace capture {
class CaptureStore;
}  // namespace capture
struct StoredPreferences;

struct AppState {
  std::filesystem::path preferences_path;
  // What every write of preferences.json hands the atomic writer: the
  // program's own steps, or a test's failing ones.
  AtomicWriteSeams preferences_writes;
  AppConfig config;
  std::shared_ptr<service::HttpClient> http_client;
  std::shared_ptr<service::SessionState> session;
  // What each subsystem does when the session ends; joined at start-up.
  SessionEndRegistry session_end;
  std::shared_ptr<capture::CaptureStore> captures;
  std::shared_ptr<Guarded<StoredPreferences>> preferences;
  // The running uploads' count and their shared worker permits.
  UploadActivity uploads;
  // Taken only through lock_auth_mutex.
  AccountLock account_lock;
  std::atomic<bool> tray_available{false};
  std::atomic<bool> global_shortcut_available{false};
};

}  // namespace lumivare
