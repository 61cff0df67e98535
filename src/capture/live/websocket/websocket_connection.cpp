/*
 * Opens and runs WebSocket connections over TLS with Beast. The connector builds a TLS context and
 * a strand for each attempt, then `open` resolves, connects, does the TLS handshake and upgrades;
 * the connection is handed out only when all of that succeeded. From then on reads, sends and
 * closes are each spawned on the strand, which guards the stream and `closed_`. Only the time of
 * the last control frame is read outside it, through an atomic. Failures come back as values: a
 * failed connect as LiveConnectFailure, a failed read as `ended`, a failed send as false.
 */
#include "capture/live/websocket/websocket_connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <regex>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "runtime/runtime.hpp"

namespace lumivare::capture {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using Stream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;
using runtime::Clock;

constexpr std::size_t kReadMessageMax = 65536;
constexpr std::size_t kReadBufferBytes = 16384;

// Whether the system's roots can be found at all: the default file loaded
// into the store, or a hashed entry in the default folder (which OpenSSL
// reads lazily, so it shows nothing in the store until a lookup).
bool system_roots_present(SSL_CTX* context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  if (store != nullptr && sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) > 0) return true;
  // The environment variable takes precedence over the built-in folder; an empty value counts as
  // unset.
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  if (dir == nullptr || *dir == '\0') dir = X509_get_default_cert_dir();
  std::error_code error;
  // Matches names such as "a1b2c3d4.0": eight lower-case hex digits, a dot and a number. Being
  // static, the pattern is compiled once.
  static const std::regex hashed("[0-9a-f]{8}\\.[0-9]+");
  // The error_code forms keep a missing or unreadable folder from throwing; the loop just ends and
  // the answer is false.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (std::regex_match(it->path().filename().string(), hashed)) return true;
  }
  return false;
}

// The TLS settings of one attempt: peers verified against the roots,
// TLS 1.2 at least. Nothing when no roots can be loaded.
std::shared_ptr<ssl::context> client_context(const WebSocketSettings& settings) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code error;
  context->set_verify_mode(ssl::verify_peer, error);
  if (error) return nullptr;
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // A configured file replaces the system's roots instead of adding to them, so certificates must
  // then chain to that file.
  if (settings.trusted_ca_file) {
    context->load_verify_file(settings.trusted_ca_file->string(), error);
    if (error) return nullptr;
    return context;
  }
  // OpenSSL reports success here even when the default file and folder do not exist. The second
  // test turns that into an early failure instead of a handshake that could not verify anyone.
  if (SSL_CTX_set_default_verify_paths(native) != 1 || !system_roots_present(native)) return nullptr;
  return context;
}

class BeastConnection final : public LiveConnection {
 public:
  BeastConnection(Strand strand, std::shared_ptr<ssl::context> context)
      : strand_(std::move(strand)), context_(std::move(context)), stream_(strand_, *context_) {}

