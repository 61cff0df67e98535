// The sender against the fake service: what goes on the wire, what comes
// back, and every way a request is refused or bounded.

#include "service/api_sender.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cancellation.hpp"
#include "runtime/time.hpp"
#include "service/http_request.hpp"
#include "service/service_fixtures.hpp"
#include "support/run_task.hpp"
#include "support/scoped_environment.hpp"
#include "support/tinyproxy.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::FakeService;
using lumivare::testing::run_task;
using nlohmann::json;

bool resolves_to_loopback(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = false;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (ntohl(address->sin_addr.s_addr) == INADDR_LOOPBACK) loopback = true;
  }
  ::freeaddrinfo(found);
  return loopback;
}

class ApiSender : public ::testing::Test {
 protected:
  Result<ApiReply> send(std::string method, std::string path, std::optional<json> body = std::nullopt,
                        std::optional<std::string> token = std::nullopt) {
    return run_task(send_task(std::move(method), std::move(path), std::move(body), std::move(token)));
  }

  runtime::Task<Result<ApiReply>> send_task(std::string method, std::string path, std::optional<json> body,
                                            std::optional<std::string> token) {
    std::optional<std::string_view> bearer;
    if (token) bearer = *token;
    co_return co_await send_api_request(*client, config, std::move(method), std::move(path), std::move(body), bearer);
  }

  // A JSON text of exactly `size` bytes: one string.
  static std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

  FakeService service;
  AppConfig config = test::config_for(service.origin());
  std::shared_ptr<HttpClient> client = test::client_trusting(service.ca_file());
};

TEST_F(ApiSender, SendsTheRequestAsBuilt) {
  service.on("POST", "/api/documents/abc", FakeResponse::json(201, {{"ok", true}}));
  const auto reply =
      send("POST", "/api/documents/abc?confirm=1", json{{"name", "Report"}, {"pages", 3}}, std::string("tok-123"));
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, json({{"ok", true}}));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/documents/abc");
  EXPECT_EQ(request.query, "confirm=1");
  EXPECT_EQ(request.body, R"({"name":"Report","pages":3})");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header_count("Accept"), 1u);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header_count("Content-Type"), 1u);
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(request.header("User-Agent"), "LumivareDesktop/1.0.0 (linux)");
}

TEST_F(ApiSender, RequestsWithoutBodyOrTokenCarryNeither) {
  service.on("GET", "/api/projects", FakeResponse::json(200, json::array()));
  service.on("DELETE", "/api/documents/x", FakeResponse::json(200, {{"deleted", true}}));
  service.on("POST", "/api/auth/desktop/logout", FakeResponse::json(200, json::object()));
  ASSERT_TRUE(send("GET", "/api/projects"));
  ASSERT_TRUE(send("DELETE", "/api/documents/x"));
  ASSERT_TRUE(send("POST", "/api/auth/desktop/logout"));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_FALSE(request.header("Authorization")) << request.method;
    EXPECT_FALSE(request.header("Content-Type")) << request.method;
    EXPECT_EQ(request.body, "") << request.method;
  }
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[2].method, "POST");
}

TEST_F(ApiSender, RefusedDestinationsSendNothing) {
  const std::vector<std::pair<std::string, std::string>> refused{
      {"/api", "invalid_api_path"},          {"/apix/x", "invalid_api_path"},
      {"/api/a#b", "invalid_api_path"},      {"/api/a\\b", "invalid_api_path"},
      {"/api/../admin", "invalid_api_path"}, {"/api/%2e%2e/admin", "invalid_api_path"},
  };
  for (const auto& [path, code] : refused) {
    const auto reply = send("GET", path);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().code, code) << path;
    EXPECT_EQ(reply.error().message, "This API destination is not permitted.");
  }
  config.apiBaseUrl = "https://user:secret@127.0.0.1:" + std::to_string(service.port());
  const auto with_credentials = send("GET", "/api/x");
  ASSERT_FALSE(with_credentials);
  EXPECT_EQ(with_credentials.error().code, "invalid_api_origin");
  config.apiBaseUrl = "not a url";
  const auto unparsable = send("GET", "/api/x");
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().code, "network_unavailable");

  EXPECT_EQ(service.connections(), 0u);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ApiSender, InvalidHeadersFailWhenSentWithoutTraffic) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"X-Trace", "a\r\nX-Injected: 1"},
                                                                                    {"X-Trace", "a\nb"},
                                                                                    {"X-Trace", std::string("a\0b", 3)},
                                                                                    {"X Trace", "a"},
                                                                                    {"X-Trace:", "a"},
                                                                                    {"", "a"},
                                                                                    {"X-Trace\r\nX-Injected", "a"}}) {
    HttpRequest request("GET", service.origin() + "/api/x");
    set_request_header(request, "Accept", "application/json");
    set_request_header(request, name, value);
    ASSERT_TRUE(request.builder_error().has_value()) << name;
    const auto reply = run_task([&]() -> runtime::Task<Result<ApiReply>> {
      auto sent = co_await client->send(std::move(request));
      if (!sent) co_return std::unexpected(network_unavailable_error(sent.error()));
      co_return co_await read_api_response(std::move(*sent));
    }());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, "network_unavailable");
    EXPECT_EQ(reply.error().message, "Lumivare could not connect. Check your connection and try again.");
  }
  // A token that would split the Authorization header is refused too.
  HttpRequest request("GET", service.origin() + "/api/x");
  set_bearer_auth(request, "tok\r\nX-Injected: 1");
  EXPECT_TRUE(request.builder_error().has_value());
  EXPECT_EQ(service.connections(), 0u);
}

