#include "app/setup_sequence.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "app/capture_store_setup.hpp"
#include "app/setup.hpp"
#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "base/environment.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "base/unique_fd.hpp"
#include "capture/commands/background/capture_ticker.hpp"
#include "capture/live/live_setup.hpp"
#include "capture/playback/playback_grants.hpp"
#include "capture/playback/playback_server.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_recovery.hpp"
#include "capture/store/capture_store.hpp"
#include "core/app_config.hpp"
#include "core/app_state.hpp"
#include "core/companion_window.hpp"
#include "core/core_state.hpp"
#include "core/menu.hpp"
#include "core/preferences.hpp"
#include "documents/document_picking.hpp"
#include "documents/document_uploads.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/session_end.hpp"
#include "service/http_client.hpp"
#include "service/session_slot.hpp"

namespace lumivare {
namespace {

namespace fs = std::filesystem;

constexpr char kApplicationIdentifier[] = "com.lumivare.desktop";

inline constexpr ErrorText recorder_in_use{
    "recorder_in_use", "Another Lumivare instance is using local recordings. Close it and try again."};

std::unexpected<std::string> stop(CommandError error) { return std::unexpected(std::move(error.message)); }

// captures/ made private and canonical, then recorder.lock opened and
// locked exclusively without waiting. The returned descriptor holds the lock
// for the life of the process.
Result<std::pair<fs::path, UniqueFd>> take_recorder_lock(const fs::path& folder) {
  if (auto made = capture::ensure_private_directory(folder / "captures"); !made) {
    return pass_on(made);
  }
  std::error_code error;
  fs::path captures = fs::canonical(folder / "captures", error);
  if (error) return fail(errors::capture_storage_unavailable);
  const fs::path lock_path = captures / "recorder.lock";
  // Anything already there (examined without following a link) must be a
  // regular file; a missing one is created below.
  std::error_code missing;
  if (fs::symlink_status(lock_path, missing).type() != fs::file_type::not_found) {
    if (auto regular = capture::ensure_regular_file(lock_path); !regular) {
      return pass_on(regular);
    }
  }
  // Close-on-exec so that no program started later (the browser) inherits
  // the lock and keeps it after this process ends. What was opened is
  // checked on the descriptor itself, so nothing swapped in after the check
  // above can be locked in its place.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600));
  if (!lock) return fail(errors::capture_storage_unavailable);
  struct stat opened {};
  if (::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return fail(errors::capture_storage_unavailable);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail(recorder_in_use);
  return std::pair{std::move(captures), std::move(lock)};
}

}  // namespace

std::expected<fs::path, std::string> application_folder() {
  const auto config_home = environment_value("XDG_CONFIG_HOME");
  if (config_home && config_home->front() == '/') return fs::path(*config_home) / kApplicationIdentifier;
  const auto home = environment_value("HOME");
  if (home && home->front() == '/') return fs::path(*home) / ".config" / kApplicationIdentifier;
  return std::unexpected(std::string("The configuration folder of the current user could not be found."));
}

std::expected<void, std::string> run_setup_sequence(shell::AppHandle& app, const ProgramManagers& managers,
                                                    const TestBuildOverrides& overrides) {
  // The application folder; the first write creates it.
  auto folder = application_folder();
  if (!folder) return std::unexpected(folder.error());

  // preferences.json, created with a new device id when missing.
  const fs::path preferences_path = *folder / "preferences.json";
  auto stored = load_or_create_preferences(preferences_path);
  if (!stored) return stop(std::move(stored.error()));

  // The build constants (a test build's overrides applied) and the one HTTP
  // client.
  AppConfig config = with_test_build_overrides(build_app_config(), overrides);
  auto http_client = service::build_http_client(config);
  if (!http_client) return std::unexpected(http_client.error());

  // The document upload queue, repaired in memory only.
  const fs::path upload_queue_path = *folder / "upload-queue.json";
  auto upload_jobs = documents::load_upload_queue(upload_queue_path);
  if (!upload_jobs) return stop(std::move(upload_jobs.error()));

  // The companion window: always-on-top from the pinned preference, then
  // the fit (a failed fit is reported and the window shown as it is).
  prepare_companion_window(app, stored->preferences.pinned, stored->preferences.compact);

  // The shared state, with the recordings folder locked and its
  // recordings recovered.
  auto state = std::make_shared<AppState>();
  state->preferences_path = preferences_path;
  state->config = std::move(config);
  state->http_client = std::move(*http_client);
  state->session = std::make_shared<service::SessionState>();
  documents::load_document_uploads(*state, managers.documents, upload_queue_path, std::move(*upload_jobs));
  state->preferences = std::make_shared<Guarded<StoredPreferences>>(*stored);

  auto locked = take_recorder_lock(*folder);
  if (!locked) return stop(std::move(locked.error()));
  auto& [captures_dir, recorder_lock] = *locked;
  // A run killed in the middle of a write leaves its temporary file behind,
  // and nothing else would ever remove it. With the lock held no other
  // instance writes here, and nothing of this one writes yet.
  const std::string preferences_name = preferences_path.filename().native();
  const std::string upload_queue_name = upload_queue_path.filename().native();
  remove_leftover_files(*folder, [&](std::string_view name) {
    return is_atomic_temporary_of(name, preferences_name) || is_atomic_temporary_of(name, upload_queue_name);
  });
  capture::remove_capture_temporaries(captures_dir);
  auto listing = capture::CaptureListing::open(captures_dir);
  if (!listing) return stop(std::move(listing.error()));
  auto records = capture::recover_captures(captures_dir, *listing);
  if (!records) return stop(std::move(records.error()));

  // Signing out and a lost session settle recordings and cancel the work
  // bound to the session: each subsystem joins the state's session_end
  // with its part. Playback grants end with the session like the rest of
  // that work.
  capture::install_capture_store(
      *state, std::make_shared<capture::CaptureStore>(captures_dir, std::move(*records), std::move(recorder_lock)));
  capture::join_playback_to_session_end(*state, managers.playback);
  // The session task announces a session that ended by itself through the
  // application.
  managers.live_transcripts->set_app(&app);
  capture::join_live_transcripts_to_session_end(*state, managers.live_transcripts);
  capture::join_upload_tokens_to_session_end(*state, managers.upload_tokens);
  service::install_session_end(*state, &app);
  (void)install_app_state(app, state);  // the first installation, so it is kept

  // The menu in the stored locale ("system" gives English until the
  // page announces its effective locale), the context menu and the tray.
  if (auto menu = install_app_menu(app); !menu) return std::unexpected(menu.error());

  // The local playback server. Without it the program runs on and
  // capture_playback_url answers playback_unavailable.
  if (auto playback = capture::start_playback_server(state, managers.playback); !playback) {
    const std::string line = "Lumivare audio playback: " + playback.error().message + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
  }

  // The recording status ticker, until the program ends.
  capture::spawn_status_ticker(app, program_capture_seams(managers, overrides));
  return {};
}

}  // namespace lumivare