  // Closes the socket abruptly, with no Close frame. This is also how an attempt that failed in
  // `open` gives up its socket, once the last reference goes.
  ~BeastConnection() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  // TCP, TLS with the host checked and SNI for a name, then the upgrade
  // with the request's headers in their order.
  asio::awaitable<std::expected<void, LiveConnectFailure>> open(LiveUpgradeRequest request, Clock::duration limit) {
    boost::system::error_code error;
    // One deadline, set once, runs through the TCP connect and the TLS handshake. With a limit of
    // 10 s, 4 s spent on resolving and connecting leave 6 s for TLS; the upgrade then gets a fresh
    // 10 s from `handshake_timeout`.
    beast::get_lowest_layer(stream_).expires_after(limit);
    tcp::resolver resolver(strand_);
    auto endpoints = co_await resolver.async_resolve(request.host, std::to_string(request.port),
                                                     asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(LiveConnectFailure{});
    co_await beast::get_lowest_layer(stream_).async_connect(endpoints,
                                                            asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(LiveConnectFailure{});

    SSL* tls = stream_.next_layer().native_handle();
    boost::system::error_code not_ip;
    // Parsing serves as the test: a host that is no IP literal is taken for a DNS name. Either
    // branch must run before the handshake, because chain verification alone would accept a valid
    // certificate issued to another host.
    const auto address = asio::ip::make_address(request.host, not_ip);
    if (not_ip) {
      // A DNS name: sent as SNI and matched against the certificate's names.
      if (SSL_set_tlsext_host_name(tls, request.host.c_str()) != 1 || SSL_set1_host(tls, request.host.c_str()) != 1) {
        co_return std::unexpected(LiveConnectFailure{});
      }
    } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), address.to_string().c_str()) != 1) {
      // An IP literal: matched against the certificate's IP addresses.
      co_return std::unexpected(LiveConnectFailure{});
    }
    // use_awaitable here: asio::deferred does not build for this handshake
    // with this Boost.
    co_await stream_.next_layer().async_handshake(ssl::stream_base::client,
                                                  asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(LiveConnectFailure{});

    // From here the WebSocket layer keeps the time. A deadline left on the TCP stream would later
    // cut off a healthy connection.
    beast::get_lowest_layer(stream_).expires_never();
    ws::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limit;
    // A read may wait for the service without limit, and no pings are sent from here. Whoever
    // needs to judge whether the peer is alive has `last_control_frame`.
    timeouts.idle_timeout = ws::stream_base::none();
    timeouts.keep_alive_pings = false;
    stream_.set_option(timeouts);
    stream_.read_message_max(kReadMessageMax);
    // Each message goes out as a single frame.
    stream_.auto_fragment(false);
    ws::permessage_deflate no_deflate;
    no_deflate.client_enable = false;
    stream_.set_option(no_deflate);
    // Beast calls this from within a read, so the time advances only while a read is pending.
    stream_.control_callback([this](ws::frame_type, beast::string_view) {
      last_control_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    });
    // Beast writes its own fields in its own order (and "upgrade" in lower
    // case); they are replaced by the request's, in its order, keeping the
    // key Beast made, since it checks the service's Accept against it.
    std::vector<std::pair<std::string, std::string>> headers = std::move(request.headers);
    // Shared, so that copies of the decorator refer to one secret instead of duplicating it.
    auto authorization = std::make_shared<SecretBuffer>(std::move(request.authorization));
    stream_.set_option(ws::stream_base::decorator([headers, authorization](ws::request_type& upgrade) {
      // Copied before the erase loop, which frees the field this value is stored in.
      const std::string key(upgrade[http::field::sec_websocket_key]);
      for (auto it = upgrade.begin(); it != upgrade.end();) it = upgrade.erase(it);
      // For the key and the authorization, the list gives only the name and the place; the values
      // come from Beast and from the secret. A name missing from the list is not sent at all, so
      // the list must hold all the fields an upgrade needs.
      for (const auto& [name, value] : headers) {
        if (name == "Sec-WebSocket-Key") {
          upgrade.insert(name, key);
        } else if (name == "Authorization") {
          upgrade.insert(name, authorization->view());
        } else {
          upgrade.insert(name, value);
        }
      }
    }));
    ws::response_type response;
    // Beast needs a host argument, although the decorator erases the Host field made from it.
    // Passing the same value keeps the two in step.
    std::string host;
    for (const auto& [name, value] : headers) {
      if (name == "Host") host = value;
    }
    co_await stream_.async_handshake(response, host, request.target,
                                     asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      // A service that answers with a plain HTTP response has its status and body passed on: a 401
      // gives a failure with 401 and its text. Other errors carry no such answer and give the
      // default failure.
      if (error == ws::error::upgrade_declined && response.result_int() != 101) {
        co_return std::unexpected(LiveConnectFailure{response.result_int(), std::move(response.body())});
      }
      co_return std::unexpected(LiveConnectFailure{});
    }
    // No subprotocol was asked for, so none may be named.
    if (response.find(http::field::sec_websocket_protocol) != response.end()) {
      co_return std::unexpected(LiveConnectFailure{});
    }
    co_return std::expected<void, LiveConnectFailure>{};
  }

