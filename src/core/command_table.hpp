#pragma once
// The 48 commands of the web interface: their names and how each runs.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivare {

enum class CommandId : std::uint8_t {
  desktop_bootstrap,
  desktop_check_updates,
  desktop_hide,
  desktop_open_legal,
  desktop_open_licenses,
  desktop_open_web,
  desktop_quit,
  desktop_set_compact,
  desktop_set_effective_locale,
  desktop_set_pin,
  desktop_set_preferences,
  desktop_set_theme,
  desktop_show_context_menu,
  qa_cancel,
  auth_login,
  auth_select_workspace,
  auth_challenge,
  auth_challenge_cancel,
  auth_oauth_start,
  auth_oauth_cancel,
  auth_logout,
  api_request,
  capture_devices,
  capture_start,
  capture_pause,
  capture_resume,
  capture_stop,
  capture_marker,
  capture_update,
  capture_status,
  capture_transcript,
  capture_export,
  capture_remove,
  capture_retry_compression,
  capture_use_original,
  capture_retry_live,
  capture_retry_processing,
  capture_upload,
  capture_pause_upload,
  capture_playback_url,
  document_pick_files,
  document_upload_start,
  document_upload_jobs,
  document_upload_cancel,
  document_upload_retry,
  document_upload_remove,
  document_upload_confirm_duplicate,
  document_upload_decline_duplicate,
};

inline constexpr std::size_t kCommandCount = 48;

struct CommandSpec {
  std::string_view name;
  // At-once bodies run on the thread that delivered the call (the main
  // thread); the others run as tasks of the async run time.
  bool at_once;
  // Whether the body is given the shared AppState. Every task body is.
  bool takes_state;
};

const CommandSpec& command_spec(CommandId id) noexcept;

// Exact, case-sensitive match of an invoked name, without allocating: a
// branch on the length, then byte comparisons with the names of that length.
std::optional<CommandId> match_command_name(std::string_view name) noexcept;

}  // namespace lumivare
