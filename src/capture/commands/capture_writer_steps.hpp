#pragma once
// The steps that capture_start and capture_resume share around a writer
// that has just started: the free-space check before it, and giving up on
// it when the record could not take it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/audio/audio_writer.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// A new or resumed recording needs 250 MiB free.
inline constexpr std::uint64_t kMinFreeBytesToRecord = 262'144'000;

// At least 250 MiB free where the captures folder is (the writer options'
// free-space query, else the file system's): `low_space` when less, a
// failed query capture_storage_unavailable.
Result<void> check_free_space_to_record(const CaptureStore& store, const AudioWriterOptions& options,
                                        const ErrorText& low_space);

// A writer whose record could not be updated: it is stopped (not while any
// records lock is held), its final counters applied, and the record marked
// "interrupted" with `message`, so nothing is left "recording" without a
// writer. The caller holds the operation lock.
void abandon_started_writer(CaptureStore& store, CaptureManifest record, WriterHandle writer, std::string_view message);

// Puts the running writer into the slot; when the slot's lock is poisoned
// the writer is abandoned as above and capture_storage_unavailable answered.
Result<void> install_active_writer(CaptureStore& store, const CaptureManifest& record, const CaptureOwner& owner,
                                   WriterHandle writer);

}  // namespace lumivare::capture