TEST_F(ApiSender, HeaderGrammar) {
  EXPECT_TRUE(is_valid_header_name("X-Request-Id"));
  EXPECT_TRUE(is_valid_header_name("x!#$%&'*+-.^_`|~9"));
  EXPECT_FALSE(is_valid_header_name("X(Y)"));
  EXPECT_FALSE(is_valid_header_name("\xc3\xa9"));
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(is_valid_header_value("a\tb c \xc3\xa9"));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
  EXPECT_FALSE(is_valid_header_value("a\x01"));
}

TEST_F(ApiSender, StatusesPassThroughUninterpreted) {
  service.on("GET", "/api/empty", FakeResponse{.status = 204});
  service.on("GET", "/api/broken", FakeResponse{.status = 500});
  service.on("GET", "/api/denied", FakeResponse::json(401, {{"error", "unauthorized"}}));
  service.on("GET", "/api/scalar", FakeResponse::json(200, 42));
  service.on("GET", "/api/moved",
             FakeResponse{.status = 302, .headers = {{"Location", service.origin() + "/api/elsewhere"}}});
  service.on("GET", "/api/elsewhere", FakeResponse::json(200, {{"followed", true}}));

  const auto empty = send("GET", "/api/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->body.is_null());
  const auto broken = send("GET", "/api/broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_TRUE(broken->body.is_null());
  const auto denied = send("GET", "/api/denied");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(denied->body, json({{"error", "unauthorized"}}));
  const auto scalar = send("GET", "/api/scalar");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->body, json(42));

  // Redirects are the reply, never followed.
  const auto moved = send("GET", "/api/moved");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_TRUE(service.requests_to("/api/elsewhere").empty());
}

TEST_F(ApiSender, BodiesThatAreNotOneJsonValue) {
  const std::vector<FakeResponse> bodies{
      FakeResponse::text(502, "<html><body>Bad gateway</body></html>"),
      FakeResponse::text(200, "{\"a\":1} trailing", "application/json"),
      FakeResponse::text(200, "{\"a\":1}{\"b\":2}", "application/json"),
      FakeResponse::text(200, "{\"a\":", "application/json"),
      FakeResponse::text(200, "   ", "application/json"),
  };
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    service.on("GET", "/api/body", bodies[i]);
    const auto reply = send("GET", "/api/body");
    ASSERT_FALSE(reply) << i;
    EXPECT_EQ(reply.error().code, "invalid_server_response") << i;
    EXPECT_EQ(reply.error().message, "Lumivare returned an unexpected response.");
    EXPECT_FALSE(reply.error().status.has_value());
  }
  service.on("GET", "/api/body", FakeResponse::text(200, " \r\n{\"a\":[1,2]}\n\t ", "application/json"));
  const auto padded = send("GET", "/api/body");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->body, json({{"a", {1, 2}}}));
}

