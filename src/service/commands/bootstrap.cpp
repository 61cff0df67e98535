#include "service/commands/bootstrap.hpp"

#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "core/preferences.hpp"
#include "core/update_check.hpp"
#include "service/api_sender.hpp"
#include "service/keyring.hpp"
#include "service/session_access.hpp"
#include "service/workspace_role.hpp"

namespace lumivare::service {
namespace {

bool may_upload_documents(const std::optional<Session>& session) {
  return !session || role_may_upload_documents(workspace_role(*session));
}

// What the slot holds once the keyring has been read, if it still needs
// reading, and the warning of this call.
struct RestoredView {
  nlohmann::json session;
  bool documentUpload = true;
  std::optional<CommandError> warning;
};

void show_session(RestoredView& view, const std::optional<Session>& session) {
  view.documentUpload = may_upload_documents(session);
  view.session = session ? session_view(*session) : nlohmann::json(nullptr);
}

runtime::Task<RestoredView> restore_and_view(AppState& state, KeyringLimits keyring) {
  RestoredView view;
  {
    // Once the keyring has been read, a bootstrap only reads the slot.
    auto reader = co_await lock_session(state);
    if (reader->restored) {
      show_session(view, reader->session);
      co_return view;
    }
  }
  // Reading the keyring fills the slot: that is a change, made with the
  // lock alone, after looking again (another bootstrap may have read it).
  auto guard = co_await lock_session_for_change(state);
  if (!guard->restored) {
    auto loaded = co_await load_stored_session(state.config, keyring);
    if (!loaded) {
      // The flag stays clear, so the next bootstrap reads again.
      view.warning = std::move(loaded.error());
    } else {
      const bool found = loaded->has_value();
      guard->session = std::move(*loaded);
      guard->restored = true;
      if (found && state.http_client) {
        if (auto refreshed = co_await refresh_session(state, guard, keyring); !refreshed) {
          view.warning = std::move(refreshed.error());
        }
      }
    }
  }
  show_session(view, guard->session);
  co_return view;
}

runtime::Task<nlohmann::json> auth_capabilities(AppState& state) {
  const std::shared_ptr<HttpClient> client = state.http_client;
  if (!client) co_return fallback_auth_capabilities();
  std::string method = "GET";
  std::string path(kCapabilitiesApiPath);
  auto reply =
      co_await send_api_request(*client, state.config, std::move(method), std::move(path), std::nullopt, std::nullopt);
  // Redirects are never followed, so a 3xx did not answer the request:
  // only a success status carries the capabilities.
  if (!reply || reply->status < 200 || reply->status >= 300) co_return fallback_auth_capabilities();
  co_return std::move(reply->body);
}

}  // namespace

nlohmann::json fallback_auth_capabilities() {
  nlohmann::json auth = nlohmann::json::object();
  auth["enabled"] = false;
  auth["passwordLogin"] = false;
  auth["providers"] = nlohmann::json::object();
  auth["turnstileRequired"] = false;
  return auth;
}

runtime::Task<Result<nlohmann::json>> desktop_bootstrap(AppState& state, KeyringLimits keyring) {
  RestoredView restored = co_await restore_and_view(state, keyring);
  // Without any lock: a slow service must not hold up the session.
  nlohmann::json auth = co_await auth_capabilities(state);

  nlohmann::json preferences;
  {
    if (!state.preferences) co_return fail(errors::native_state_unavailable);
    auto stored = state.preferences->lock_or_error();
    if (!stored) co_return pass_on(stored);
    preferences = preferences_to_json(stored->get().preferences);
  }

  nlohmann::json capabilities = nlohmann::json::object();
  capabilities["auth"] = std::move(auth);
  capabilities["autostart"] = false;
  capabilities["documentUpload"] = restored.documentUpload;
  capabilities["globalShortcut"] = state.global_shortcut_available.load();
  capabilities["liveTranscript"] = true;
  capabilities["localCapture"] = true;
  capabilities["notifications"] = false;
  capabilities["pin"] = false;
  capabilities["qa"] = true;
  capabilities["tray"] = state.tray_available.load();
  capabilities["updates"] = get_update_endpoint(update_settings(state.config)).has_value();

  nlohmann::json reply = nlohmann::json::object();
  reply["apiBaseUrl"] = state.config.apiBaseUrl;
  reply["buildSha"] = state.config.buildSha;
  reply["capabilities"] = std::move(capabilities);
  reply["platform"] = state.config.platform;
  reply["preferences"] = std::move(preferences);
  reply["product"] = state.config.product;
  reply["session"] = std::move(restored.session);
  reply["version"] = state.config.version;
  reply["warning"] = restored.warning ? command_error_to_json(std::move(*restored.warning)) : nlohmann::json(nullptr);
  reply["webBaseUrl"] = state.config.webBaseUrl;

  // The web interface receives the reply as JSON text; a value that cannot
  // be written (ill-formed UTF-8 from the service) is refused here rather
  // than half-sent.
  try {
    (void)reply.dump();
  } catch (...) {
    co_return fail(errors::native_state_unavailable);
  }
  co_return reply;
}

}  // namespace lumivare::service
