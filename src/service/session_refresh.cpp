// Renewing the session's tokens. The service may rotate the refresh token
// with every refresh, so a refresh whose request has gone out must not be
// dropped halfway: the reply carries the only refresh token still valid.
// The request therefore runs in a task of its own (a "flight"), and only
// the wait for it belongs to the caller. When the caller goes (a paused
// upload, a time limit), a task of its own applies the reply once it has
// the session lock, provided the slot still holds the session it renewed.
// When that ends the session (the service refused the refresh, or the
// keyring would not keep the new one), nobody is left to notice: the task
// ends it as every lost session is ended, its work settled and the web
// interface told.

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "runtime/channel.hpp"
#include "service/api_sender.hpp"
#include "service/keyring.hpp"
#include "service/service_error.hpp"
#include "service/session_access.hpp"

namespace lumivare::service {

// One refresh request on its way, shared by the task that sends it, the
// slot (so that a later refresh of the same tokens joins it) and whoever
// waits for it. Its reply is applied once, by whoever claims it while
// holding `session_lock` alone.
struct RefreshFlight {
  // The session the request renews, and the refresh token it spent.
  SessionIdentity identity;
  SecretBuffer refresh_token;
  // What applying the reply needs when no caller is left to do it.
  std::shared_ptr<SessionState> session_state;
  std::shared_ptr<HttpClient> client;
  AppConfig config;
  KeyringLimits keyring;

  std::mutex mutex;  // guards the three below; a leaf lock
  std::optional<Result<ApiReply>> reply;
  bool claimed = false;
  // Callers waiting for the reply; when the last one goes before claiming
  // it, the reply is applied by a task of its own.
  std::size_t waiting = 0;

