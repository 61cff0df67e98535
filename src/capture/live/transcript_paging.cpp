/*
 * Answers the capture_transcript command with one page of a recording's stored segments and its
 * live status. The arguments are read first, then the store is locked for the signed-in owner and
 * the manifest looked up; a recording not marked for a live transcript gets a fixed reply.
 * Otherwise a second blocking step loads the preview and cuts the page from it. Passing the
 * returned cursor back as `afterSequence` gives the next page.
 */
#include "capture/live/transcript_paging.hpp"

#include <algorithm>
#include <string>

#include "base/pass_on.hpp"
#include "capture/commands/capture_frame.hpp"
#include "capture/live/transcript_store.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;

runtime::Task<Result<json>> capture_transcript(std::shared_ptr<AppState> state,
                                               std::shared_ptr<LiveTranscriptState> live, std::string id,
                                               std::uint64_t after) {
  // Any signed-in role may read a transcript.
  auto locked = co_await lock_capture_store_for_owner(*state, RoleCheck::any_role);
  if (!locked) co_return pass_on(locked);
  const CaptureOwner owner = locked->owner;
  // `account_lock` goes back as soon as the lookup is done.
  CaptureBody<CaptureManifest> lookup = [store = locked->store, owner, id] {
    return get_capture_with_live_status(*store, owner, id);
  };
  auto record = co_await run_capture_body(std::move(locked->account), std::move(lookup));
  if (!record) co_return pass_on(record);
  if (!record->liveRequested) co_return not_live_transcript_reply(id);
  CaptureBody<json> page = [store = locked->store, live, owner, id, after] {
    return read_transcript_blocking(*store, owner, id, after, *live);
  };
  // The turn is empty, so reading the page does not hold up work that needs `account_lock`.
  co_return co_await run_capture_body(AccountTurn(), std::move(page));
}

runtime::Task<CommandReply> run_transcript(CommandContext& context, std::shared_ptr<LiveTranscriptState> live) {
  auto id = context.args.text("id");
  if (!id) co_return pass_on(id);
  auto after = context.args.optional_u64("afterSequence");
  if (!after) co_return pass_on(after);
  // Without `afterSequence` the cursor is 0, which lies before the first sequence, 1.
  co_return to_reply(co_await capture_transcript(context.state, std::move(live), std::move(*id), after->value_or(0)));
}

}  // namespace

json not_live_transcript_reply(std::string_view id) {
  return {{"captureId", id},           {"cursor", 0},          {"hasMore", false}, {"partial", ""}, {"revision", 0},
          {"segments", json::array()}, {"state", kLiveStopped}};
}

Result<json> read_transcript_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                      std::uint64_t after, LiveTranscriptState& state) {
  auto path = ensure_live_transcript_file(store, owner, id);
  if (!path) return pass_on(path);
  auto shared = find_live_status(state, owner, id);
  if (!shared) return pass_on(shared);
  // Held until the reply is built, so segments, partial text, state and revision belong to the
  // same moment.
  auto locked = (*shared)->lock_or_error();
  if (!locked) return pass_on(locked);
  LiveStatus& status = locked->get();
  if (auto loaded = load_live_preview(status, *path); !loaded) return pass_on(loaded);
  // A reply for a live recording never carries revision 0.
  if (status.revision == 0) status.revision = state.next_revision();

  const std::vector<Segment>& stored = status.preview.segments;
  // Sequences run 1, 2, 3, ... in order, so the first one after `after` is found by its position.
  const auto first = std::upper_bound(stored.begin(), stored.end(), after,
                                      [](std::uint64_t value, const Segment& s) { return value < s.sequence; });
  json segments = json::array();
  for (auto it = first; it != stored.end() && segments.size() < kTranscriptPageSize; ++it) {
    segments.push_back(serialize_segment(*it));
  }
  // With 250 segments stored, after 0 gives 1 to 100, cursor 100 and more to come; after 200 gives
  // 201 to 250, cursor 250 and no more. After 300 gives an empty page with the cursor drawn back
  // to 250, so segment 251 is not skipped later. With nothing stored the cursor is 0, whatever was
  // asked.
  std::uint64_t cursor = 0;
  if (!segments.empty()) {
    cursor = segments.back()["sequence"].get<std::uint64_t>();
  } else if (!stored.empty()) {
    cursor = std::min(after, stored.back().sequence);
  }
  const bool has_more = !stored.empty() && stored.back().sequence > cursor;
  return json{{"captureId", id},
              {"cursor", cursor},
              {"hasMore", has_more},
              {"partial", status.partial_text},
              {"reason", status.reason ? json(*status.reason) : json(nullptr)},
              {"revision", status.revision},
              {"segments", std::move(segments)},
              {"state", status.state}};
}

void register_transcript_command(CommandRegistry& registry, const std::shared_ptr<LiveTranscriptState>& live) {
  registry.bind<CommandId::capture_transcript>(&run_transcript, live);
}

}  // namespace lumivare::capture