TEST_F(ApiSender, ReplyBodyCapHoldsAtExactlyEightMebibytes) {
  struct CapCase {
    const char* name;
    std::size_t size;
    std::optional<std::size_t> chunk;
    bool accepted;
  };
  const std::vector<CapCase> cases{
      {"declared, at the cap", kMaxReplyBodyBytes, std::nullopt, true},
      {"declared, one byte over", kMaxReplyBodyBytes + 1, std::nullopt, false},
      {"chunked, at the cap", kMaxReplyBodyBytes, 64 * 1024, true},
      {"chunked, one byte over", kMaxReplyBodyBytes + 1, 64 * 1024, false},
      {"chunked in odd pieces, one byte over", kMaxReplyBodyBytes + 1, 100003, false},
      {"chunked, one byte over in the last piece", kMaxReplyBodyBytes + 1, kMaxReplyBodyBytes, false},
  };
  for (const auto& c : cases) {
    FakeResponse response = FakeResponse::text(200, json_text_of_size(c.size), "application/json");
    response.chunk_size = c.chunk;
    service.on("GET", "/api/big", response);
    const auto reply = send("GET", "/api/big");
    if (c.accepted) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().code;
      EXPECT_EQ(reply->body.get_ref<const std::string&>().size(), c.size - 2) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error().code, "response_too_large") << c.name;
      EXPECT_EQ(reply.error().message, "The server response was too large.");
    }
  }
}

TEST_F(ApiSender, SlowReaderGetsEveryByteInOrder) {
  // The client stops reading from the connection while its reader lags
  // behind, and resumes when the reader catches up.
  std::string body(std::size_t{4} * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  FakeResponse response = FakeResponse::text(200, body, "application/octet-stream");
  response.chunk_size = 16 * 1024;
  service.on("GET", "/api/blob", response);
  const auto received = run_task([&]() -> runtime::Task<Transport<std::string>> {
    auto reply = co_await client->send(HttpRequest("GET", service.origin() + "/api/blob"));
    if (!reply) co_return std::unexpected(reply.error());
    std::string bytes;
    for (;;) {
      auto frame = co_await reply->next_frame();
      if (!frame) co_return std::unexpected(frame.error());
      if (!*frame) break;
      bytes.append((*frame)->view());
      co_await runtime::sleep_for(std::chrono::milliseconds(2));
    }
    co_return bytes;
  }());
  ASSERT_TRUE(received) << received.error().description;
  EXPECT_EQ(received->size(), body.size());
  EXPECT_TRUE(*received == body);
}

// A streamed body whose every other read has nothing ready: it wakes the
// client a moment later from a thread of its own, as a read on the blocking
// pool does.
class HesitantSource final : public RequestBodySource {
 public:
  explicit HesitantSource(std::string bytes) : bytes_(std::move(bytes)) {}
  ~HesitantSource() override {
    if (waker_.joinable()) waker_.join();
  }

  std::optional<std::size_t> read(std::span<char> room) noexcept override {
    if (!ready_) {
      ready_ = true;
      if (waker_.joinable()) waker_.join();
      waker_ = std::thread([wake = wake_] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wake();
      });
      ++waits;
      return kNotReady;
    }
    ready_ = false;
    const std::size_t count = std::min(room.size(), bytes_.size() - at_);
    std::memcpy(room.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
  }
  void when_ready(std::function<void()> wake) noexcept override { wake_ = std::move(wake); }

  std::atomic<int> waits{0};

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool ready_ = false;
  std::function<void()> wake_;
  std::thread waker_;
};

TEST_F(ApiSender, AStreamedBodyWaitsWhileItsSourceHasNothingReady) {
  std::string body(300'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + i / 977);
  service.on("PUT", "/api/raw", FakeResponse::json(200, {{"ok", true}}));
  auto source = std::make_shared<HesitantSource>(body);
  HttpRequest request("PUT", service.origin() + "/api/raw");
  request.set_streamed_body(StreamedBody{source, body.size(), std::size_t{16} * 1024});
  const auto status = run_task([&]() -> runtime::Task<Transport<std::uint16_t>> {
    auto reply = co_await client->send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    co_return reply->status();
  }());
  ASSERT_TRUE(status) << status.error().description;
  EXPECT_EQ(*status, 200);
  const auto received = service.requests_to("/api/raw");
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].header("Content-Length"), std::to_string(body.size()));
  EXPECT_TRUE(received[0].body == body);
  EXPECT_GE(source->waits.load(), static_cast<int>(body.size() / (std::size_t{16} * 1024)));
}

TEST_F(ApiSender, DeclaredLengthOverTheCapIsRefusedBeforeTheBody) {
  // The reply announces one byte more than the cap and then sends nothing:
  // only the declaration can refuse it, and the connection is dropped.
  service.on("GET", "/api/big", FakeResponse{.status = 200, .declared_length = kMaxReplyBodyBytes + 1});
  const auto reply = send("GET", "/api/big");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "response_too_large");
  EXPECT_TRUE(service.wait_for_abandoned(1));
}

