/*
 * Ends the process with one line on standard error, and runs a job on a pthread of a chosen stack
 * size while the caller waits. The job reaches the new thread as a heap object whose ownership
 * passes on creation; a failed creation comes back as an error number, which fatal_thread_creation
 * puts into the final line.
 */
#include "base/fatal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>

namespace lumivare {

void fatal_exit(std::string_view line, const std::function<void()>& after_line) noexcept {
  std::string text(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    // Any error, EINTR included, gives up on the rest of the line, so a broken descriptor cannot
    // hold up the exit.
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (after_line) {
    try {
      after_line();
    } catch (...) {
      // The process ends all the same.
    }
  }
  std::_Exit(kFatalExitCode);
}

namespace detail {
namespace {
void* thread_entry(void* raw) {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(raw));
  (*job)();
  return nullptr;
}
}  // namespace

bool run_with_stack(std::size_t stack_bytes, std::function<void()> job, int& error) noexcept {
  pthread_attr_t attributes;
  error = pthread_attr_init(&attributes);
  if (error != 0) return false;
  error = pthread_attr_setstacksize(&attributes, stack_bytes);
  auto* owned = new (std::nothrow) std::function<void()>(std::move(job));
  if (owned == nullptr && error == 0) error = ENOMEM;
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, thread_entry, owned);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // No thread started, so the job still belongs here; after a successful creation thread_entry
    // frees it.
    delete owned;
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

void fatal_thread_creation(int error) noexcept {
  // strerror may share its buffer between threads; the category's message does not.
  fatal_exit("unable to create thread with 8MiB stack: " + std::generic_category().message(error));
}
}  // namespace detail

}  // namespace lumivare
