#include "shell/detail/web_sandbox.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace lumivare::shell::detail {
namespace {

// Where Debian's WebKitGTK looks for it.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

std::string bubblewrap_path() {
#if defined(LUMIVARE_TEST_BUILD)
  // Lets a test stand in for a machine where the sandbox cannot run.
  if (const char* path = std::getenv("LUMIVARE_TEST_BWRAP"); path != nullptr && *path != '\0') return path;
#endif
  return kBubblewrap;
}

// The probe under way, or its answer once known.
struct SandboxProbe {
  bool started = false;
  GPid child = 0;
  bool available = false;
};

SandboxProbe& probe() {
  static SandboxProbe state;
  return state;
}

}  // namespace

void start_web_sandbox_probe() {
  SandboxProbe& state = probe();
  if (state.started) return;
  state.started = true;
  const std::string bubblewrap = bubblewrap_path();
  if (!g_file_test(bubblewrap.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return;
  // The web process's own set: new user (when allowed), IPC, PID, network,
  // UTS and cgroup namespaces, with a private /proc and /dev.
  std::array<const gchar*, 13> argv = {bubblewrap.c_str(), "--unshare-all", "--die-with-parent", "--ro-bind", "/",
                                       "/",                "--proc",        "/proc",             "--dev",     "/dev",
                                       "--",               "true",          nullptr};
  GPid child = 0;
  const gboolean spawned = g_spawn_async(
      nullptr, const_cast<gchar**>(argv.data()), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &child, nullptr);
  if (spawned == TRUE) state.child = child;
}

bool web_sandbox_available() {
  start_web_sandbox_probe();
  SandboxProbe& state = probe();
  if (state.child != 0) {
    int status = 0;
    pid_t ended = -1;
    do {
      ended = ::waitpid(state.child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    state.available = ended == state.child && g_spawn_check_wait_status(status, nullptr) == TRUE;
    g_spawn_close_pid(state.child);
    state.child = 0;
  }
  return state.available;
}

}  // namespace lumivare::shell::detail
