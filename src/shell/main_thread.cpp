#include "shell/detail/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "base/glib_owners.hpp"

namespace lumivare::shell::detail {
namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::move_only_function<void()>*>(data);
  try {
    (*job)();
  } catch (...) {
    // Nothing may unwind into the main loop.
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void mark_main_thread() noexcept { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() noexcept { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::move_only_function<void()> job) {
  // Idle sources of one priority run in the order they were attached, which
  // keeps jobs (and so events) in the order they were posted.
  const GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_job, new std::move_only_function<void()>(std::move(job)), free_job);
  g_source_attach(source.get(), nullptr);
}

}  // namespace lumivare::shell::detail