TEST_F(ApiSender, BodyCutShortIsATransportFailure) {
  // Declared longer than sent, then the server waits: the client's time
  // limit ends the read, which is a transport failure.
  service.on("GET", "/api/short", FakeResponse{.status = 200, .body = "{\"a\":", .declared_length = 100});
  HttpRequest request("GET", service.origin() + "/api/short");
  request.set_timeout(std::chrono::seconds(1));
  const auto reply = run_task([&]() -> runtime::Task<Result<ApiReply>> {
    auto sent = co_await client->send(std::move(request));
    if (!sent) co_return std::unexpected(network_unavailable_error(sent.error()));
    co_return co_await read_api_response(std::move(*sent));
  }());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "network_unavailable");
  EXPECT_TRUE(service.wait_for_abandoned(1));
}

TEST_F(ApiSender, TimeLimitCoversWaitingForTheReply) {
  service.on("GET", "/api/slow", FakeResponse{.hang = true});
  HttpRequest request("GET", service.origin() + "/api/slow");
  request.set_timeout(std::chrono::seconds(1));
  const auto sent = run_task([&]() -> runtime::Task<Transport<bool>> {
    auto reply = co_await client->send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    co_return true;
  }());
  EXPECT_FALSE(sent);
  EXPECT_TRUE(service.wait_for_abandoned(1));
}

TEST_F(ApiSender, DroppedSendAbandonsTheRequest) {
  service.on("GET", "/api/slow", FakeResponse{.hang = true});
  runtime::CancellationToken token;
  auto pending = lumivare::testing::start_task(
      runtime::with_cancellation(token, send_task("GET", "/api/slow", std::nullopt, std::nullopt)));
  ASSERT_TRUE(service.wait_for_requests(1, "/api/slow"));
  token.cancel();
  EXPECT_FALSE(lumivare::testing::get_task_result(pending).has_value());
  EXPECT_TRUE(service.wait_for_abandoned(1));
  // The client goes on serving after the abandoned transfer.
  service.on("GET", "/api/fast", FakeResponse::json(200, {{"ok", true}}));
  EXPECT_TRUE(send("GET", "/api/fast"));
}

TEST_F(ApiSender, TimedRequestGivesNothingAfterItsDeadline) {
  service.on("POST", "/api/auth/desktop/logout", FakeResponse{.hang = true});
  const auto late = run_task(poll_timed_api_request(timed_api_request(
      std::chrono::seconds(2), send_task("POST", "/api/auth/desktop/logout", json::object(), std::nullopt))));
  EXPECT_FALSE(late.has_value());
  EXPECT_TRUE(service.wait_for_abandoned(1));

  service.on("POST", "/api/auth/desktop/logout", FakeResponse::json(200, json::object()));
  const auto in_time = run_task(poll_timed_api_request(timed_api_request(
      std::chrono::seconds(30), send_task("POST", "/api/auth/desktop/logout", json::object(), std::nullopt))));
  ASSERT_TRUE(in_time.has_value());
  ASSERT_TRUE(*in_time);
  EXPECT_EQ((*in_time)->status, 200);
}

TEST_F(ApiSender, UntrustedCertificateIsRefused) {
  // The system's roots do not know the test CA: verification is on.
  HttpClientSettings settings;
  settings.user_agent = user_agent_for(config);
  auto system_roots = build_test_http_client(settings);
  ASSERT_TRUE(system_roots);
  service.on("GET", "/api/x", FakeResponse::json(200, json::object()));
  const auto reply = run_task(send_api_request(**system_roots, config, "GET", "/api/x", std::nullopt, std::nullopt));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "network_unavailable");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ApiSender, HostNameIsPartOfVerification) {
  service.on("GET", "/api/x", FakeResponse::json(200, json::object()));
  config.apiBaseUrl = "https://localhost:" + std::to_string(service.port());
  EXPECT_TRUE(send("GET", "/api/x"));
  // The certificate names 127.0.0.1 and localhost only.
  config.apiBaseUrl = "https://127.0.0.2:" + std::to_string(service.port());
  const auto other = send("GET", "/api/x");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "network_unavailable");
}