  runtime::Task<LiveInbound> read() override {
    auto read_op = [this]() -> asio::awaitable<LiveInbound> {
      boost::system::error_code error;
      // The buffer is reused, so the last message must be dropped first or the new one would be
      // appended to it. One read at a time is allowed.
      buffer_.clear();
      co_await stream_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, error));
      // Beast has already answered the peer's Close when it reports this, which is why
      // `finish_close` sends nothing.
      if (error == ws::error::closed) co_return LiveInbound{LiveInbound::Kind::close, {}};
      if (error) co_return LiveInbound{LiveInbound::Kind::ended, {}};
      const auto kind = stream_.got_text() ? LiveInbound::Kind::text : LiveInbound::Kind::binary;
      co_return LiveInbound{kind, beast::buffers_to_string(buffer_.data())};
    };
    co_return co_await on_strand(std::move(read_op));
  }

  runtime::Task<bool> send_binary(std::vector<std::byte> payload, Clock::duration limit) override {
    // The payload lives in the lambda, which `co_spawn` keeps until the coroutine ends, so the
    // buffer stays valid throughout the write.
    auto write_op = [this, payload = std::move(payload), limit]() -> asio::awaitable<bool> {
      // The message type is a lasting setting of the stream, shared with `send_text`, so each send
      // sets it anew right before its write.
      stream_.binary(true);
      co_return co_await write_within(asio::buffer(payload), limit);
    };
    co_return co_await on_strand(std::move(write_op));
  }

  runtime::Task<bool> send_text(std::string text, Clock::duration limit) override {
    auto write_op = [this, text = std::move(text), limit]() -> asio::awaitable<bool> {
      stream_.text(true);
      co_return co_await write_within(asio::buffer(text), limit);
    };
    co_return co_await on_strand(std::move(write_op));
  }

  runtime::Task<bool> send_pong(std::string payload, Clock::duration limit) override {
    auto pong_op = [this, payload = std::move(payload), limit]() -> asio::awaitable<bool> {
      if (closed_) co_return false;
      boost::system::error_code error;
      beast::get_lowest_layer(stream_).expires_after(limit);
      // A control frame carries at most 125 bytes, and a longer string would make `ping_data`
      // throw; of 130 bytes the first 125 are sent.
      co_await stream_.async_pong(ws::ping_data(payload.substr(0, ws::ping_data::static_capacity)),
                                  asio::redirect_error(asio::use_awaitable, error));
      beast::get_lowest_layer(stream_).expires_never();
      co_return !error;
    };
    co_return co_await on_strand(std::move(pong_op));
  }

  runtime::Task<void> close(Clock::duration limit) override {
    auto close_op = [this, limit]() -> asio::awaitable<bool> {
      if (!closed_) {
        // Set before the wait, so that sends reaching the strand during the closing handshake
        // return false. A second call skips the Close frame and goes straight to shutting the
        // socket.
        closed_ = true;
        boost::system::error_code error;
        beast::get_lowest_layer(stream_).expires_after(limit);
        co_await stream_.async_close(ws::close_reason{}, asio::redirect_error(asio::use_awaitable, error));
      }
      shut();
      co_return true;
    };
    (void)co_await on_strand(std::move(close_op));
  }

  runtime::Task<void> finish_close(Clock::duration) override {
    // The client answered the service's Close while reading it; only the
    // socket is left to shut.
    auto shut_op = [this]() -> asio::awaitable<bool> {
      closed_ = true;
      shut();
      co_return true;
    };
    (void)co_await on_strand(std::move(shut_op));
  }

  // Needs no strand. Until the first control frame arrives it returns the clock's epoch, not the
  // time of connecting. Relaxed order is enough, since no other data is published with the value.
  Clock::time_point last_control_frame() const override {
    return Clock::time_point(Clock::duration(last_control_.load(std::memory_order_relaxed)));
  }

  // Runs `op` on the connection's strand, where every operation of the
  // stream starts, so the one pending read and a write never race.
  template <class Op>
  runtime::Task<typename std::invoke_result_t<Op&>::value_type> on_strand(Op op) {
    // The caller resumes on its own executor once `op` is done. An exception thrown in `op` is
    // rethrown here, so it reaches whoever awaits.
    co_return co_await asio::co_spawn(strand_, std::move(op), asio::use_awaitable);
  }

 private:
  // The strand orders the starts of operations but does not queue whole writes, and Beast allows
  // one data write at a time. A caller must therefore await one send before it begins the next.
  asio::awaitable<bool> write_within(asio::const_buffer bytes, Clock::duration limit) {
    if (closed_) co_return false;
    boost::system::error_code error;
    // A late write closes the socket, ending the session's connection.
    beast::get_lowest_layer(stream_).expires_after(limit);
    co_await stream_.async_write(bytes, asio::redirect_error(asio::use_awaitable, error));
    // Lifted again, or later operations would inherit the deadline of this write.
    beast::get_lowest_layer(stream_).expires_never();
    co_return !error;
  }

  // Errors are ignored because the peer may have closed the socket already. Closing cancels what
  // is still pending, so a waiting `read` returns with `ended`.
  void shut() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).close();
  }

  // The order of these members matters: the stream is built from the strand and the context, and
  // is destroyed before them.
  Strand strand_;
  std::shared_ptr<ssl::context> context_;  // outlives the stream
  Stream stream_;
  beast::flat_buffer buffer_{kReadBufferBytes};
  bool closed_ = false;  // on the strand only
  std::atomic<Clock::rep> last_control_{0};
};

