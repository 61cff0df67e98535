#pragma once
// The byte stream under the WebSocket: TCP with TLS, behind an interface
// whose operations take type-erased completion handlers. Beast's WebSocket
// operations then stop at this layer: the TLS and TCP operations beneath are
// compiled once, in tls_transport.cpp, for one handler type, instead of once
// for every WebSocket operation that reaches them, which is what made the
// client slow to compile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "capture/live_websocket/websocket_connection.hpp"
#include "runtime/time.hpp"

namespace lumivare::capture::websocket {

struct ProxyTunnel;

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// The first buffers of a write: a write may take fewer bytes than it is
// given, and the writer sends the rest next.
struct WriteBuffers {
  std::array<boost::asio::const_buffer, 8> items{};
  std::size_t count = 0;
  const boost::asio::const_buffer* begin() const { return items.data(); }
  const boost::asio::const_buffer* end() const { return items.data() + count; }
};

class TlsTransport {
 public:
  using executor_type = boost::asio::any_io_executor;

  // The TLS settings of one attempt: peers verified against the roots,
  // TLS 1.2 at least. Nothing when no roots can be loaded.
  static std::optional<TlsTransport> create(executor_type strand, const WebSocketSettings& settings);

  TlsTransport(TlsTransport&&) noexcept;
  TlsTransport& operator=(TlsTransport&&) noexcept;
  ~TlsTransport();

  executor_type get_executor() const noexcept;

  // Resolution, TCP (to the proxy of `tunnel` when there is one, which is
  // then asked for a tunnel to host:port), then TLS with the host checked
  // (SNI for a name), all within the socket's current expiry. False on any
  // failure.
  boost::asio::awaitable<bool> connect(const std::string& host, std::uint16_t port, const ProxyTunnel* tunnel);

  // The socket's bound on the operations that start after it.
  void expires_after(runtime::Clock::duration limit);
  void expires_never();
  // Both directions shut, then the socket closed.
  void shut();
  void close();

  // Storage of a secret that the writes that follow take from their
  // buffers (the bearer token in the upgrade request): each of its bytes is
  // zeroed as soon as it has been written, and all that is left of it when a
  // write fails. Meanwhile each write takes one buffer only, which the TLS
  // stream then encrypts from where it lies, rather than first joining small
  // buffers in a copy of its own that nobody wipes.
  void wipe_once_written(std::span<char> secret);
  // Drops what is left of that secret (its storage is about to go).
  void forget_secret();

  // The stream operations Beast calls. A read fills the first non-empty
  // buffer, as TLS would.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer into;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (boost::asio::mutable_buffer(*it).size() != 0) {
        into = *it;
        break;
      }
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, TlsTransport* self, boost::asio::mutable_buffer buffer) {
          executor_type executor = boost::asio::get_associated_executor(handler, self->get_executor());
          self->read_some(buffer, IoHandler(std::move(handler)), std::move(executor));
        },
        token, this, into);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    WriteBuffers from;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && from.count < from.items.size(); ++it) {
      from.items[from.count++] = boost::asio::const_buffer(*it);
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, TlsTransport* self, const WriteBuffers& buffers) {
          executor_type executor = boost::asio::get_associated_executor(handler, self->get_executor());
          self->write_some(buffers, IoHandler(std::move(handler)), std::move(executor));
        },
        token, this, from);
  }

  // Each takes the handler's own executor beside it: the type-erased
  // handler's executor cannot be asked to never block, which the layers
  // beneath require.
  void read_some(boost::asio::mutable_buffer into, IoHandler handler, executor_type executor);
  void write_some(const WriteBuffers& from, IoHandler handler, executor_type executor);
  // The TLS close, then the TCP one, as the WebSocket close ends.
  void teardown(boost::beast::role_type role, DoneHandler handler, executor_type executor);

 private:
  struct Impl;
  explicit TlsTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Found by Beast's WebSocket stream: how its timeout closes the socket, and
// how its close ends the layers beneath.
inline void beast_close_socket(TlsTransport& transport) { transport.close(); }

template <class Handler>
void async_teardown(boost::beast::role_type role, TlsTransport& transport, Handler&& handler) {
  TlsTransport::executor_type executor = boost::asio::get_associated_executor(handler, transport.get_executor());
  transport.teardown(role, DoneHandler(std::forward<Handler>(handler)), std::move(executor));
}

}  // namespace lumivare::capture::websocket
