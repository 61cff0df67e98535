// Figures of the audio writer (not a test; CTest does not run it).
//
//   audio_writer_benchmark fake|alsa [seconds]   a recording paced in real
//       time by the fake layer, or read through ALSA from a piped test
//       device: CPU per second of audio of the writer and capture threads,
//       peak RSS, housekeeping pass times, the sample ring's high-water mark
//   audio_writer_benchmark stall [seconds]       the fake layer with one
//       fsync held up for 1 s: the ring's high-water mark, and whether the
//       recording stopped for falling behind (reason 2)
//   audio_writer_benchmark kill [seconds]        a child records and is
//       killed with SIGKILL: the audio the file lost
//   audio_writer_benchmark busy-disk [seconds] [runs]   recordings (default
//       3) made while another process writes 4 GB to the same file system
//       with conv=fsync and a third appends 4 KiB and fsyncs in a loop:
//       recordings that ended early, samples lost, the taker's longest
//       stretch away from the channel, the backlog's high-water mark
//
// Default length: 600 s at 48 kHz.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../tests/capture/audio/fake_audio_layer.hpp"
#include "../tests/capture/audio/pipe_feeder.hpp"
#include "../tests/capture/store/store_test_support.hpp"
#include "capture/audio/alsa_input.hpp"
#include "capture/audio/audio_writer.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/wav_header.hpp"

namespace lc = lumivare::capture;
using Clock = std::chrono::steady_clock;

namespace {

// Measures the audio writer under four kinds of load and prints the figures for a person to read.
// Each mode makes a Recorder, which holds a temporary store with one record in the recording
// state, and starts a writer on it for a set time. The writer reports through callbacks that
// options() ties to a Figures object, and the mode prints from it once the writer has been
// stopped. The kill mode differs: its writer lives in a child process, so it judges the result
// from the file alone. A Figures object must outlive the writer that was given its callbacks.
constexpr std::uint32_t kRate = 48'000;

struct ThreadCpu {
  std::string name;
  double seconds = 0;
};

// Every thread of this process with its CPU time so far.
std::vector<std::pair<long, ThreadCpu>> thread_cpu() {
  std::vector<std::pair<long, ThreadCpu>> out;
  // The kernel counts utime and stime in clock ticks, so the sum is divided by ticks per second:
  // 250 + 50 ticks at 100 per second make 3.0 s.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    // A thread name may itself hold spaces or parentheses, so the name runs from the first opening
    // to the last closing one. Splitting the whole line at spaces would shift the later field
    // numbers for such a name.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ThreadCpu cpu{line.substr(open + 1, close - open - 1), 0};
    // Fields after the name: state is field 3, utime 14 and stime 15.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    for (int index = 3; rest >> field; ++index) {
      if (index == 14) utime = std::stod(field);
      if (index == 15) {
        stime = std::stod(field);
        break;
      }
    }
    cpu.seconds = (utime + stime) / tick;
    // The directory entries are named after thread ids, which lets a caller match them with the id
    // a thread got from gettid.
    out.emplace_back(std::stol(entry.path().filename().string()), cpu);
  }
  return out;
}

// A store in a temporary folder with a single record, present both as a manifest on disk and in
// the store's own records. Members are destroyed in reverse order, so the store goes before the
// folder it works in.
struct Recorder {
  lumivare::capture::testing::TempDir folder;
  std::unique_ptr<lc::CaptureStore> store;
  lc::CaptureManifest record;

  Recorder() {
    store = std::make_unique<lc::CaptureStore>(folder.path(), lc::CaptureRecords{}, lumivare::UniqueFd());
    record = lumivare::capture::testing::new_record(lumivare::capture::testing::new_id());
    record.state = "recording";
    record.sampleRate = kRate;
    // The folder named after the record's id has to exist before the manifest can be written into
    // it, and the writer's audio.wav is later looked for there too.
    std::filesystem::create_directory(folder.path() / record.id);
    lumivare::capture::testing::write_file(folder.path() / record.id / "manifest.json",
                                           lc::encode_capture_manifest(record));
    (void)store->update_records([this](lc::RecordsEdit& records) -> lumivare::Result<void> {
      (void)records.put(record);
      return {};
    });
  }
  std::filesystem::path audio() const { return folder.path() / record.id / "audio.wav"; }
};

// Filled by the writer's callbacks and read by the benchmark's main thread, with the mutex
// guarding what the callbacks store.
struct Figures {
  std::mutex mutex;
  std::vector<lc::HousekeepingTimes> passes;
  std::size_t high_water = 0;
  lc::WriterEndFigures end;
  long writer_tid = 0;
};