class BeastConnector final : public LiveConnector {
 public:
  explicit BeastConnector(WebSocketSettings settings) : settings_(std::move(settings)) {}

  runtime::Task<std::expected<std::shared_ptr<LiveConnection>, LiveConnectFailure>> connect(
      LiveUpgradeRequest request) const override {
    auto context = client_context(settings_);
    if (!context) co_return std::unexpected(LiveConnectFailure{});
    auto connection = std::make_shared<BeastConnection>(asio::make_strand(runtime::executor()), std::move(context));
    // The lambda holds a reference to the connection for as long as it runs. It is mutable so that
    // the request, with its secret, can be moved on instead of copied.
    auto open_op = [connection, request = std::move(request), limit = settings_.connect_limit]() mutable {
      return connection->open(std::move(request), limit);
    };
    std::expected<void, LiveConnectFailure> opened = std::unexpected(LiveConnectFailure{});
    // Exceptions from the attempt become an ordinary failure, so callers have one way of failing
    // to handle.
    try {
      opened = co_await connection->on_strand(std::move(open_op));
    } catch (...) {
      opened = std::unexpected(LiveConnectFailure{});
    }
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return connection;
  }

 private:
  WebSocketSettings settings_;
};

}  // namespace

WebSocketSettings websocket_settings_of_build() {
  WebSocketSettings settings;
#if defined(LUMIVARE_TEST_BUILD)
  // Compiled in only with LUMIVARE_TEST_BUILD; other builds ignore the variable and keep the
  // default settings.
  if (const char* ca_file = std::getenv("LUMIVARE_TEST_CA_FILE"); ca_file != nullptr && *ca_file != '\0') {
    settings.trusted_ca_file = ca_file;
  }
#endif
  return settings;
}

// Does no network work. The connector is immutable and each `connect` builds its own context and
// strand, so one connector can serve many connections.
std::shared_ptr<const LiveConnector> websocket_connector(WebSocketSettings settings) {
  return std::make_shared<const BeastConnector>(std::move(settings));
}

}  // namespace lumivare::capture
