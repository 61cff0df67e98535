/*
 * Takes one stored recording through the service's multipart protocol, with the stored record as
 * the only memory between passes. run_multipart_upload drives it: it hashes the media, obtains or
 * reuses a plan, sends the parts that the record does not list and then asks for completion. Each
 * outcome is saved through apply_change before the next step depends on it, and the record is
 * loaded again for each part. The shared progress entry runs beside this: part attempts and the
 * HTTP client's thread write it, and its change count decides whose figure counts.
 */
#include "capture/upload/multipart_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/form_encoding.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/saturating.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/upload/upload_errors.hpp"
#include "capture/upload/upload_plan.hpp"
#include "capture/upload/upload_timings.hpp"
#include "core/app_state.hpp"
#include "runtime/time.hpp"
#include "service/file_body_source.hpp"
#include "service/http_request.hpp"
#include "service/streamed_sender.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

std::unexpected<CommandError> media_changed() { return fail(upload_errors::capture_media_changed); }

void set_stage(UploadProgress& progress, UploadStage stage) noexcept {
  progress.stage.store(static_cast<std::uint8_t>(stage));
}

// Answers the record that the store returns after the change, so callers go on with that one
// instead of their earlier copy. The context is held by reference across the suspension and must
// outlive the task.
runtime::Task<Result<CaptureManifest>> apply_change(const TransferContext& context, CaptureChange change) {
  co_return co_await update_owned_capture_async(context.state->captures, context.owner, context.id, std::move(change));
}

// Adapts an edit that cannot fail to the change type, which reports a result. Only a function
// pointer is captured, so the change depends on no caller's lifetime.
CaptureChange change_of(void (*plain)(CaptureManifest&)) {
  return [plain](CaptureManifest& copy) -> Result<void> {
    plain(copy);
    return {};
  };
}

