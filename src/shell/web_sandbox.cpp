#include "shell/detail/web_sandbox.hpp"

#include <glib.h>

#include <array>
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

}  // namespace

bool web_sandbox_available() {
  const std::string bubblewrap = bubblewrap_path();
  if (!g_file_test(bubblewrap.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return false;
  // The web process's own set: new user (when allowed), IPC, PID, network,
  // UTS and cgroup namespaces, with a private /proc and /dev.
  std::array<const gchar*, 13> argv = {bubblewrap.c_str(), "--unshare-all", "--die-with-parent", "--ro-bind", "/",
                                       "/",                "--proc",        "/proc",             "--dev",     "/dev",
                                       "--",               "true",          nullptr};
  gint status = 0;
  const gboolean ran = g_spawn_sync(
      nullptr, const_cast<gchar**>(argv.data()), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ran == TRUE && g_spawn_check_wait_status(status, nullptr) == TRUE;
}

}  // namespace lumivare::shell::detail
