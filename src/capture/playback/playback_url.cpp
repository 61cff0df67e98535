/*
 * Turns a recording id into a URL that the local playback server will answer. The caller's owner
 * and session are settled first without the account lock, then both are compared again under it,
 * and that lock stays held while the audio is resolved and the grant stored. The URL is built
 * last, from the server's port and a fresh random token, so every failure before it returns an
 * error and no URL.
 */
#include "capture/playback/playback_url.hpp"

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/audio/playback_audio.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "core/app_state.hpp"
#include "core/dispatcher.hpp"

namespace lumivare::capture {
namespace {

constexpr ErrorText kPlaybackUnavailable{"playback_unavailable",
                                         "Audio playback is unavailable. Export the recording to listen to it."};

runtime::Task<CommandReply> run_capture_playback_url(CommandContext& context, std::shared_ptr<PlaybackState> playback) {
  auto id = context.args.text("id");
  if (!id) co_return pass_on(id);
  auto url = co_await capture_playback_url(*context.state, *playback, std::move(*id));
  if (!url) co_return std::unexpected(Rejection(std::move(url.error())));
  co_return ReplyValue(nlohmann::json(std::move(*url)));
}

}  // namespace

runtime::Task<Result<std::string>> capture_playback_url(AppState& state, PlaybackState& playback, std::string id,
                                                        PlaybackClock clock) {
  auto owner = co_await resolve_capture_owner(state, RoleCheck::any_role);
  if (!owner) co_return pass_on(owner);
  // Before account_lock: require_session settles a lost session, which takes
  // that lock itself.
  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);

  auto account = co_await lock_auth_mutex(state);
  // The coroutine may have been suspended since the owner was resolved, so a change of account in
  // between shows up here.
  if (auto same = verify_capture_owner_unchanged(state, *owner, RoleCheck::any_role); !same) {
    co_return pass_on(same);
  }
  auto current = check_playback_session(state);
  if (!current) co_return pass_on(current);
  // No current session counts the same as a different one: both refuse the request.
  if (!*current || **current != *identity) co_return fail(errors::session_changed_playback);

  // Settling a finished writer may digest a large file: not on a worker.
  const std::shared_ptr<CaptureStore> store = state.captures;
  // The closure owns copies of the store pointer, owner and id because it runs on another thread;
  // id is needed again for the grant.
  auto resolve = [store, owner = *owner, id]() { return resolve_playback_audio(*store, owner, id); };
  auto audio = co_await runtime::run_blocking(std::move(resolve));
  if (!audio) co_return pass_on(audio);

  // Port 0 means nothing is listening, so this returns before a grant exists that no request could
  // use.
  const std::uint16_t port = playback.port();
  if (port == 0) co_return fail(kPlaybackUnavailable);
  auto token = uuid_v4();
  if (!token) co_return fail(errors::native_state_unavailable);
  auto handed_out = playback.hand_out_grant(*token, id, *owner, identity->sessionId, clock);
  if (!handed_out) co_return pass_on(handed_out);
  co_return fmt::format("http://127.0.0.1:{}/{}", port, *token);
}

void register_playback_commands(CommandRegistry& registry, const std::shared_ptr<PlaybackState>& playback) {
  registry.bind<CommandId::capture_playback_url>(&run_capture_playback_url, playback);
}

}  // namespace lumivare::capture
