#pragma once
// The private keyring with its collection locked, as after an automatic
// login or a lock over D-Bus, for the suites that run under
// tests/support/with_test_keyring.sh locked: on a display (xvfb-run) the
// daemon shows its unlock prompt through gcr-prompter, which
// `PromptDismisser` dismisses as a user would; without one the prompt
// cannot be shown at all. Either way libsecret's plain lookup answers "nothing".

#include <gio/gio.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumivare::service::test {

inline bool has_display() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no test program changes its environment once threads run
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// A call to the Secret Service on `bus`; null on failure.
inline GVariant* call_on(GDBusConnection* bus, const char* method, GVariant* arguments, const GVariantType* reply,
                         const char* interface = "org.freedesktop.Secret.Service") {
  GError* error = nullptr;
  GVariant* answer =
      g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                  arguments, reply, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return answer;
}

// The same on the session bus.
inline GVariant* call_secret_service(const char* method, GVariant* arguments, const GVariantType* reply) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* answer = call_on(bus, method, arguments, reply);
  g_object_unref(bus);
  return answer;
}

// Locks the default collection; false when the service refused.
inline bool lock_default_collection() {
  GVariant* alias = call_secret_service("ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
  if (alias == nullptr) return false;
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  const gchar* paths[] = {path, nullptr};
  GVariant* locked =
      call_secret_service("Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), G_VARIANT_TYPE("(aoo)"));
  g_variant_unref(alias);
  if (locked == nullptr) return false;
  g_variant_unref(locked);
  return true;
}

// Unlocks the default collection with the wrapper's password, as the user
// does in the unlock prompt, through the daemon's own unlock call (no
// prompt); false when it refused.
inline bool unlock_default_collection() {
  // The secret's session lives as long as the connection that opened it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* opened =
      call_on(bus, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"));
  GVariant* alias = call_on(bus, "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
  bool unlocked = false;
  if (opened != nullptr && alias != nullptr) {
    const gchar* session = nullptr;
    const gchar* collection = nullptr;
    g_variant_get_child(opened, 1, "&o", &session);
    g_variant_get(alias, "(&o)", &collection);
    static constexpr char kPassword[] = "lumivare-test-password";
    GVariant* secret =
        g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1), "text/plain");
    GVariant* answer = call_on(bus, "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, secret),
                               nullptr, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
    unlocked = answer != nullptr;
    if (answer != nullptr) g_variant_unref(answer);
  }
  if (opened != nullptr) g_variant_unref(opened);
  if (alias != nullptr) g_variant_unref(alias);
  g_object_unref(bus);
  return unlocked;
}

// The session entries stored for `service_name`, locked or not, counted
// without unlocking anything.
inline int stored_entries(const std::string& service_name) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", service_name.c_str());
  g_variant_builder_add(&attributes, "{ss}", "username", "device-session");
  GVariant* found = call_secret_service("SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"));
  if (found == nullptr) return -1;
  GVariant* unlocked = g_variant_get_child_value(found, 0);
  GVariant* locked = g_variant_get_child_value(found, 1);
  const int count = static_cast<int>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
  g_variant_unref(unlocked);
  g_variant_unref(locked);
  g_variant_unref(found);
  return count;
}

// Dismisses every unlock prompt that gcr-prompter shows on the test's
// display while it lives, with Escape as a user would (again while the
// window stays, since a key may reach it before it takes input). Counts
// the windows it met.
class PromptDismisser {
 public:
  PromptDismisser() {
    if (has_display()) watcher_ = std::thread([this] { watch(); });
  }
  ~PromptDismisser() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
  }
  PromptDismisser(const PromptDismisser&) = delete;
  PromptDismisser& operator=(const PromptDismisser&) = delete;

  int prompts_met() const { return met_.load(); }

 private:
  static std::vector<std::string> prompt_windows() {
    std::vector<std::string> windows;
    FILE* search = ::popen("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null", "r");
    if (search == nullptr) return windows;
    char line[64];
    while (std::fgets(line, sizeof line, search) != nullptr) {
      std::string id(line);
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
      if (!id.empty()) windows.push_back(id);
    }
    ::pclose(search);
    return windows;
  }

  void watch() {
    std::set<std::string> seen;
    while (!stop_) {
      for (const std::string& window : prompt_windows()) {
        if (seen.insert(window).second) ++met_;
        const std::string command = "xdotool windowfocus --sync " + window + " key Escape >/dev/null 2>&1";
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the watcher is the only thread that runs commands
        (void)std::system(command.c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> met_{0};
  std::thread watcher_;
};

}  // namespace lumivare::service::test