// The hash loop of the media check, on the blocking pool.
Result<void> hash_matches(const std::filesystem::path& path, const CaptureAsset& asset,
                          const runtime::CancellationToken& token) {
  std::uint64_t size = 0;
  auto file = open_regular_file(path, O_RDONLY, size);
  // The sizes are compared first because that costs no reading. An empty file counts as changed
  // even if the asset's size is 0 too, and so does a file that cannot be opened.
  if (!file || size == 0 || size != asset.sizeBytes) return media_changed();
  std::vector<char> buffer(kUploadChunkBytes, 0);
  Sha256 digest;
  for (;;) {
    if (auto open = upload_pause_error(token); !open) return pass_on(open);
    const ssize_t got = ::read(file->get(), buffer.data(), buffer.size());
    // An interrupted read delivered nothing, so the digest is untouched and the round is repeated,
    // with the token tested again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return media_changed();
    // The loop runs to the end of the file and not to the asset's size, so bytes appended after
    // the size check still change the digest.
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  if (digest.finish_hex() != asset.sha256) return media_changed();
  return {};
}

// Where one part lies in the media file. Numbers start at 1, and part_range keeps offset + length
// within total. `confirmed` is what the record already counted as sent before this part, the base
// of the progress figure.
struct PartRange {
  std::uint32_t number = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t confirmed = 0;
  std::uint64_t total = 0;
};

Result<std::string> confirmed_etag(const json& body, std::uint32_t number) {
  if (!body.is_object()) return upload_errors::upload_invalid();
  const auto part = body.find("partNumber");
  if (part == body.end() || !part->is_number_unsigned() || part->get<std::uint64_t>() != number)
    return upload_errors::upload_invalid();
  const std::string* etag = json_string_at(body, "etag");
  if (etag == nullptr) return upload_errors::upload_invalid();
  const std::string_view trimmed = trim_unicode_whitespace(*etag);
  if (trimmed.empty() || trimmed.size() > kMaxEtagBytes) return upload_errors::upload_invalid();
  return std::string(trimmed);
}

// The body of one attempt: the media file opened afresh (it must still be
// a regular file of the whole recording's length), the progress figure
// taken over from the confirmed bytes, and the part streamed from its
// offset.
Result<service::StreamedBody> open_part_body(const TransferContext& context, const UploadMedia& media,
                                             const PartRange& range) {
  std::uint64_t size = 0;
  auto file = open_regular_file(media.path, O_RDONLY, size);
  if (!file || size != range.total) return media_changed();

  // Raising the count takes the figure away from an earlier attempt, whose late reports still
  // carry the old number. The figure falls back to the confirmed bytes because a repeated attempt
  // sends its part from the start again.
  std::uint64_t change = 0;
  if (auto counters = context.progress->counters.lock()) {
    (**counters).changeCount += 1;
    (**counters).bytesSent = range.confirmed;
    change = (**counters).changeCount;
  }
  set_stage(*context.progress, UploadStage::sending);

  const PartProgress part_progress{context.progress, range.confirmed, change};
  service::FileBodySource::Streamed streamed = [part_progress](std::uint64_t bytes) noexcept {
    report_part_progress(part_progress, bytes);
  };
  return service::StreamedBody{
      std::make_shared<service::FileBodySource>(std::move(*file), range.offset, range.length, kUploadChunkBytes,
                                                context.token, std::move(streamed),
                                                // The media check has just read the whole file, so its
                                                // pages are in memory and read in place without a copy.
                                                service::FileBodyReads::in_place_when_cached),
      range.length, kUploadHandOverBytes};
}

// Sends one part and returns success only after its etag is saved in the record. The context,
// media and plan are used by reference throughout, so the caller must keep them until the task
// ends.
runtime::Task<Result<void>> send_upload_part(const TransferContext& context, const UploadMedia& media,
                                             const CaptureUpload& plan, const PartRange& range) {
  AppState& state = *context.state;
  const UploadTimings& timings = context.timings;
  std::string query;
  append_form_parameter(query, "uploadId", plan.uploadId);
  append_form_parameter(query, "partNumber", std::to_string(range.number));

  service::StreamedRequest request;
  request.path = plan.uploadUrl + "?" + query;
  request.content_type = media.asset.contentType;
  request.time_limit = timings.part_time_limit;
  // A body can be read only once, so the sender gets a way to open one instead of a body. The
  // range is copied; the context and media are references, which hold because this coroutine
  // awaits the send.
  request.open_body = [&context, &media, range] { return open_part_body(context, media, range); };
  service::StreamedSendRules rules(upload_errors::capture_upload_paused);
  rules.sends = kPartAttempts;
  rules.session_changed = errors::session_changed_upload;
  rules.cancel = context.token;
  rules.retryable = [](const CommandError& failure) { return is_retryable_upload_error(failure); };
  // The wait doubles: the base for next = 1, twice the base for 2, four times for 3. `next` must
  // be at least 1, or the shift count would be negative.
  rules.wait_before = [timings](int next) { return upload_wait(timings, timings.part_retry_base * (1 << (next - 1))); };

  auto reply = co_await service::send_authorized_stream(state, context.identity, std::move(request), std::move(rules));
  if (!reply) co_return pass_on(reply);
  auto etag = confirmed_etag(reply->body, range.number);
  if (!etag) co_return pass_on(etag);
  // The token itself is not used. Asking for it after the transfer keeps the part from being
  // recorded when the session no longer answers for this identity.
  auto still = co_await service::current_token_for_identity(state, context.identity);
  if (!still) co_return pass_on(still);
  CaptureChange confirm = [plan, number = range.number, etag = std::move(*etag)](CaptureManifest& copy) {
    return record_confirmed_part(copy, plan, number, etag);
  };
  auto saved = co_await apply_change(context, std::move(confirm));
  if (!saved) co_return pass_on(saved);
  co_return Result<void>();
}

// The part range of `number` in the reloaded record; capture_upload_invalid
// when it cannot be.
Result<PartRange> part_range(const CaptureManifest& record, const CaptureUpload& plan, std::uint32_t number) {
  PartRange range;
  range.number = number;
  range.total = capture_upload_total_bytes(record);
  range.confirmed = capture_upload_sent_bytes(record);
  if (!effective_capture_asset(record)) return upload_errors::upload_invalid();
  // `number` must be at least 1; 0 would wrap round to the largest 32-bit value.
  const std::uint64_t index = number - 1;
  // Tests by division whether the product below would overflow. A part size of 0 skips the
  // division and is turned down further on, where the length comes out as 0.
  if (plan.partSizeBytes != 0 && index > std::numeric_limits<std::uint64_t>::max() / plan.partSizeBytes) {
    return upload_errors::upload_invalid();
  }
  range.offset = index * plan.partSizeBytes;
  if (range.offset > range.total) return upload_errors::upload_invalid();
  // The last part may be shorter. With 5,000,000-byte parts and a total of 12,000,000, part 3
  // starts at 10,000,000 and gets 2,000,000 bytes; part 4 would start at 15,000,000 and has
  // already failed above. With a total of 10,000,000, part 3 starts exactly at the end and fails
  // for its zero length.
  range.length = std::min(plan.partSizeBytes, range.total - range.offset);
  if (range.length == 0) return upload_errors::upload_invalid();
  return range;
}

// Searches the whole list, so the confirmed parts need be neither in order nor without gaps.
bool lists_part(const CaptureUpload& plan, std::uint32_t number) {
  for (const CapturePart& part : plan.parts) {
    if (part.partNumber == number) return true;
  }
  return false;
}

}  // namespace

