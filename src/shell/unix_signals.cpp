/*
 * Each accepted signal becomes a GLib source on the default main context, which owns a heap copy
 * of its handler and stays attached after every run.
 */
#include "shell/unix_signals.hpp"

#include <glib-unix.h>

#include <csignal>

#include "base/glib_owners.hpp"

namespace lumivare::shell {
namespace {

gboolean on_signal(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // Nothing may unwind into the main loop.
  }
  return G_SOURCE_CONTINUE;
}

void free_handler(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool watch_unix_signal(int signal_number, std::function<void()> handler) {
  switch (signal_number) {
    case SIGHUP:
    case SIGINT:
    case SIGTERM:
    case SIGUSR2:
    case SIGWINCH:
      break;
    default:
      return false;
  }
  auto* owned = new std::function<void()>(std::move(handler));
  const GSourcePtr source(g_unix_signal_source_new(signal_number));
  // From here the source owns the copy and frees it through free_handler when destroyed.
  g_source_set_callback(source.get(), on_signal, owned, free_handler);
  // Attaching takes the context's own reference, so the source outlives the local pointer.
  g_source_attach(source.get(), nullptr);
  return true;
}

}  // namespace lumivare::shell