TEST_F(ApiSender, HostNamesGoThroughTheResolver) {
  // Unlike an address or "localhost", the machine's own name is looked up
  // by the resolver, which libcurl runs on a thread of its own and watches
  // through a descriptor that it closes before it stops watching it.
  const std::string host = lumivare::testing::machine_host_name();
  if (host.empty()) GTEST_SKIP() << "the machine has no plain host name";
  if (!resolves_to_loopback(host)) GTEST_SKIP() << host << " does not resolve to 127.0.0.1";
  service.on("GET", "/api/x", FakeResponse::json(200, {{"ok", true}}));
  config.apiBaseUrl = "https://" + host + ":" + std::to_string(service.port());
  for (int i = 0; i < 5; ++i) {
    const auto reply = send("GET", "/api/x?i=" + std::to_string(i));
    ASSERT_TRUE(reply) << i;
  }
  // Fresh connections, each resolved anew, racing each other.
  std::vector<std::future<Result<ApiReply>>> pending;
  pending.reserve(8);
  for (int i = 0; i < 8; ++i) {
    pending.push_back(lumivare::testing::start_task(send_task("GET", "/api/x", std::nullopt, std::nullopt)));
  }
  for (auto& reply : pending) EXPECT_TRUE(lumivare::testing::get_task_result(reply));
}

TEST_F(ApiSender, ManyRequestsAtOnceShareTheClient) {
  service.on("GET", "/api/echo", [](const testing::RecordedRequest& request) {
    return FakeResponse::json(200, {{"query", request.query}});
  });
  std::vector<std::future<Result<ApiReply>>> pending;
  pending.reserve(24);
  for (int i = 0; i < 24; ++i) {
    pending.push_back(lumivare::testing::start_task(
        send_task("GET", "/api/echo?n=" + std::to_string(i), std::nullopt, std::nullopt)));
  }
  for (int i = 0; i < 24; ++i) {
    const auto reply = lumivare::testing::get_task_result(pending[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, json({{"query", "n=" + std::to_string(i)}}));
  }
}

TEST_F(ApiSender, ProxiesComeFromTheEnvironment) {
  // A proxy that refuses connections: the request fails once the
  // environment names it, and goes through again when no_proxy exempts the
  // host.
  service.on("GET", "/api/x", FakeResponse::json(200, json::object()));
  // The environment changes only between requests: its one reader, libcurl,
  // reads it while a request runs, and each send has returned before.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  const char* saved_no_proxy = std::getenv("no_proxy");
  const std::string restore = saved_no_proxy == nullptr ? "" : saved_no_proxy;
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  const auto proxied = send("GET", "/api/x");
  ::setenv("no_proxy", "127.0.0.1", 1);
  const auto exempt = send("GET", "/api/x");
  ::unsetenv("https_proxy");
  if (saved_no_proxy != nullptr) {
    ::setenv("no_proxy", restore.c_str(), 1);
    ::setenv("NO_PROXY", restore.c_str(), 1);
  } else {
    ::unsetenv("no_proxy");
  }
  // NOLINTEND(concurrency-mt-unsafe)
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error().code, "network_unavailable");
  EXPECT_TRUE(exempt);
}

TEST_F(ApiSender, ARequestGoesThroughTheTunnelOfTheEnvironmentsProxy) {
  // A real proxy (Debian's tinyproxy): its answer to CONNECT is the proxy's,
  // not the service's reply.
  service.on("GET", "/api/x", FakeResponse::json(200, json{{"through", "tunnel"}}));
  const lumivare::testing::Tinyproxy tinyproxy;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(tinyproxy.port());
  Result<ApiReply> reply = std::unexpected(CommandError{});
  {
    const lumivare::testing::ScopedEnvironment scoped(lumivare::testing::kProxyVariables,
                                                      {{"https_proxy", proxy.c_str()}});
    reply = send("GET", "/api/x");
  }
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, json({{"through", "tunnel"}}));
  EXPECT_NE(tinyproxy.log().find("CONNECT 127.0.0.1:" + std::to_string(service.port()) + " HTTP/1.1"),
            std::string::npos)
      << tinyproxy.log();
}

TEST(ApiSenderPieces, CopyStringAndWiping) {
  EXPECT_EQ(copy_string("caf\xc3\xa9"), json("caf\xc3\xa9"));
  json value = {{"token", "secret-value"}, {"list", {"a", 1, {{"nested", "b"}}}}};
  wipe_json_strings(value);
  EXPECT_EQ(value, json({{"token", ""}, {"list", {"", 1, {{"nested", ""}}}}}));
  EXPECT_EQ(
      network_unavailable_error(TransportError{"Could not resolve host: secret.example"}),
      new_command_error("network_unavailable", "Lumivare could not connect. Check your connection and try again."));
}

TEST(ApiSenderPieces, JsonTextMatchesTheCompactWriter) {
  const json value = {{"b", {1, 2.5, nullptr, true}}, {"a", "x\"\n\x01y"}, {"c", json::object()}};
  EXPECT_EQ(json_text_without_copies(value), R"({"a":"x\"\n\u0001y","b":[1,2.5,null,true],"c":{}})");
}

}  // namespace
}  // namespace lumivare::service