double ms(std::chrono::nanoseconds value) { return std::chrono::duration<double, std::milli>(value).count(); }

void print_pass_figures(std::vector<lc::HousekeepingTimes> passes) {
  // Without this return, the report below would take the last element of an empty list.
  if (passes.empty()) return;
  // Takes a pointer to a member, so one lambda serves all four durations of a pass. Each call
  // collects that member from the passes and sorts the values, which puts the worst one last.
  const auto report = [&](const char* name, auto member) {
    std::vector<double> values;
    for (const auto& pass : passes) values.push_back(ms(pass.*member));
    std::sort(values.begin(), values.end());
    // With 200 passes the index is 198, the second largest value. With 10 passes it is 9, so p99
    // and worst are then the same figure.
    const double p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    std::printf("  housekeeping %-14s worst %8.3f ms  p99 %8.3f ms\n", name, values.back(), p99);
  };
  std::printf("  housekeeping passes: %zu\n", passes.size());
  report("free space", &lc::HousekeepingTimes::freeSpace);
  report("header+fsync", &lc::HousekeepingTimes::headerAndSync);
  report("manifest save", &lc::HousekeepingTimes::progressSave);
  report("whole pass", &lc::HousekeepingTimes::total);
}

// Both callbacks keep a reference to the given figures, so the caller declares them before
// starting the writer and keeps them until it has stopped.
lc::AudioWriterOptions options(Figures& figures, std::shared_ptr<lc::AudioInputLayer> layer) {
  lc::AudioWriterOptions o;
  o.layer = std::move(layer);
  o.onHousekeeping = [&figures](const lc::HousekeepingTimes& times) {
    std::lock_guard lock(figures.mutex);
    figures.passes.push_back(times);
    // The id is taken inside the callback because gettid names the calling thread. run_recording
    // uses it to find that thread among the results of thread_cpu.
    figures.writer_tid = ::syscall(SYS_gettid);
  };
  o.onWriterEnd = [&figures](const lc::WriterEndFigures& end) {
    std::lock_guard lock(figures.mutex);
    figures.high_water = end.ringHighWater;
    figures.end = end;
  };
  return o;
}

std::shared_ptr<lc::testing::FakeAudioLayer> fake_layer() {
  auto layer = std::make_shared<lc::testing::FakeAudioLayer>();
  layer->defaultOverride = lc::StreamConfig{kRate, 1, lc::SampleFormat::s16};
  // Pacing must hold a value here, since run_busy_disk reaches through it to replace the sample
  // function.
  layer->pacing = lc::testing::FakePacing{};
  return layer;
}