// The raised change count also shuts out part bodies that still report, so they cannot pull the
// figure back from `bytes`.
void set_upload_progress(UploadProgress& progress, std::uint64_t bytes) {
  if (auto counters = progress.counters.lock()) {
    (**counters).changeCount += 1;
    (**counters).bytesSent = bytes;
  }
  set_stage(progress, UploadStage::confirming);
}

// `streamed` is the attempt's running count, not an increment: 10,000,000 confirmed and 524,288
// streamed set the figure to 10,524,288. The count is compared under the same lock as the write,
// so a newer attempt cannot slip in between.
void report_part_progress(const PartProgress& progress, std::uint64_t streamed) noexcept {
  if (!progress.entry) return;
  if (auto counters = progress.entry->counters.lock(); counters && (**counters).changeCount == progress.change) {
    (**counters).bytesSent = saturating_add(progress.confirmed, streamed);
  }
}

runtime::Task<Result<UploadMedia>> verify_upload_media(std::shared_ptr<CaptureStore> store, const CaptureOwner& owner,
                                                       const std::string& id, runtime::CancellationToken token) {
  // The closure owns copies of the owner and id, so the work on the pool does not lean on the
  // caller's references.
  CaptureBody<UploadMedia> body = [store, owner, id, token]() -> Result<UploadMedia> {
    auto media = choose_upload_media(*store, owner, id);
    if (!media) return pass_on(media);
    if (auto same = hash_matches(media->path, media->asset, token); !same) {
      return pass_on(same);
    }
    return media;
  };
  AccountTurn no_turn;
  co_return co_await run_capture_body(std::move(no_turn), std::move(body));
}

