/*
 * Connects the program to the shell at two moments: the command registry is filled before the
 * application is built, and the setup hook runs later, once the event loop is ready. Both work
 * from the same ProgramManagers, whose members are shared pointers, so commands and start-up reach
 * the same state through their own copies. The capture seams are built once here for the commands
 * and again by the setup sequence for the status ticker, as separate objects over the same live
 * transcripts and upload tokens.
 */
#include "app/setup.hpp"

#include <csignal>

#include "app/setup_sequence.hpp"
#include "capture/commands/capture_commands.hpp"
#include "capture/live/live_setup.hpp"
#include "capture/live/transcript_paging.hpp"
#include "capture/playback/playback_url.hpp"
#include "capture/upload/upload_commands.hpp"
#include "core/desktop_commands.hpp"
#include "documents/document_commands.hpp"
#include "service/commands/session_commands.hpp"
#include "service/commands/sign_in_commands.hpp"
#include "shell/events.hpp"
#include "shell/unix_signals.hpp"

namespace lumivare {
namespace {

// SIGUSR2 makes a test build emit the two events the menu's update item
// sends, so the end-to-end tests can watch events reach the page.
void emit_test_events(shell::AppHandle& app) {
  (void)shell::emit_ui_event(app, "desktop:navigate", {{"view", "about"}});
  (void)shell::emit_signal_event(app, "desktop:check-updates");
}

}  // namespace

std::expected<void, std::string> setup_app(shell::AppHandle& app, const ProgramManagers& managers,
                                           const TestBuildOverrides& overrides) {
  // A requested failure returns before the signal watch and the sequence, so the hook has changed
  // nothing on disk by then.
  if (overrides.fail_setup) return std::unexpected(*overrides.fail_setup);
  // The callback holds a reference to app, so app has to outlive the watch.
  if (overrides.test_events) shell::watch_unix_signal(SIGUSR2, [&app] { emit_test_events(app); });
  return run_setup_sequence(app, managers, overrides);
}

capture::CaptureSeams program_capture_seams(const ProgramManagers& managers, const TestBuildOverrides& overrides) {
  capture::CaptureSeams seams;
  // The environment's proxy is the user's setting for every connection:
  // libcurl reads it for the HTTP client, this for the live transcript.
  seams.live = capture::live_transcript_port(managers.live_transcripts, overrides.trusted_ca_file,
                                             capture::proxy_environment_of_process());
  // The seams are moved away here, so the live port has to be set before this line.
  return capture::with_capture_upload(std::move(seams), managers.upload_tokens, capture::UploadTimings{});
}

std::shared_ptr<const CommandRegistry> build_command_registry(const ProgramManagers& managers,
                                                              const TestBuildOverrides& overrides) {
  auto registry = std::make_shared<CommandRegistry>();
  register_desktop_commands(*registry);
  service::register_session_commands(*registry, managers.sign_in, managers.questions);
  service::register_sign_in_commands(*registry, managers.sign_in);
  capture::register_playback_commands(*registry, managers.playback);
  documents::register_document_commands(*registry, managers.documents);
  capture::CaptureCommandOptions capture_options;
  // Copied into the options rather than moved, because the upload commands below need the same
  // seams after the options are gone.
  const capture::CaptureSeams seams = program_capture_seams(managers, overrides);
  capture_options.seams = seams;
  capture_options.upload_tokens = managers.upload_tokens;
  capture::register_capture_commands(*registry, std::move(capture_options));
  capture::register_capture_upload_commands(*registry, seams, managers.upload_tokens, capture::UploadTimings{});
  capture::register_transcript_command(*registry, managers.live_transcripts);
  return registry;
}

}  // namespace lumivare
