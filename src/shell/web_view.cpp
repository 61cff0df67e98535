// The web side of the shell: the web context with the page scheme, and the
// webviews with their page scripts, message handler and navigation rules.

#include <libsoup/soup.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/asset_response.hpp"
#include "shell/detail/shell_app.hpp"
#include "shell/detail/web_sandbox.hpp"
#include "shell/page_scripts.hpp"
#include "shell/preferred_languages.hpp"

namespace lumivare::shell::detail {
namespace {

void finish_request(WebKitURISchemeRequest* request, AssetResponse response) {
  auto* body = new std::string(std::move(response.body));
  const GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  // The type goes into the headers too, so the page's own requests see it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  if (response.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<const ShellApp*>(data);
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    finish_request(request, respond_to_asset_request(app.context().assets, app.context().security.policy,
                                                     page_request_path(uri != nullptr ? uri : "")));
  } catch (...) {
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page could not be served"));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  for (const WindowDefinition& definition : app.context().windows) {
    auto* window = static_cast<ShellWindow*>(app.get_window(definition.label));
    if (window != nullptr && window->web_view() != nullptr) return window->web_view();
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  const std::unique_ptr<WebKitApplicationInfo, ReleaseWith<webkit_application_info_unref>> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app.context().product_name.c_str());
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  if (std::sscanf(app.context().version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3) {
    webkit_application_info_set_version(info.get(), static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
  }
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  try {
    window.app().handle_page_message(window, value, reply);
  } catch (...) {
    // The reply channel answers the page when it is dropped.
  }
  return TRUE;
}

// Only the program's own pages may be shown; any other destination is
// refused (links meant for the browser go there through the opener).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_page_origin_uri(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The page may not open windows of its own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners, and holds no replies.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& window = *static_cast<ShellWindow*>(data);
  window.listeners().clear();
  window.composer()->clear();
}

// A driven session ends by closing its browsing context; a page's own
// window.close() does nothing.
void on_close(WebKitWebView*, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (window.app().automation() && window.gtk_window() != nullptr) gtk_widget_destroy(GTK_WIDGET(window.gtk_window()));
}

}  // namespace

std::string page_uri(std::string_view path) {
  std::string uri(kPageOrigin);
  if (!path.starts_with('/')) uri += '/';
  uri += path;
  return uri;
}

GObjectPtr<WebKitWebContext> create_web_context(ShellApp& app) {
  const BuiltInContext& context = app.context();
  bool ephemeral = false;
  for (const WindowDefinition& window : context.windows) ephemeral = ephemeral || window.incognito;
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (ephemeral) {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    // Local storage and cookies persist between runs, in folders named
    // after the application.
    const GCharPtr data_folder(g_build_filename(g_get_user_data_dir(), context.identifier.c_str(), nullptr));
    const GCharPtr cache_folder(g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr));
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_folder.get(), "base-cache-directory", cache_folder.get(), nullptr));
  }
  auto web = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web.get(), scheme.c_str(), on_page_request, &app, nullptr);
  // Secure, so the page gets crypto.subtle; CORS-enabled, so its requests
  // carry its real origin rather than "null".
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The web processes show text that comes from the service: a renderer
  // fault must not reach the user's session bus, keyring or files. Before
  // any web view exists, which is when WebKit reads it.
  if (const auto refusal = web_sandbox_refusal(); !refusal) {
    webkit_web_context_set_sandbox_enabled(web.get(), TRUE);
  } else {
    const std::string line = "Lumivare web sandbox: " + *refusal + "; the web pages run without it\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // The interface picks its language from navigator.languages; left alone
  // the engine reports en-US whatever the desktop's language.
  const std::vector<std::string> languages = preferred_languages(g_get_language_names());
  std::vector<const gchar*> language_list;
  language_list.reserve(languages.size() + 1);
  for (const std::string& language : languages) language_list.push_back(language.c_str());
  language_list.push_back(nullptr);
  if (!languages.empty()) webkit_web_context_set_preferred_languages(web.get(), language_list.data());
  if (app.automation()) {
    webkit_web_context_set_automation_allowed(web.get(), TRUE);
    g_signal_connect(web.get(), "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  return web;
}

WebKitWebView* create_web_view(ShellApp& app, ShellWindow& window) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string handler(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), &window);

  // The bridge, and the invoke key inside it, only ever enter the main
  // frame of the program's own pages.
  const std::string script = page_bridge_script(
      {.invoke_key = app.builder().invoke_key, .opener = app.builder().opener, .dialog = app.builder().dialog});
  const std::string own_pages = std::string(kPageOrigin) + "/*";
  const std::array<const gchar*, 2> allow = {own_pages.c_str(), nullptr};
  const std::unique_ptr<WebKitUserScript, ReleaseWith<webkit_user_script_unref>> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());

  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  // The companion is one small page of flat panels: painting it on the CPU
  // looks the same, and spares the web process a GL compositor with its
  // tile textures, shader programs and painting caches (about 80 MB here,
  // more than the page itself), and its start-up.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), app.builder().options.developer_extras ? TRUE : FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                            "user-content-manager", content.get(), "settings", settings.get(),
                                            "is-controlled-by-automation", app.automation() ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(view, "close", G_CALLBACK(on_close), &window);
  return view;
}

}  // namespace lumivare::shell::detail