// Records for the given time and sets the CPU used by the process's threads against the length of
// the audio. In alsa mode the default device is redirected to a FIFO, and this set-up is finished
// before the layer is made.
int run_recording(const std::string& mode, int seconds) {
  // Declared before the feeder so that it is destroyed after it: the FIFO's folder stays in place
  // as long as the feeder exists.
  std::unique_ptr<lumivare::capture::testing::TempDir> home;
  std::unique_ptr<lc::testing::PipeFeeder> feeder;
  std::shared_ptr<lc::AudioInputLayer> layer;
  if (mode == "alsa") {
    ::signal(SIGPIPE, SIG_IGN);
    home = std::make_unique<lumivare::capture::testing::TempDir>();
    const auto fifo = home->path() / "microphone.fifo";
    ::mkfifo(fifo.c_str(), 0600);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before ALSA can read its configuration from the new HOME.
    std::ofstream(home->path() / ".asoundrc") << lc::testing::piped_default_pcm(fifo);
    ::setenv("HOME", home->path().c_str(), 1);
    ::unsetenv("ALSA_CONFIG_PATH");
    feeder = std::make_unique<lc::testing::PipeFeeder>(fifo);
    layer = lc::alsa_input_layer();
  } else {
    layer = fake_layer();
  }
  Recorder recorder;
  Figures figures;
  auto writer = lc::start_audio_writer(*recorder.store, recorder.record, std::nullopt, std::nullopt, std::nullopt,
                                       options(figures, layer));
  if (!writer) {
    std::fprintf(stderr, "start failed: %s\n", writer.error().message.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Read the threads' CPU while they still run.
  const auto threads = thread_cpu();
  auto stopped = lc::stop_audio_writer(std::move(*writer));
  if (!stopped) return 1;
  double writer_cpu = 0;
  double capture_cpu = 0;
  // Threads are told apart by id or by name. The rfind call with position 0 is a prefix test, so
  // names that continue after lumivare-audio count as capture threads, while threads that match
  // neither branch are left out.
  for (const auto& [tid, cpu] : threads) {
    // The taker's share is the writer's: it does what the writer's loop did.
    if (tid == figures.writer_tid || cpu.name == "lumivare-taker")
      writer_cpu += cpu.seconds;
    else if (cpu.name.rfind("lumivare-audio", 0) == 0 || cpu.name == "lumivare-mic")
      capture_cpu += cpu.seconds;
  }
  // Costs are divided by the audio really recorded, not by the time asked for. 28,800,000 frames
  // at 48,000 Hz are 600 s, and 1.2 s of CPU over them prints as 2.000 ms per second.
  const double audio_seconds = static_cast<double>(stopped->frames) / kRate;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %d s requested, %.1f s of audio at %u Hz, stop reason %d\n", mode.c_str(), seconds, audio_seconds,
              kRate, static_cast<int>(stopped->stopReason));
  std::printf("  writer thread CPU  %.3f ms per s of audio (%.2f s in all)\n", 1000 * writer_cpu / audio_seconds,
              writer_cpu);
  std::printf("  capture thread CPU %.3f ms per s of audio (%.2f s in all)\n", 1000 * capture_cpu / audio_seconds,
              capture_cpu);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so the fake layer or the
  // pipe feeder is part of it.
  std::printf("  peak RSS %ld KiB\n", usage.ru_maxrss);
  std::printf("  sample ring high-water mark: %zu of 32\n", figures.high_water);
  std::lock_guard lock(figures.mutex);
  print_pass_figures(figures.passes);
  return 0;
}

// Holds up a single flush to see how far the sample ring fills while the disk does not answer. The
// run has to be long enough to reach the fourth flush, or nothing is held up.
int run_stall(int seconds) {
  Recorder recorder;
  Figures figures;
  lc::AudioWriterOptions o = options(figures, fake_layer());
  // The counter is shared through a pointer because an atomic cannot be copied, while a callable
  // kept in the options may have to be.
  auto calls = std::make_shared<std::atomic<int>>(0);
  o.syncFile = [calls](int fd) {
    // The fourth flush (the third housekeeping pass) is held up for 1 s.
    if (calls->fetch_add(1) == 3) std::this_thread::sleep_for(std::chrono::seconds(1));
    return ::fsync(fd);
  };
  auto writer =
      lc::start_audio_writer(*recorder.store, recorder.record, std::nullopt, std::nullopt, std::nullopt, std::move(o));
  if (!writer) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto stopped = lc::stop_audio_writer(std::move(*writer));
  if (!stopped) return 1;
  // At 48,000 Hz a second brings 48,000 / 2048 = 23.4 chunks, to be compared with the 32 places of
  // the ring in the next line.
  std::printf("stall: one 1 s fsync in %d s at %u Hz (%.1f chunks of 2048 arrive meanwhile)\n", seconds, kRate,
              kRate / 2048.0);
  std::printf("  sample ring high-water mark: %zu of 32; stop reason %d (%s)\n", figures.high_water,
              static_cast<int>(stopped->stopReason),
              stopped->stopReason == lc::stop_reason::overrun ? "fell behind" : "no overrun");
  std::lock_guard lock(figures.mutex);
  print_pass_figures(figures.passes);
  return 0;
}

// A child process running `command` through the shell in a process group
// of its own, so the whole group can be ended.
pid_t spawn_shell(const std::string& command) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // In the parent this is the shell's pid. The child makes itself a group leader, so the same
  // number also names the group that end_group kills.
  return child;
}

// The negative pid sends the signal to the whole group. Killing the shell alone could leave a dd
// it had started still writing. The wait then reaps the shell so that it does not stay a zombie.
void end_group(pid_t group) {
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
}

