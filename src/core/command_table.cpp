#include "core/command_table.hpp"

#include <cstring>

namespace lumivare {
namespace {

constexpr std::array<CommandSpec, kCommandCount> kSpecs{{
    {"desktop_bootstrap", false, true},
    {"desktop_check_updates", false, true},
    {"desktop_hide", true, false},
    {"desktop_open_legal", true, false},
    {"desktop_open_licenses", true, false},
    {"desktop_open_web", false, true},
    {"desktop_quit", true, false},
    {"desktop_set_compact", true, true},
    {"desktop_set_effective_locale", true, false},
    {"desktop_set_pin", true, true},
    {"desktop_set_preferences", true, true},
    {"desktop_set_theme", true, true},
    {"desktop_show_context_menu", true, false},
    {"qa_cancel", true, true},
    {"auth_login", false, true},
    {"auth_select_workspace", false, true},
    {"auth_challenge", false, true},
    {"auth_challenge_cancel", false, true},
    {"auth_oauth_start", false, true},
    {"auth_oauth_cancel", false, true},
    {"auth_logout", false, true},
    {"api_request", false, true},
    {"capture_devices", false, true},
    {"capture_start", false, true},
    {"capture_pause", false, true},
    {"capture_resume", false, true},
    {"capture_stop", false, true},
    {"capture_marker", false, true},
    {"capture_update", false, true},
    {"capture_status", false, true},
    {"capture_transcript", false, true},
    {"capture_export", false, true},
    {"capture_remove", false, true},
    {"capture_retry_compression", false, true},
    {"capture_use_original", false, true},
    {"capture_retry_live", false, true},
    {"capture_retry_processing", false, true},
    {"capture_upload", false, true},
    {"capture_pause_upload", false, true},
    {"capture_playback_url", false, true},
    {"document_pick_files", false, true},
    {"document_upload_start", false, true},
    {"document_upload_jobs", false, true},
    {"document_upload_cancel", false, true},
    {"document_upload_retry", false, true},
    {"document_upload_remove", false, true},
    {"document_upload_confirm_duplicate", false, true},
    {"document_upload_decline_duplicate", false, true},
}};

bool same(std::string_view name, CommandId id) noexcept {
  const std::string_view candidate = kSpecs[static_cast<std::size_t>(id)].name;
  return std::memcmp(name.data(), candidate.data(), candidate.size()) == 0;
}

}  // namespace

const CommandSpec& command_spec(CommandId id) noexcept { return kSpecs[static_cast<std::size_t>(id)]; }

std::optional<CommandId> match_command_name(std::string_view name) noexcept {
  // Candidates grouped by length; every name in a group has that length, so
  // a byte comparison of that many bytes decides.
  switch (name.size()) {
    case 9:
      if (same(name, CommandId::qa_cancel)) return CommandId::qa_cancel;
      return std::nullopt;
    case 10:
      if (same(name, CommandId::auth_login)) return CommandId::auth_login;
      return std::nullopt;
    case 11:
      if (same(name, CommandId::auth_logout)) return CommandId::auth_logout;
      if (same(name, CommandId::api_request)) return CommandId::api_request;
      return std::nullopt;
    case 12:
      if (same(name, CommandId::desktop_hide)) return CommandId::desktop_hide;
      if (same(name, CommandId::desktop_quit)) return CommandId::desktop_quit;
      if (same(name, CommandId::capture_stop)) return CommandId::capture_stop;
      return std::nullopt;
    case 13:
      if (same(name, CommandId::capture_start)) return CommandId::capture_start;
      if (same(name, CommandId::capture_pause)) return CommandId::capture_pause;
      return std::nullopt;
    case 14:
      if (same(name, CommandId::auth_challenge)) return CommandId::auth_challenge;
      if (same(name, CommandId::capture_resume)) return CommandId::capture_resume;
      if (same(name, CommandId::capture_marker)) return CommandId::capture_marker;
      if (same(name, CommandId::capture_update)) return CommandId::capture_update;
      if (same(name, CommandId::capture_status)) return CommandId::capture_status;
      if (same(name, CommandId::capture_export)) return CommandId::capture_export;
      if (same(name, CommandId::capture_remove)) return CommandId::capture_remove;
      if (same(name, CommandId::capture_upload)) return CommandId::capture_upload;
      return std::nullopt;
    case 15:
      if (same(name, CommandId::desktop_set_pin)) return CommandId::desktop_set_pin;
      if (same(name, CommandId::capture_devices)) return CommandId::capture_devices;
      return std::nullopt;
    case 16:
      if (same(name, CommandId::desktop_open_web)) return CommandId::desktop_open_web;
      if (same(name, CommandId::auth_oauth_start)) return CommandId::auth_oauth_start;
      return std::nullopt;
    case 17:
      if (same(name, CommandId::desktop_bootstrap)) return CommandId::desktop_bootstrap;
      if (same(name, CommandId::desktop_set_theme)) return CommandId::desktop_set_theme;
      if (same(name, CommandId::auth_oauth_cancel)) return CommandId::auth_oauth_cancel;
      return std::nullopt;
    case 18:
      if (same(name, CommandId::desktop_open_legal)) return CommandId::desktop_open_legal;
      if (same(name, CommandId::capture_transcript)) return CommandId::capture_transcript;
      if (same(name, CommandId::capture_retry_live)) return CommandId::capture_retry_live;
      return std::nullopt;
    case 19:
      if (same(name, CommandId::desktop_set_compact)) return CommandId::desktop_set_compact;
      if (same(name, CommandId::document_pick_files)) return CommandId::document_pick_files;
      return std::nullopt;
    case 20:
      if (same(name, CommandId::capture_use_original)) return CommandId::capture_use_original;
      if (same(name, CommandId::capture_pause_upload)) return CommandId::capture_pause_upload;
      if (same(name, CommandId::capture_playback_url)) return CommandId::capture_playback_url;
      if (same(name, CommandId::document_upload_jobs)) return CommandId::document_upload_jobs;
      return std::nullopt;
    case 21:
      if (same(name, CommandId::desktop_check_updates)) return CommandId::desktop_check_updates;
      if (same(name, CommandId::desktop_open_licenses)) return CommandId::desktop_open_licenses;
      if (same(name, CommandId::auth_select_workspace)) return CommandId::auth_select_workspace;
      if (same(name, CommandId::auth_challenge_cancel)) return CommandId::auth_challenge_cancel;
      if (same(name, CommandId::document_upload_start)) return CommandId::document_upload_start;
      if (same(name, CommandId::document_upload_retry)) return CommandId::document_upload_retry;
      return std::nullopt;
    case 22:
      if (same(name, CommandId::document_upload_cancel)) return CommandId::document_upload_cancel;
      if (same(name, CommandId::document_upload_remove)) return CommandId::document_upload_remove;
      return std::nullopt;
    case 23:
      if (same(name, CommandId::desktop_set_preferences)) return CommandId::desktop_set_preferences;
      return std::nullopt;
    case 24:
      if (same(name, CommandId::capture_retry_processing)) return CommandId::capture_retry_processing;
      return std::nullopt;
    case 25:
      if (same(name, CommandId::desktop_show_context_menu)) return CommandId::desktop_show_context_menu;
      if (same(name, CommandId::capture_retry_compression)) return CommandId::capture_retry_compression;
      return std::nullopt;
    case 28:
      if (same(name, CommandId::desktop_set_effective_locale)) return CommandId::desktop_set_effective_locale;
      return std::nullopt;
    case 33:
      if (same(name, CommandId::document_upload_confirm_duplicate)) return CommandId::document_upload_confirm_duplicate;
      if (same(name, CommandId::document_upload_decline_duplicate)) return CommandId::document_upload_decline_duplicate;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace lumivare