runtime::Task<Result<void>> run_multipart_upload(const TransferContext& context) {
  AppState& state = *context.state;
  const auto store = state.captures;
  auto record = co_await load_capture_async(store, context.owner, context.id);
  if (!record) co_return pass_on(record);
  // A repeated call for a completed recording ends here, before the record is changed or a request
  // is made.
  if (record->upload && record->upload->completed) co_return Result<void>();
  record = co_await apply_change(context, change_of(&mark_uploading));
  if (!record) co_return pass_on(record);
  if (auto fields = check_start_fields(*record); !fields) co_return pass_on(fields);

  auto media = co_await verify_upload_media(store, context.owner, context.id, context.token);
  if (!media) co_return pass_on(media);

  if (!record->upload) {
    if (auto open = upload_pause_error(context.token); !open) co_return pass_on(open);
    // Saved before the request goes out, so the record shows the attempt even if the process ends
    // before a plan is attached.
    CaptureChange admit = [](CaptureManifest& copy) { return mark_admission_attempted(copy); };
    record = co_await apply_change(context, std::move(admit));
    if (!record) co_return pass_on(record);
    auto body = build_upload_start_body(*record);
    if (!body) co_return pass_on(body);
    auto reply = co_await call_api_unless_paused(state, context.identity, context.token, "POST", "/api/uploads/start",
                                                 std::move(*body));
    if (!reply) co_return pass_on(reply);
    auto plan = plan_from_start_reply(*reply);
    if (!plan) co_return pass_on(plan);
    // Checked before it is attached, so a plan that does not fit the recording's size is not
    // stored.
    if (auto valid = validate_upload_plan(*plan, capture_upload_total_bytes(*record)); !valid) {
      co_return pass_on(valid);
    }
    CaptureChange attach = [plan = std::move(*plan)](CaptureManifest& copy) { return attach_upload_plan(copy, plan); };
    record = co_await apply_change(context, std::move(attach));
    if (!record) co_return pass_on(record);
  }

  if (!record->upload) co_return upload_errors::upload_invalid();
  // Also covers a plan stored by an earlier pass, which skipped the block above.
  if (auto valid = validate_upload_plan(*record->upload, capture_upload_total_bytes(*record)); !valid) {
    co_return pass_on(valid);
  }
  record = co_await apply_change(context, change_of(&mark_uploading));
  if (!record) co_return pass_on(record);
  if (!record->upload) co_return upload_errors::upload_invalid();
  // Kept as the fixed reference for the rest of the pass. Each reload is compared with it, so
  // parts of two different plans are never mixed.
  const CaptureUpload plan = *record->upload;

  for (std::uint32_t number = 1; number <= plan.partCount; ++number) {
    if (auto open = upload_pause_error(context.token); !open) co_return pass_on(open);
    // Loaded afresh each round because the previous part's confirmation changed the record, and
    // the next range takes its confirmed bytes from it.
    auto current = co_await load_capture_async(store, context.owner, context.id);
    if (!current) co_return pass_on(current);
    if (!current->upload || !same_upload_plan(*current->upload, plan)) co_return upload_errors::upload_invalid();
    if (auto valid = validate_upload_plan(*current->upload, capture_upload_total_bytes(*current)); !valid) {
      co_return pass_on(valid);
    }
    // With parts 1 and 3 of 4 listed, only 2 and 4 are sent.
    if (lists_part(*current->upload, number)) continue;
    auto range = part_range(*current, *current->upload, number);
    if (!range) co_return pass_on(range);
    if (auto sent = co_await send_upload_part(context, *media, plan, *range); !sent) {
      co_return pass_on(sent);
    }
  }

  // The completion body is built from this reload, because `plan` was copied before the parts of
  // this pass were confirmed.
  auto closing = co_await load_capture_async(store, context.owner, context.id);
  if (!closing) co_return pass_on(closing);
  if (!closing->upload || !same_upload_plan(*closing->upload, plan)) co_return upload_errors::upload_invalid();
  const std::uint64_t total = capture_upload_total_bytes(*closing);
  set_upload_progress(*context.progress, total);
  auto complete_body = build_upload_complete_body(*closing->upload, total, closing->durationMs);
  if (!complete_body) co_return pass_on(complete_body);
  auto completed = co_await call_api_unless_paused(state, context.identity, context.token, "POST",
                                                   "/api/uploads/complete", std::move(*complete_body));
  if (!completed) co_return pass_on(completed);
  if (auto checked = check_complete_reply(*completed, plan); !checked) {
    co_return pass_on(checked);
  }
  // Saved last. If anything fails before this, the plan stays open, and a later pass skips the
  // listed parts and asks for completion again.
  CaptureChange complete = [plan](CaptureManifest& copy) { return complete_upload_plan(copy, plan); };
  auto done = co_await apply_change(context, std::move(complete));
  if (!done) co_return pass_on(done);
  co_return Result<void>();
}

}  // namespace lumivare::capture
