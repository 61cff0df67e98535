/*
 * Forwards a transport's reads, writes and teardown to the TLS stream held in `impl_`. Each call
 * only starts the operation and returns; the handler is bound to the caller's executor, so its
 * completion runs there, and the memory behind the buffers must stay valid until then.
 */
#include "capture/live/websocket/tls_transport.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "capture/live/websocket/tls_stream.hpp"

namespace lumivare::capture::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;

void TlsTransport::read_some(asio::mutable_buffer into, IoHandler handler, executor_type executor) {
  impl_->stream.async_read_some(into, asio::bind_executor(std::move(executor), std::move(handler)));
}

void TlsTransport::write_some(const WriteBuffers& from, IoHandler handler, executor_type executor) {
  impl_->stream.async_write_some(from, asio::bind_executor(std::move(executor), std::move(handler)));
}

void TlsTransport::teardown(beast::role_type role, DoneHandler handler, executor_type executor) {
  using beast::websocket::async_teardown;
  async_teardown(role, impl_->stream, asio::bind_executor(std::move(executor), std::move(handler)));
}

}  // namespace lumivare::capture::websocket
