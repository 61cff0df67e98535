#include "capture/commands/capture_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/form_encoding.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "capture/audio/playback_audio.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "capture/commands/saved_capture_errors.hpp"
#include "capture/store/capture_files.hpp"
#include "core/app_state.hpp"
#include "runtime/channel.hpp"
#include "shell/file_dialog.hpp"

namespace lumivare::capture {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBlockBytes = 8192;
constexpr std::string_view kFileScheme = "file://";

// Whole writes, retried across interruptions and short writes; a write that
// accepts no byte is a failure.
bool write_all(const ExportFileOps& ops, int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ops.write ? ops.write(fd, data, size) : ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

bool copy_blocks(const ExportFileOps& ops, int source, int target) {
  std::array<char, kCopyBlockBytes> buffer{};
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(ops, target, buffer.data(), static_cast<std::size_t>(got))) return false;
  }
}

// The canonical path, or nothing when it cannot be resolved (for example
// because nothing exists there yet).
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

}  // namespace

ExportDialog native_export_dialog() {
  return [](shell::AppHandle* app) -> runtime::Task<Result<std::optional<std::string>>> {
    if (app == nullptr) co_return fail(errors::native_state_unavailable);
    shell::SaveFileDialog dialog{"Export recording", "Lumivare recording.wav", "Audio", {"*.wav"}};
    // The answer comes on the main thread; the command waits for it here
    // without holding a thread or a lock.
    using Answer = Result<std::optional<std::string>>;
    auto answer = std::make_shared<runtime::BoundedChannel<Answer>>(1);
    shell::show_save_file_dialog(*app, std::move(dialog),
                                 [answer](shell::ShellResult<std::optional<std::string>> chosen) {
                                   if (chosen) {
                                     (void)answer->try_send(Answer(std::move(*chosen)));
                                   } else {
                                     (void)answer->try_send(Answer(fail(errors::native_state_unavailable)));
                                   }
                                 });
    auto received = co_await answer->receive();
    if (!received) co_return fail(errors::native_state_unavailable);
    co_return std::move(*received);
  };
}

std::optional<std::string> export_location_path(std::string_view location) {
  if (location.starts_with('/')) {
    if (location.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(location);
  }
  if (location.size() < kFileScheme.size() || ascii_lowercase(location.substr(0, kFileScheme.size())) != kFileScheme) {
    return std::nullopt;
  }
  const std::string_view rest = location.substr(kFileScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && ascii_lowercase(host) != "localhost") return std::nullopt;
  const std::string_view encoded = rest.substr(slash);
  // A query or fragment names no file of its own; GTK escapes both
  // characters in the paths it answers.
  if (encoded.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string path = percent_decode(encoded);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

Result<void> copy_export_file(int source, const fs::path& chosen, const ExportFileOps& ops) {
  const fs::path folder = chosen.parent_path();
  if (folder.empty() || chosen.filename().empty()) return fail(saved_errors::export_storage);
  auto uuid = uuid_v4();
  if (!uuid) return fail(saved_errors::export_storage);
  const fs::path temporary = folder / (".lumivare-export-" + *uuid + ".tmp");
  UniqueFd target(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!target) return fail(saved_errors::export_storage);
  // The mode is fixed on the descriptor, whatever the process's umask.
  bool copied = ::fchmod(target.get(), 0600) == 0 && copy_blocks(ops, source, target.get());
  copied = copied && (ops.sync ? ops.sync(target.get()) : ::fsync(target.get())) == 0;
  copied = target.close() && copied;
  copied = copied && (ops.rename ? ops.rename(temporary.c_str(), chosen.c_str())
                                 : ::rename(temporary.c_str(), chosen.c_str())) == 0;
  if (!copied) {
    (void)::unlink(temporary.c_str());
    return fail(saved_errors::export_storage);
  }
  return {};
}

runtime::Task<Result<nlohmann::json>> capture_export(shell::AppHandle* app, AppState& state, std::string id,
                                                     const ExportDialog& dialog, const ExportFileOps& ops) {
  // Any signed-in role may export; the recording is checked under
  // `account_lock`, which goes before the dialog opens.
  auto locked = co_await lock_capture_store_for_owner(state, RoleCheck::any_role);
  if (!locked) co_return pass_on(locked);
  const CaptureOwner owner = locked->owner;
  CaptureBody<fs::path> check_before = [store = locked->store, owner, id] {
    return resolve_playback_audio(*store, owner, id);
  };
  auto source_before = co_await run_capture_body(std::move(locked->account), std::move(check_before));
  if (!source_before) co_return pass_on(source_before);

  // The dialog may stay open for as long as the user likes.
  std::optional<Result<std::optional<std::string>>> answer;
  try {
    answer = co_await dialog(app);
  } catch (...) {
    answer.reset();
  }
  if (!answer) co_return fail(errors::native_state_unavailable);
  if (!*answer) co_return pass_on(*answer);
  if (!**answer) co_return nlohmann::json(nullptr);

  // A local path that is not the recording's own audio.
  auto chosen_text = export_location_path(***answer);
  if (!chosen_text) co_return fail(saved_errors::export_not_local);
  const fs::path chosen(std::move(*chosen_text));
  CaptureBody<bool> same_file = [chosen, source = *source_before]() -> Result<bool> {
    return resolved(chosen) == resolved(source);
  };
  auto same = co_await run_capture_job(std::move(same_file));
  if (!same) co_return pass_on(same);
  if (*same) co_return fail(saved_errors::export_same_file);

  // The account and the recording again, and the source opened
  // before the lock goes: a removal from now on does not disturb the copy.
  AccountTurn account = co_await lock_auth_mutex(state);
  if (auto unchanged = verify_capture_owner_unchanged(state, owner, RoleCheck::any_role); !unchanged) {
    co_return pass_on(unchanged);
  }
  CaptureBody<UniqueFd> open_source = [store = locked->store, owner, id]() -> Result<UniqueFd> {
    auto audio = resolve_playback_audio(*store, owner, id);
    if (!audio) return pass_on(audio);
    std::uint64_t size = 0;
    auto opened = open_regular_file(*audio, O_RDONLY, size);
    if (!opened) return fail(saved_errors::export_storage);
    return std::move(*opened);
  };
  auto source = co_await run_capture_body(std::move(account), std::move(open_source));
  if (!source) co_return pass_on(source);

  // The copy, as one blocking job.
  CaptureBody<std::monostate> copy = [source = std::move(*source), chosen, ops]() -> Result<std::monostate> {
    if (auto copied = copy_export_file(source.get(), chosen, ops); !copied) {
      return pass_on(copied);
    }
    return std::monostate{};
  };
  auto copied = co_await run_capture_job(std::move(copy));
  if (!copied) co_return pass_on(copied);
  co_return nlohmann::json(nullptr);
}

}  // namespace lumivare::capture
