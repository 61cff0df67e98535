#pragma once
// A keyring that takes its time, as one that shows an unlock prompt nobody
// answers: the private Secret Service daemon is stopped while the object
// lives (or until `release`), so every keyring call waits for it. Only for
// the private keyring of tests/support/with_test_keyring.sh.

#include <gio/gio.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace lumivare::service::session_test {

class HeldKeyring {
 public:
  HeldKeyring() : daemon_(secret_service_pid()) {
    if (daemon_ > 0 && ::kill(daemon_, SIGSTOP) != 0) daemon_ = -1;
  }
  ~HeldKeyring() { release(); }
  HeldKeyring(const HeldKeyring&) = delete;
  HeldKeyring& operator=(const HeldKeyring&) = delete;

  bool holding() const { return daemon_ > 0; }

  void release() {
    if (daemon_ > 0) ::kill(daemon_, SIGCONT);
    daemon_ = -1;
  }

 private:
  // The process that owns the Secret Service's name on the session bus.
  static pid_t secret_service_pid() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return -1;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
  }

  pid_t daemon_;
};

// Whether `condition` became true within a bound that only guards against
// a hang.
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace lumivare::service::session_test
