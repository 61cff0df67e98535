#pragma once
// The commands on saved recordings under test: the command fixture with a
// scripted save dialog, file-operation seams for the export's copy and the
// removal, the test live transcript, and saved recordings with real WAV
// audio.

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/audio/audio_fixture.hpp"
#include "commands_fixture.hpp"
#include "runtime/channel.hpp"
#include "test_live_port.hpp"

namespace lumivare::capture::testing {

// The dialog's side of a test: how often it opened, and the answers the
// test gives it (queued ahead or while it is open).
struct ScriptedDialog {
  using Answer = Result<std::optional<std::string>>;
  std::atomic<int> opened{0};
  runtime::BoundedChannel<Answer> answers{4};

  void answer(std::optional<std::string> location) { (void)answers.try_send(Answer(std::move(location))); }
};

inline runtime::Task<ScriptedDialog::Answer> scripted_dialog_answer(std::shared_ptr<ScriptedDialog> dialog) {
  dialog->opened.fetch_add(1);
  auto answer = co_await dialog->answers.receive();
  if (!answer) co_return fail(errors::native_state_unavailable);
  co_return std::move(*answer);
}

// Which step of the export's copy fails.
enum class CopyFailure { none, write, sync, rename };

class SavedCaptureTest : public CaptureCommandsTest {
 protected:
  SavedCaptureTest() {
    CaptureCommandOptions options;
    options.seams.live = live_port;
    options.writer.layer = layer;
    options.upload_tokens = upload_tokens;
    options.export_dialog = [dialog = dialog](shell::AppHandle*) { return scripted_dialog_answer(dialog); };
    options.export_files.write = [this](int fd, const void* data, std::size_t size) -> ssize_t {
      if (copy_failure.load() == CopyFailure::write && written.fetch_add(size) >= 8192) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size);
    };
    options.export_files.sync = [this](int fd) {
      if (copy_failure.load() == CopyFailure::sync) return -1;
      return ::fsync(fd);
    };
    options.export_files.rename = [this](const char* from, const char* to) {
      if (copy_failure.load() == CopyFailure::rename) return -1;
      return ::rename(from, to);
    };
    options.removal_files.unlink_at = [this](int folder_fd, const char* name) {
      const char* failing = failing_removal.load();
      if (failing != nullptr && std::string_view(name) == failing) return -1;
      return ::unlinkat(folder_fd, name, 0);
    };
    count_compressions(options);
    auto built = std::make_shared<CommandRegistry>();
    register_capture_commands(*built, std::move(options));
    registry = built;
  }

  // Starts a call and answers its future, for calls that wait on the dialog.
  std::future<CallAnswer> call_later(std::string name, nlohmann::json arguments) {
    return std::async(std::launch::async, [this, name = std::move(name), arguments = std::move(arguments)] {
      return call(name, arguments);
    });
  }

  // A saved recording of the session's owner with `seconds` of real audio.
  CaptureManifest add_saved(double seconds = 1.0, CaptureOwner owner = {}) {
    const std::uint32_t rate = 16000;
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    const std::string audio = wav_file_bytes(rate, speech_samples(frames, rate));
    CaptureManifest record = record_for_wav(audio, rate, frames);
    record.owner = owner.accountId.empty() ? session_owner() : std::move(owner);
    return add_record(record, audio);
  }

  std::filesystem::path audio_of(const std::string& id) const { return captures() / id / "audio.wav"; }

  std::shared_ptr<TestLivePort> live_port = std::make_shared<TestLivePort>();
  std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
  std::atomic<CopyFailure> copy_failure{CopyFailure::none};
  std::atomic<std::size_t> written{0};
  // The name of the folder entry whose removal fails, as a file system
  // refusing it would; none when empty.
  std::atomic<const char*> failing_removal{nullptr};
};

}  // namespace lumivare::capture::testing
