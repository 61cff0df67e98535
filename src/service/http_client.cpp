// The HTTP client's public side: sending a request, reading its reply, and
// building the client. The libcurl work happens in detail/curl_driver.cpp.

#include "service/http_client.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/detail/curl_transfer.hpp"

namespace lumivare::service {
namespace detail {
namespace {

// Waits until the transfer has headers (or a frame of body), or has ended.
// Cancelling the wait completes it with operation_aborted and leaves the
// transfer to its owner, which abandons it when dropped.
constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

auto wait_for(const std::shared_ptr<Transfer>& transfer, WaitFor what) {
  // Stores the awaiting coroutine in the transfer as its waiter. Whoever takes the waiter out
  // first, under the mutex, resumes it, so a wait completes once, either with its result or with a
  // cancellation.
  return asio::async_initiate<const std::decay_t<decltype(kAwaitTuple)>&, void(error_code)>(
      [transfer, what](auto handler) {
        // Fetched first, because the handler is moved into the waiter further down.
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::optional<Resume> ready;
        {
          std::lock_guard lock(transfer->mutex);
          // Each wait gets its own number: a cancellation meant for wait 1 that arrives once wait
          // 2 is stored finds 2 in wait_id and leaves that waiter alone.
          const std::uint64_t id = ++transfer->wait_id;
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Transfer>(transfer), id](asio::cancellation_type) {
              const auto target = weak.lock();
              if (!target) return;
              std::optional<Resume> cancelled;
              {
                std::lock_guard inner(target->mutex);
                if (!target->waiter || target->wait_id != id) return;
                cancelled = std::move(target->waiter);
                target->waiter.reset();
              }
              // Called outside the lock, since a cancelled send drops its reply, whose abandon
              // locks this mutex again.
              complete(std::move(cancelled), asio::error::operation_aborted);
            });
          }
          transfer->waiter.emplace(make_resume(std::move(handler)));
          transfer->waiting_for = what;
          // The awaited state may have been reached before this wait began, with nothing left to
          // wake it later. Checking under the same lock that stored the waiter lets no change slip
          // in between.
          ready = transfer->take_ready_waiter_locked();
        }
        complete(std::move(ready), {});
      },
      kAwaitTuple);
}

}  // namespace
}  // namespace detail

using detail::ClientCore;
using detail::Transfer;
using detail::WaitFor;

HttpReply::HttpReply(std::shared_ptr<Transfer> transfer) noexcept : transfer_(std::move(transfer)) {}

// Leaves the other reply without a transfer, so its destructor has nothing to abandon.
HttpReply::HttpReply(HttpReply&& other) noexcept : transfer_(std::move(other.transfer_)) {}