// Recordings made while another process writes 4 GB to the same file
// system with conv=fsync and a third appends 4 KiB and fsyncs in a loop.
int run_busy_disk(int seconds, int runs) {
  int ended_early = 0;
  std::uint64_t lost_in_all = 0;
  for (int run = 1; run <= runs; ++run) {
    Recorder recorder;
    const std::string folder = recorder.folder.path().string();
    auto generated = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto layer = fake_layer();
    // A copy of the original function, kept for two uses: the replacement below calls it, and the
    // check after the recording computes the expected samples from it.
    const auto pattern = layer->pacing->sample;
    layer->pacing->sample = [generated, pattern](std::uint64_t index) {
      // Indexes start at 0, so index + 1 is the number of samples made so far. Relaxed order is
      // enough because the count stands alone and publishes no other data.
      generated->store(index + 1, std::memory_order_relaxed);
      return pattern(index);
    };
    Figures figures;
    const pid_t small = spawn_shell("cd '" + folder +
                                    "' && while :; do dd if=/dev/zero of=small bs=4k count=1 oflag=append "
                                    "conv=notrunc,fsync status=none; done");
    const auto began = Clock::now();
    auto writer = lc::start_audio_writer(*recorder.store, recorder.record, std::nullopt, std::nullopt, std::nullopt,
                                         options(figures, layer));
    if (!writer) {
      end_group(small);
      std::fprintf(stderr, "start failed: %s\n", writer.error().message.c_str());
      return 1;
    }
    // Two seconds of recording pass before the flood starts. They count towards the requested
    // length, since the loop below measures from the start of the writer.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto flood_began = Clock::now();
    const pid_t flood = spawn_shell("dd if=/dev/zero of='" + folder + "/big' bs=1M count=4000 conv=fsync status=none");
    // A negative value means the flood has not been seen to end. It also guards the pid: once
    // waitpid has reaped the process, the pid is neither waited for nor killed again.
    double flood_seconds = -1;
    bool finished_early = false;
    while (Clock::now() - began < std::chrono::seconds(seconds)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // WNOHANG keeps the loop polling, so the flood's time is known to about 200 ms. Because of
      // conv=fsync, dd ends only after its data has been flushed, and the time includes that.
      if (flood_seconds < 0 && ::waitpid(flood, nullptr, WNOHANG) == flood) {
        flood_seconds = std::chrono::duration<double>(Clock::now() - flood_began).count();
      }
      if (writer->finished()) {
        finished_early = true;
        break;
      }
    }
    // The stop call is also made when the writer has already ended by itself, because it returns
    // the stop reason printed below.
    auto stopped = lc::stop_audio_writer(std::move(*writer));
    if (flood_seconds < 0) end_group(flood);
    end_group(small);
    std::filesystem::remove(recorder.folder.path() / "big");
    if (!stopped) {
      std::fprintf(stderr, "stop failed: %s\n", stopped.error().message.c_str());
      return 1;
    }
    const std::string wav = lumivare::capture::testing::read_file(recorder.audio());
    // The audio follows a 44-byte header, as 2-byte samples of one channel: a file of 96,044 bytes
    // holds 48,000 samples.
    const std::uint64_t frames = (wav.size() - 44) / 2;
    // Counts the samples that match the pattern from the start of the file. The first difference
    // ends the count, so a gap makes everything after it count as broken, even where the audio
    // itself goes on.
    std::uint64_t unbroken = 0;
    while (unbroken < frames) {
      // The bytes are little-endian, so 0x34 followed by 0x12 gives 0x1234. Without the unsigned
      // casts, a byte of 0x80 or more could be sign-extended and spoil the combined value.
      const auto low = static_cast<unsigned char>(wav[44 + 2 * unbroken]);
      const auto high = static_cast<unsigned char>(wav[45 + 2 * unbroken]);
      if (static_cast<std::int16_t>(low | (high << 8)) != pattern(unbroken)) break;
      ++unbroken;
    }
    // The pacer makes each block before it waits for its time: one block
    // made when the stream stopped was never delivered.
    const std::uint64_t delivered_at_most = generated->load();
    // One block of 2048 is allowed for. With 480,000 samples in the file, 482,048 made means none
    // lost and 484,096 means 2,048 lost. The comparison comes first because the unsigned
    // subtraction would wrap below zero.
    const std::uint64_t lost = delivered_at_most > frames + 2048 ? delivered_at_most - frames - 2048 : 0;
    if (finished_early || stopped->stopReason != lc::stop_reason::none) ++ended_early;
    lost_in_all += lost + (frames - unbroken);
    std::lock_guard lock(figures.mutex);
    double worst_pass = 0;
    for (const auto& pass : figures.passes) worst_pass = std::max(worst_pass, ms(pass.total));
    std::printf("busy disk run %d: %.1f s of audio, stop reason %d%s; flood of 4 GB %s%.1f s\n", run,
                static_cast<double>(frames) / kRate, static_cast<int>(stopped->stopReason),
                finished_early ? " (ended by itself)" : "", flood_seconds < 0 ? "still running after " : "took ",
                flood_seconds < 0 ? std::chrono::duration<double>(Clock::now() - flood_began).count() : flood_seconds);
    std::printf("  samples: %llu in the file, unbroken for %llu, lost %llu\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(unbroken), static_cast<unsigned long long>(lost));
    std::printf("  longest stretch away from the channel %.3f ms; channel high-water %zu of 32\n",
                ms(figures.end.longestAwayFromChannel), figures.end.ringHighWater);
    // Samples take 2 bytes, so a backlog of 524,288 samples prints as 1.00 MiB and 10.9 s.
    std::printf("  backlog high-water %zu samples (%.2f MiB, %.1f s) of %zu (%.2f MiB)\n",
                figures.end.backlogHighWaterSamples,
                static_cast<double>(figures.end.backlogHighWaterSamples * 2) / 1048576.0,
                static_cast<double>(figures.end.backlogHighWaterSamples) / kRate, figures.end.backlogCapacitySamples,
                static_cast<double>(figures.end.backlogCapacitySamples * 2) / 1048576.0);
    std::printf("  worst housekeeping pass %.1f ms over %zu passes\n", worst_pass, figures.passes.size());
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("busy disk: %d of %d recordings ended early, %llu samples lost; peak RSS %ld KiB\n", ended_early, runs,
              static_cast<unsigned long long>(lost_in_all), usage.ru_maxrss);
  return 0;
}

int run_kill(int seconds) {
  Recorder recorder;
  const auto began = Clock::now();
  // The fork comes before the writer starts, since a fork carries over only the calling thread.
  // Both processes know the same folder, and the child leaves by _exit or SIGKILL, so its copy of
  // the Recorder never runs its destructor on it.
  const pid_t child = ::fork();
  if (child == 0) {
    Figures figures;
    auto writer = lc::start_audio_writer(*recorder.store, recorder.record, std::nullopt, std::nullopt, std::nullopt,
                                         options(figures, fake_layer()));
    if (!writer) ::_exit(1);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Killed at a point that is not a housekeeping boundary.
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 1300));
  const double alive = std::chrono::duration<double>(Clock::now() - began).count();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The length is what the child had written by the time it died. Data it had written but not yet
  // flushed counts too, because the page cache outlives a killed process.
  const std::uint64_t length = std::filesystem::file_size(recorder.audio());
  const std::string head = lumivare::capture::testing::read_prefix(recorder.audio(), 44);
  // Bytes 40 to 43 of the header hold the size of the audio data in bytes, and halving it gives
  // samples. It can lag behind the real length, so both are printed.
  const std::uint64_t declared = lumivare::capture::testing::u32_at(head, 40) / 2;
  const std::uint64_t on_disk = (length - 44) / 2;
  std::printf("kill: SIGKILL after %.2f s of a %u Hz recording\n", alive, kRate);
  std::printf("  samples in the file %llu (%.3f s); the header declares %llu (%.3f s) until repaired\n",
              static_cast<unsigned long long>(on_disk), static_cast<double>(on_disk) / kRate,
              static_cast<unsigned long long>(declared), static_cast<double>(declared) / kRate);
  // Alive for 61.30 s with 2,928,000 samples in the file, which are 61.00 s, gives a loss of at
  // most 0.300 s.
  std::printf("  lost at most %.3f s (time alive minus the audio in the file, start-up included)\n",
              alive - static_cast<double>(on_disk) / kRate);
  // Runs after the length and the header have been read, so those figures describe the file as the
  // kill left it.
  auto repaired = lc::repair_wav_header(recorder.audio(), kRate);
  std::printf("  repair_wav_header: %s, %llu frames\n", repaired ? "ok" : "failed",
              static_cast<unsigned long long>(repaired ? repaired->frames : 0));
  return 0;
}

}  // namespace

// An exit code of 0 means the figures were printed, even if a recording fell behind or lost
// samples. Failures to start or stop give 1, and an unknown mode gives 2.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "fake";
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 600;
  if (mode == "fake" || mode == "alsa") return run_recording(mode, seconds);
  if (mode == "stall") return run_stall(seconds);
  if (mode == "kill") return run_kill(seconds);
  if (mode == "busy-disk") return run_busy_disk(seconds, argc > 3 ? std::atoi(argv[3]) : 3);
  std::fprintf(stderr, "usage: %s fake|alsa|stall|kill|busy-disk [seconds] [runs]\n", argv[0]);
  return 2;
}
