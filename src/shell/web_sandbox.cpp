#include "shell/detail/web_sandbox.hpp"

#include <glib.h>

#include <array>
#include <optional>
#include <string>

#include "base/glib_owners.hpp"
#include "shell/detail/background_value.hpp"
#include "shell/detail/runtime_folder.hpp"

namespace lumivare::shell::detail {
namespace {

// Where Debian's WebKitGTK looks for it.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// Runs bubblewrap with the web process's own set of namespaces: new user
// (when allowed), IPC, PID, network, UTS and cgroup, with a private /proc
// and /dev. True when it ran and ended well. `environment` is a copy made
// on the main thread, which the toolkit may change while this runs.
bool run_probe(const std::string& bubblewrap, const GStrvPtr& environment) {
  if (!g_file_test(bubblewrap.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return false;
  std::array<const gchar*, 13> argv = {bubblewrap.c_str(),
                                       "--unshare-all",
                                       "--die-with-parent",
                                       "--ro-bind",
                                       "/",
                                       "/",
                                       "--proc",
                                       "/proc",
                                       "--dev",
                                       "/dev",
                                       "--",
                                       "true",
                                       nullptr};
  // Every descriptor this program opens is close-on-exec, so nothing leaks
  // by leaving them to the exec; it lets GLib start bubblewrap without
  // copying this large process's memory map first.
  gint status = 0;
  const gboolean spawned =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), environment.get(),
                   static_cast<GSpawnFlags>(G_SPAWN_LEAVE_DESCRIPTORS_OPEN | G_SPAWN_STDIN_FROM_DEV_NULL |
                                            G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return spawned == TRUE && g_spawn_check_wait_status(status, nullptr) == TRUE;
}

// The probe under way, or its answer once known.
std::optional<BackgroundValue<bool>>& probe() {
  static std::optional<BackgroundValue<bool>> state;
  return state;
}

}  // namespace

void start_web_sandbox_probe(const std::string& bubblewrap) {
  auto& state = probe();
  if (state) return;
  // On a thread of its own: starting a process from this large one takes
  // the starting thread several milliseconds, which the main thread spends
  // on the toolkit and the window meanwhile.
  state.emplace([bubblewrap = bubblewrap.empty() ? std::string(kBubblewrap) : bubblewrap,
                 environment = GStrvPtr(g_get_environ())] { return run_probe(bubblewrap, environment); });
}

std::optional<std::string> web_sandbox_refusal() {
  start_web_sandbox_probe();
  if (!probe()->get()) return "bubblewrap cannot run here";
  const char* runtime = g_get_user_runtime_dir();
  if (!runtime_folder_fits_sandbox_sockets(runtime != nullptr ? runtime : "")) {
    return "the runtime folder's path is too long for the sandbox's sockets";
  }
  return std::nullopt;
}

}  // namespace lumivare::shell::detail
