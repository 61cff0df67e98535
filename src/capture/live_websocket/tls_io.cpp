/*
 * Runs the reads, writes and close that Beast's WebSocket asks for on the TLS stream, and zeroes a
 * registered secret as its bytes go out. The secret is a view kept in the shared Impl:
 * wipe_once_written sets it before the write that carries it, and completed writes shrink it.
 * While it is non-empty, writes go one buffer at a time through a wrapping handler; once it is
 * empty they pass straight through.
 */
#include "capture/live_websocket/tls_transport.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "base/crypto.hpp"
#include "capture/live_websocket/tls_stream.hpp"

namespace lumivare::capture::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;

void TlsTransport::read_some(asio::mutable_buffer into, IoHandler handler, executor_type executor) {
  impl_->stream.async_read_some(into, asio::bind_executor(std::move(executor), std::move(handler)));
}

namespace {

// Zeroes the bytes of `secret` among the `written` bytes of `buffer`, and
// drops them from it (bytes go out in order, so they are its front).
void wipe_sent(std::span<char>& secret, asio::const_buffer buffer, std::size_t written) {
  const auto sent_begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const auto sent_end = sent_begin + written;
  const auto secret_begin = reinterpret_cast<std::uintptr_t>(secret.data());
  const auto secret_end = secret_begin + secret.size();
  // The overlap of two address ranges: with 50 bytes sent from 80 and a 40-byte secret at 100, 100
  // to 130 is zeroed and the last 10 bytes stay in the view.
  const auto from = std::max(sent_begin, secret_begin);
  const auto to = std::min(sent_end, secret_end);
  if (from >= to) return;
  wipe(secret.data() + (from - secret_begin), to - from);
  if (from == secret_begin) secret = secret.subspan(to - secret_begin);
}

}  // namespace

void TlsTransport::write_some(const WriteBuffers& from, IoHandler handler, executor_type executor) {
  if (impl_->secret.empty()) {
    impl_->stream.async_write_some(from, asio::bind_executor(std::move(executor), std::move(handler)));
    return;
  }
  // Stays empty when every buffer is empty; the completion then finds no overlap and wipes
  // nothing.
  WriteBuffers first;
  for (const asio::const_buffer& buffer : from) {
    if (buffer.size() != 0) {
      first.items[first.count++] = buffer;
      break;
    }
  }
  // The transport outlives its writes: its owner awaits each of them.
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto wiping = [impl = impl_.get(), sent = first.items[0], handler = std::move(handler)](
                    boost::system::error_code error, std::size_t written) mutable {
    if (error) {
      wipe(impl->secret.data(), impl->secret.size());
      impl->secret = {};
    } else {
      wipe_sent(impl->secret, sent, written);
    }
    // Called after the wipe, since the handler may start the next write, which reads the secret
    // again.
    std::move(handler)(error, written);
  };
  // The lambda hides the original handler's cancellation slot, so it is bound again; otherwise a
  // cancellation would not reach this write.
  impl_->stream.async_write_some(
      first,
      asio::bind_executor(std::move(executor), IoHandler(asio::bind_cancellation_slot(slot, std::move(wiping)))));
}

void TlsTransport::wipe_once_written(std::span<char> secret) { impl_->secret = secret; }

// Leaves the bytes as they are; a later completion then no longer touches their storage.
void TlsTransport::forget_secret() { impl_->secret = {}; }

void TlsTransport::teardown(beast::role_type role, DoneHandler handler, executor_type executor) {
  using beast::websocket::async_teardown;
  async_teardown(role, impl_->stream, asio::bind_executor(std::move(executor), std::move(handler)));
}

}  // namespace lumivare::capture::websocket