  // Closed once the reply is in: closing wakes every waiter at once.
  runtime::BoundedChannel<char> arrived{1};
};

namespace {

constexpr std::string_view kRefreshPath = "/api/auth/desktop/refresh";
constexpr auto kAbandonedSessionLogoutLimit = std::chrono::seconds(10);

// Whether `session` is still the one `flight` renews: the same identity,
// not refreshed by anybody else, not signed out or replaced.
bool renews(const std::optional<Session>& session, const RefreshFlight& flight) {
  return session && session_identity(*session) == flight.identity && session->refreshToken == flight.refresh_token;
}

bool is_claimed(RefreshFlight& flight) {
  std::lock_guard lock(flight.mutex);
  return flight.claimed;
}

// The reply, for the one that applies it; nothing when it is not in yet or
// was taken already.
std::optional<Result<ApiReply>> claim(RefreshFlight& flight) {
  std::lock_guard lock(flight.mutex);
  if (flight.claimed || !flight.reply) return std::nullopt;
  flight.claimed = true;
  return std::exchange(flight.reply, std::nullopt);
}

// A session the service issued that is not kept here is ended there, as far
// as the service answers in time.
runtime::Task<void> end_unkept_session(HttpClient& client, const AppConfig& config, Session session) {
  (void)co_await poll_timed_api_request(timed_api_request(
      kAbandonedSessionLogoutLimit, send_api_request(client, config, "POST", std::string(kLogoutApiPath),
                                                     nlohmann::json::object(), session.accessToken.view())));
  wipe_session(std::move(session));
}

// What the refresh reply means for the slot; the caller holds the lock alone.
runtime::Task<Result<void>> apply_refresh_reply(SessionChangeGuard& guard, Result<ApiReply> reply, HttpClient& client,
                                                const AppConfig& config, KeyringLimits keyring) {
  if (!reply) co_return pass_on(reply);

  if (reply->status == 401 || reply->status == 403) {
    if (auto deleted = co_await delete_stored_session(config, keyring); !deleted) {
      co_return pass_on(deleted);
    }
    guard->session.reset();
    co_return std::unexpected(map_service_error(reply->status, reply->body));
  }
  if (reply->status >= 400) co_return std::unexpected(map_service_error(reply->status, reply->body));

  auto renewed = parse_session(reply->body);
  wipe_json_strings(reply->body);
  if (!renewed) co_return fail(lumivare::errors::invalid_auth_response_refresh);

  if (auto stored = co_await store_session(config, *renewed, keyring); !stored) {
    // A session that cannot be kept in the keyring is not kept at all.
    co_await end_unkept_session(client, config, std::move(*renewed));
    guard->session.reset();
    co_return pass_on(stored);
  }
  guard->session = std::move(*renewed);
  co_return Result<void>();
}

// Applies a reply that nobody claimed, once the lock is free: its caller
// has gone. A session signed out or replaced meanwhile is not brought back.
runtime::Task<void> settle_unclaimed(SessionChangeGuard guard, std::shared_ptr<RefreshFlight> flight,
                                     HttpClient& client, const AppConfig& config) {
  if (guard->refresh_flight == flight) guard->refresh_flight.reset();
  auto reply = claim(*flight);
  if (!reply) co_return;
  if (renews(guard->session, *flight)) {
    (void)co_await apply_refresh_reply(guard, std::move(*reply), client, config, flight->keyring);
    const bool ended = !guard->session.has_value();
    // Ending the session takes account_lock, which is never asked for
    // while session_lock is held.
    guard.unlock();
    if (ended) co_await flight->session_state->end_lost_session();
    co_return;
  }
  guard.unlock();
  if (!*reply || (*reply)->status >= 400) co_return;
  auto renewed = parse_session((*reply)->body);
  wipe_json_strings((*reply)->body);
  if (renewed) co_await end_unkept_session(client, config, std::move(*renewed));
}

// Applies the reply of a flight that every caller has left, once the lock
// is free.
runtime::Task<void> settle_abandoned(std::shared_ptr<RefreshFlight> flight) {
  auto guard = co_await flight->session_state->lock();
  co_await settle_unclaimed(std::move(guard), flight, *flight->client, flight->config);
}

void spawn_settle(std::shared_ptr<RefreshFlight> flight) noexcept {
  try {
    runtime::spawn(settle_abandoned(std::move(flight)));
  } catch (...) {
    // Without memory for the task the reply is lost, as the request would be.
  }
}

// The flight's own task: the request, then the reply for its waiters, or
// applied at once when none is left.
runtime::Task<void> fly(std::shared_ptr<RefreshFlight> flight, nlohmann::json body) {
  // The sender wipes the strings of the body it was given.
  auto reply = co_await send_api_request(*flight->client, flight->config, "POST", std::string(kRefreshPath),
                                         std::move(body), std::nullopt);
  bool abandoned = false;
  {
    std::lock_guard lock(flight->mutex);
    flight->reply.emplace(std::move(reply));
    abandoned = flight->waiting == 0;
  }
  flight->arrived.close();
  if (abandoned) co_await settle_abandoned(std::move(flight));
}

std::shared_ptr<RefreshFlight> start_flight(AppState& state, const Session& session, KeyringLimits keyring) {
  auto flight = std::make_shared<RefreshFlight>();
  flight->keyring = keyring;
  flight->identity = session_identity(session);
  flight->refresh_token = session.refreshToken.clone();
  flight->session_state = state.session;
  flight->client = state.http_client;
  flight->config = state.config;
  // Members in sorted order, as any object built member by member.
  nlohmann::json body = nlohmann::json::object();
  body["accountId"] = session.accountId;
  body["deviceId"] = session.deviceId;
  body["refreshToken"] = std::string(session.refreshToken.view());
  runtime::spawn(fly(flight, std::move(body)));
  return flight;
}

// One caller's wait for a flight. A caller that goes without claiming the
// reply (cancelled through Asio) leaves it here; the last one to leave an
// arrived reply has it applied by a task of its own.
class FlightWait {
 public:
  explicit FlightWait(std::shared_ptr<RefreshFlight> flight) : flight_(std::move(flight)) {
    std::lock_guard lock(flight_->mutex);
    ++flight_->waiting;
  }
  FlightWait(const FlightWait&) = delete;
  FlightWait& operator=(const FlightWait&) = delete;
  ~FlightWait() {
    bool settle = false;
    {
      std::lock_guard lock(flight_->mutex);
      --flight_->waiting;
      settle = flight_->waiting == 0 && flight_->reply && !flight_->claimed;
    }
    if (settle) spawn_settle(flight_);
  }

 private:
  std::shared_ptr<RefreshFlight> flight_;
};

}  // namespace

runtime::Task<Result<void>> refresh_session(AppState& state, SessionChangeGuard& guard, KeyringLimits keyring) {
  if (!guard->session) co_return fail(lumivare::errors::signed_out);
  if (!state.http_client) co_return fail(lumivare::errors::native_state_unavailable);

  // A flight for these very tokens whose caller went is joined: sending
  // again would spend a refresh token the service has already replaced.
  std::shared_ptr<RefreshFlight> flight = guard->refresh_flight;
  if (!flight || !renews(guard->session, *flight) || is_claimed(*flight)) {
    flight = start_flight(state, *guard->session, keyring);
    guard->refresh_flight = flight;
  }
  std::optional<Result<ApiReply>> reply;
  {
    // Only this wait is given up when the caller goes; the flight goes on.
    const FlightWait wait(flight);
    (void)co_await flight->arrived.receive();
    if (guard->refresh_flight == flight) guard->refresh_flight.reset();
    // Only holders of the lock alone claim, and this one held it throughout.
    reply = claim(*flight);
  }
  if (!reply) co_return fail(lumivare::errors::native_state_unavailable);
  co_return co_await apply_refresh_reply(guard, std::move(*reply), *flight->client, flight->config, keyring);
}

}  // namespace lumivare::service