HttpReply& HttpReply::operator=(HttpReply&& other) noexcept {
  if (this != &other) {
    // The transfer held so far is given up first; replacing the pointer alone would not tell the
    // core to stop it.
    abandon();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpReply::~HttpReply() { abandon(); }

void HttpReply::abandon() noexcept {
  if (!transfer_) return;
  // Emptying transfer_ makes a repeated call do nothing, while the local pointer keeps the
  // transfer alive for the steps below.
  auto transfer = std::move(transfer_);
  {
    std::lock_guard lock(transfer->mutex);
    if (transfer->finished) return;
  }
  try {
    auto core = transfer->core;
    // Queued on the strand, like the other calls into the core here; the captured pointers keep
    // both objects alive until it runs.
    boost::asio::post(core->strand, [core, transfer] { core->abandon(transfer); });
  } catch (...) {
    // Posting only fails when memory runs out; the transfer then ends at
    // its deadline.
  }
}

std::uint16_t HttpReply::status() const noexcept {
  // The reply must not have been moved from: transfer_ is used unchecked here and in the two
  // getters below.
  std::lock_guard lock(transfer_->mutex);
  return transfer_->status;
}

std::optional<std::uint64_t> HttpReply::content_length() const noexcept {
  std::lock_guard lock(transfer_->mutex);
  return transfer_->content_length_locked();
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string wanted = detail::ascii_lower(name);
  std::lock_guard lock(transfer_->mutex);
  for (const auto& [key, value] : transfer_->reply_headers) {
    // An exact comparison, so it relies on keys stored in lower case: a search for "Content-Type"
    // looks for "content-type".
    if (key == wanted) return value;
  }
  return std::nullopt;
}

runtime::Task<Transport<std::optional<SecretBuffer>>> HttpReply::next_frame() {
  if (!transfer_) co_return std::unexpected(TransportError{"the reply was moved away"});
  // A pointer of its own, so the transfer survives if the reply is moved away during the wait.
  const auto transfer = transfer_;
  const auto [ec] = co_await detail::wait_for(transfer, WaitFor::frame);
  if (ec) co_return std::unexpected(TransportError{"cancelled"});
  SecretBuffer frame;
  bool resume = false;
  {
    std::lock_guard lock(transfer->mutex);
    // Bytes come before the outcome: if 300 bytes arrived and the transfer then failed, this call
    // returns the 300 and the next one the failure. An empty buffer without a failure is the end
    // of the body.
    if (transfer->pending.empty()) {
      if (transfer->failure) co_return std::unexpected(*transfer->failure);
      co_return std::optional<SecretBuffer>();
    }
    frame = std::move(transfer->pending);
    transfer->pending = SecretBuffer();
    // Read under the lock that emptied the buffer, so a paused transfer is resumed only after its
    // bytes were taken.
    resume = transfer->paused;
  }
  if (resume) {
    auto core = transfer->core;
    boost::asio::post(core->strand, [core, transfer] { core->resume(transfer); });
  }
  co_return std::optional<SecretBuffer>(std::move(frame));
}

HttpClient::HttpClient(std::shared_ptr<ClientCore> core) noexcept : core_(std::move(core)) {}

HttpClient::~HttpClient() {
  try {
    // The destructor does not wait for the shut-down; the captured core outlives the client until
    // it has run.
    boost::asio::post(core_->strand, [core = core_] { core->shut_down(); });
  } catch (...) {
    // Without memory to post the shut-down, the transfers end at their
    // deadlines instead.
  }
}

const HttpClientSettings& HttpClient::settings() const noexcept { return core_->settings; }

runtime::Task<Transport<HttpReply>> HttpClient::send(HttpRequest request) {
  if (request.builder_error()) co_return std::unexpected(TransportError{*request.builder_error()});
  auto transfer = std::make_shared<Transfer>(core_, std::move(request), core_->strand);
  // A request that cannot be configured returns before anything is started, so there is nothing to
  // abandon.
  if (auto problem = detail::configure(*transfer, core_->settings)) {
    co_return std::unexpected(TransportError{std::move(*problem)});
  }
  // From here on the reply owns the transfer: however this task ends, the
  // transfer is abandoned unless the reply is handed out.
  HttpReply reply(transfer);
  // Posted before the reply can be dropped, so on the strand the start runs ahead of any abandon.
  boost::asio::post(core_->strand, [core = core_, transfer] { core->start(transfer); });
  const auto [ec] = co_await detail::wait_for(transfer, WaitFor::headers);
  if (ec) co_return std::unexpected(TransportError{"cancelled"});
  {
    std::lock_guard lock(transfer->mutex);
    // The wait also ends when the transfer does, so headers may be absent. If they did arrive, the
    // reply is returned even when a failure followed, and next_frame reports it.
    if (!transfer->headers_done) co_return std::unexpected(transfer->failure.value_or(TransportError{"no reply"}));
  }
  co_return std::move(reply);
}

std::string user_agent_for(const AppConfig& config) {
  return "LumivareDesktop/" + config.version + " (" + config.platform + ")";
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_test_http_client(HttpClientSettings settings) {
  // The library must be initialised before open_multi uses it.
  if (auto problem = detail::initialise_library_once()) return std::unexpected(std::move(*problem));
  auto core = std::make_shared<ClientCore>(std::move(settings));
  if (!core->open_multi()) return std::unexpected(std::string("libcurl could not create a transfer set"));
  return std::make_shared<HttpClient>(std::move(core));
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(const AppConfig& config) {
  // Both time limits keep their defaults, 10 s and 95 s.
  HttpClientSettings settings;
  settings.user_agent = user_agent_for(config);
  settings.trusted_ca_file = config.trustedCaFile;
  return build_test_http_client(std::move(settings));
}

}  // namespace lumivare::service
