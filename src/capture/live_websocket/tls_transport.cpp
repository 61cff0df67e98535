#include "capture/live_websocket/tls_transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/environment.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "capture/live_websocket/proxy_tunnel.hpp"
#include "capture/live_websocket/tls_stream.hpp"

namespace lumivare::capture::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A name as OpenSSL's folder lookup finds it: eight lower-case hex digits,
// a dot, then a number ("9d66eef0.0").
bool is_hashed_name(std::string_view name) {
  constexpr std::size_t kHashDigits = 8;
  return name.size() > kHashDigits + 1 && name[kHashDigits] == '.' &&
         is_lower_hex(name.substr(0, kHashDigits), kHashDigits) && is_ascii_digits(name.substr(kHashDigits + 1));
}

// Whether the system's roots can be found at all: the default file loaded
// into the store, or a hashed entry in the default folder (which OpenSSL
// reads lazily, so it shows nothing in the store until a lookup).
bool system_roots_present(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (store != nullptr && sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) > 0) return true;
  const std::string_view dir = environment_value(X509_get_default_cert_dir_env()).value_or(X509_get_default_cert_dir());
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (is_hashed_name(it->path().filename().string())) return true;
  }
  return false;
}

std::shared_ptr<ssl::context> client_context(const WebSocketSettings& settings) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code error;
  context->set_verify_mode(ssl::verify_peer, error);
  if (error) return nullptr;
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (settings.trusted_ca_file) {
    context->load_verify_file(settings.trusted_ca_file->string(), error);
    if (error) return nullptr;
    return context;
  }
  if (SSL_CTX_set_default_verify_paths(native) != 1 || !system_roots_present(native)) return nullptr;
  return context;
}

// Asio opens a socket without close-on-exec, so a program started in the
// meantime (the opener starts a browser) would inherit the connection. The
// socket is made close-on-exec by the call that creates it, then handed to
// Asio; any socket open before is closed.
bool open_socket(tcp::socket& socket, const tcp& protocol) {
  boost::system::error_code ignored;
  socket.close(ignored);
  UniqueFd fd(::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol()));
  if (!fd) return false;
  boost::system::error_code error;
  socket.assign(protocol, fd.get(), error);
  if (error) return false;
  (void)fd.release();
  return true;
}

// Sends the CONNECT request and reads the proxy's answer, which must open
// the tunnel. Within the socket's expiry, like the rest of the connect.
asio::awaitable<bool> open_tunnel(beast::tcp_stream& socket, std::string_view request) {
  boost::system::error_code error;
  co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return false;
  std::string received;
  std::array<char, 2048> chunk{};
  for (;;) {
    // One byte past the limit is enough to refuse a head that is too long.
    const std::size_t room = std::min(chunk.size(), kTunnelReplyMax + 1 - received.size());
    const std::size_t read = co_await socket.async_read_some(asio::buffer(chunk.data(), room),
                                                             asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return false;
    received.append(chunk.data(), read);
    const TunnelReply reply = judge_tunnel_reply(received);
    if (reply != TunnelReply::incomplete) co_return reply == TunnelReply::open;
  }
}

}  // namespace

std::optional<TlsTransport> TlsTransport::create(executor_type strand, const WebSocketSettings& settings) {
  auto context = client_context(settings);
  if (!context) return std::nullopt;
  return TlsTransport(std::make_unique<Impl>(strand, std::move(context)));
}

TlsTransport::TlsTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsTransport::TlsTransport(TlsTransport&&) noexcept = default;
TlsTransport& TlsTransport::operator=(TlsTransport&&) noexcept = default;

TlsTransport::~TlsTransport() {
  if (impl_) close();
}

TlsTransport::executor_type TlsTransport::get_executor() const noexcept { return impl_->stream.get_executor(); }

asio::awaitable<bool> TlsTransport::connect(const std::string& host, std::uint16_t port, const ProxyTunnel* tunnel) {
  boost::system::error_code error;
  tcp::resolver resolver(get_executor());
  const std::string& tcp_host = tunnel != nullptr ? tunnel->proxy_host : host;
  const std::uint16_t tcp_port = tunnel != nullptr ? tunnel->proxy_port : port;
  auto endpoints = co_await resolver.async_resolve(tcp_host, std::to_string(tcp_port),
                                                   asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return false;
  // Each address in turn, on a socket of its own, until one connects.
  bool connected = false;
  for (const auto& entry : endpoints) {
    if (!open_socket(impl_->socket().socket(), entry.endpoint().protocol())) co_return false;
    co_await impl_->socket().async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, error));
    connected = !error;
    if (connected) break;
  }
  if (!connected) co_return false;
  if (tunnel != nullptr) {
    const bool tunnelled = co_await open_tunnel(impl_->socket(), tunnel->request.view());
    if (!tunnelled) co_return false;
  }

  SSL* tls = impl_->stream.native_handle();
  boost::system::error_code not_ip;
  const auto address = asio::ip::make_address(host, not_ip);
  if (not_ip) {
    // A DNS name: sent as SNI and matched against the certificate's names.
    if (SSL_set_tlsext_host_name(tls, host.c_str()) != 1 || SSL_set1_host(tls, host.c_str()) != 1) co_return false;
  } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), address.to_string().c_str()) != 1) {
    // An IP literal: matched against the certificate's IP addresses.
    co_return false;
  }
  // use_awaitable here: asio::deferred does not build for this handshake
  // with this Boost.
  co_await impl_->stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

void TlsTransport::expires_after(runtime::Clock::duration limit) { impl_->socket().expires_after(limit); }

void TlsTransport::expires_never() { impl_->socket().expires_never(); }

void TlsTransport::shut() {
  boost::system::error_code ignored;
  impl_->socket().socket().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket().close();
}

void TlsTransport::close() { impl_->socket().close(); }

}  // namespace lumivare::capture::websocket
