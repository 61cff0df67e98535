#pragma once
// The TLS stream behind TlsTransport, shared by its two sources: the
// connection and its lifetime (tls_transport.cpp), and the reads, writes
// and close the WebSocket drives (tls_io.cpp).

#include <memory>
#include <span>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "capture/live_websocket/tls_transport.hpp"

namespace lumivare::capture::websocket {

struct TlsTransport::Impl {
  Impl(const executor_type& strand, std::shared_ptr<boost::asio::ssl::context> tls)
      : context(std::move(tls)), stream(strand, *context) {}

  boost::beast::tcp_stream& socket() { return boost::beast::get_lowest_layer(stream); }

  std::shared_ptr<boost::asio::ssl::context> context;  // outlives the stream
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream;
  std::span<char> secret;  // the part not yet written and wiped
};

}  // namespace lumivare::capture::websocket
