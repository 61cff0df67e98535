// The loopback callback server: its request grammar as a table, then the
// real server on a real socket with a raw client.

#include "service/commands/loopback_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sign_in_fixture.hpp"
#include "support/run_task.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::get_task_result;
using lumivare::testing::start_task;
using test::callback_request;
using test::raw_http_exchange;
using test::status_line;
using test::token43;

// The grammar tests open no socket: this number is only passed to judge_callback_head as the port
// the Host header has to name, so kHost and the Host cases repeat it as text and must change with
// it.
constexpr std::uint16_t kPort = 49152;
const std::string kLoopbackId = token43('I');
const std::string kProof = token43('p');

// Each header in headers brings its own CRLF, so the CRLF added at the end becomes the blank line
// that closes the head. A header passed without one would leave the head unfinished.
std::string head_with(std::string_view request_line, std::string_view headers) {
  return std::string(request_line) + "\r\n" + std::string(headers) + "\r\n";
}

// Globals in one source file are initialised in the order they are defined, so this has to stay
// below kLoopbackId and kProof. The proof comes last on purpose: text a case appends to the target
// lengthens the proof, as "proof of 44" does with its "x".
const std::string kGoodTarget = "/oauth/callback?id=" + kLoopbackId + "&proof=" + kProof;
const std::string kHost = "Host: 127.0.0.1:49152\r\n";

struct HeadCase {
  std::string name;
  std::string head;
  // A head marked true must also carry kProof as its proof, because the test compares the returned
  // value with it.
  bool accepted;
};

// A refused case departs from a good head in one respect, so that a failure points at one rule.
// "proof with plus" and "proof with slash" drop one character and add one (42 + 1 = 43 once %2F is
// decoded), so the length stays right and only the alphabet can refuse them. "escaped id" replaces
// the 43rd character by %5F, an underscore, and so passes only while the id ends in one.
std::vector<HeadCase> head_cases() {
  const std::string line = "GET " + kGoodTarget + " HTTP/1.1";
  return {
      {"http 1.1", head_with(line, kHost), true},
      {"http 1.0", head_with("GET " + kGoodTarget + " HTTP/1.0", kHost), true},
      {"pairs in the other order",
       head_with("GET /oauth/callback?proof=" + kProof + "&id=" + kLoopbackId + " HTTP/1.1", kHost), true},
      {"escaped id",
       head_with("GET /oauth/callback?id=" + kLoopbackId.substr(0, 42) + "%5F&proof=" + kProof + " HTTP/1.1", kHost),
       true},
      {"trailing ampersand", head_with("GET " + kGoodTarget + "& HTTP/1.1", kHost), true},
      {"extra pair", head_with("GET " + kGoodTarget + "&x=1 HTTP/1.1", kHost), false},
      {"repeated id", head_with("GET " + kGoodTarget + "&id=" + kLoopbackId + " HTTP/1.1", kHost), false},
      {"no query", head_with("GET /oauth/callback HTTP/1.1", kHost), false},
      {"proof of 42",
       head_with("GET /oauth/callback?id=" + kLoopbackId + "&proof=" + kProof.substr(1) + " HTTP/1.1", kHost), false},
      {"proof of 44", head_with("GET " + kGoodTarget + "x HTTP/1.1", kHost), false},
      {"proof with plus",
       head_with("GET /oauth/callback?id=" + kLoopbackId + "&proof=" + kProof.substr(1) + "+ HTTP/1.1", kHost), false},
      {"proof with slash",
       head_with("GET /oauth/callback?id=" + kLoopbackId + "&proof=" + kProof.substr(1) + "%2F HTTP/1.1", kHost),
       false},
      {"id differs by case",
       head_with("GET /oauth/callback?id=" + token43('i') + "&proof=" + kProof + " HTTP/1.1", kHost), false},
      {"host localhost", head_with(line, "Host: localhost:49152\r\n"), false},
      {"host without port", head_with(line, "Host: 127.0.0.1\r\n"), false},
      {"host of another port", head_with(line, "Host: 127.0.0.1:49153\r\n"), false},
      {"two hosts", head_with(line, kHost + kHost), false},
      {"no host", head_with(line, "Accept: */*\r\n"), false},
      {"host with spaces around", head_with(line, "Host:   127.0.0.1:49152  \r\n"), true},
      {"host name in upper case", head_with(line, "HOST: 127.0.0.1:49152\r\n"), true},
      {"content-length 0", head_with(line, kHost + "content-LENGTH: 0\r\n"), true},
      {"content-length 00", head_with(line, kHost + "Content-Length: 00\r\n"), false},
      {"content-length 5", head_with(line, kHost + "Content-Length: 5\r\n"), false},
      {"transfer-encoding", head_with(line, kHost + "Transfer-Encoding: identity\r\n"), false},
      {"lower-case method", head_with("get " + kGoodTarget + " HTTP/1.1", kHost), false},
      {"post", head_with("POST " + kGoodTarget + " HTTP/1.1", kHost), false},
      {"http 2", head_with("GET " + kGoodTarget + " HTTP/2", kHost), false},
      {"http 1.1 in lower case", head_with("GET " + kGoodTarget + " http/1.1", kHost), false},
      {"trailing slash", head_with("GET /oauth/callback/?id=" + kLoopbackId + "&proof=" + kProof + " HTTP/1.1", kHost),
       false},
      {"fragment", head_with("GET " + kGoodTarget + "#x HTTP/1.1", kHost), false},
      {"two spaces", head_with("GET  " + kGoodTarget + " HTTP/1.1", kHost), false},
      {"header name with a space", head_with(line, kHost + "X Test: 1\r\n"), false},
      {"header name with an underscore", head_with(line, kHost + "X_Test: 1\r\n"), false},
      {"header line without colon", head_with(line, kHost + "Nonsense\r\n"), false},
      {"value with a tab between words", head_with(line, kHost + "User-Agent: a\tb\r\n"), false},
      {"other headers ignored", head_with(line, "Accept: text/html\r\n" + kHost + "X-Anything: yes\r\n"), true},
      {"non-ASCII byte", head_with(line, kHost + "User-Agent: caf\xC3\xA9\r\n"), false},
      {"body after the head", head_with(line, kHost) + "x", false},
      {"empty", "\r\n\r\n", false},
  };
}

// Refusals share a single error, whichever rule failed, so the table cannot tell a wrong reason
// from the right one. The case name in the message is what identifies a failing head inside the
// loop.
TEST(LoopbackGrammar, JudgesEachHeadByTheCallbackRules) {
  for (const auto& c : head_cases()) {
    const auto judged = judge_callback_head(c.head, kPort, kLoopbackId);
    EXPECT_EQ(judged.has_value(), c.accepted) << c.name;
    if (judged) {
      EXPECT_EQ(judged->view(), kProof) << c.name;
    } else {
      EXPECT_EQ(judged.error(),
                new_command_error("oauth_callback_invalid", "The browser sign-in callback was not accepted."))
          << c.name;
    }
  }
}

TEST(LoopbackGrammar, TellsBase64UrlText) {
  // True means "has a byte outside the alphabet".
  EXPECT_FALSE(is_base64url_text(""));
  // Both ends of the three ranges, then the two symbols that set this alphabet apart from standard
  // base64.
  EXPECT_FALSE(is_base64url_text("AZaz09-_"));
  EXPECT_TRUE(is_base64url_text("a+b"));
  // Padding counts as outside the alphabet too.
  EXPECT_TRUE(is_base64url_text("a=b"));
}

TEST(LoopbackPages, CarryTheFixedHeadersAndAPolicyForTheirStyle) {
  // Pins the exact length, so an edit to the style has to be made knowingly here as well.
  EXPECT_EQ(callback_page_style().size(), 520U);
  // The policy names the style by its SHA-256, in padded standard base64.
  unsigned char digest[32];
  unsigned int size = 0;
  // EVP_Digest returns 1 on success. The assertion stops the test before an unfilled digest is
  // encoded.
  ASSERT_EQ(
      EVP_Digest(callback_page_style().data(), callback_page_style().size(), digest, &size, EVP_sha256(), nullptr), 1);
  // EVP_EncodeBlock writes 4 characters for each 3 bytes begun, then a terminating NUL: 32 bytes
  // make 11 groups, so 44 characters and 45 bytes, which fit in 64.
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, 32);
  EXPECT_EQ(callback_style_hash(), std::string(reinterpret_cast<char*>(encoded)));
  EXPECT_EQ(callback_style_hash().size(), 44U);

  for (const bool accepted : {true, false}) {
    const std::string response = callback_response(accepted);
    const std::size_t blank = response.find("\r\n\r\n");
    // Without this stop, npos + 4 would wrap round to 3 and the checks below would run on a
    // meaningless body.
    ASSERT_NE(blank, std::string::npos);
    const std::string body = response.substr(blank + 4);
    // The head is compared whole, so header order and spelling count. It ends without a CRLF
    // because the text before the blank line does, and its Content-Length is taken from the body
    // actually received.
    const std::string expected_head =
        std::string(accepted ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; "
        "style-src 'sha256-" +
        callback_style_hash() +
        "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\nX-Frame-Options: DENY\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close";
    EXPECT_EQ(response.substr(0, blank), expected_head);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(body.rfind("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">", 0), 0U);
    // A browser hashes the exact bytes between the style tags, so one added space there would no
    // longer match the policy and the style would be blocked.
    EXPECT_NE(body.find("<style>" + std::string(callback_page_style()) + "</style>"), std::string::npos);
    EXPECT_NE(body.find(accepted ? "<h2>Return to Lumivare</h2>" : "<h2>Try signing in again</h2>"), std::string::npos);
    EXPECT_NE(body.find("<p class=\"hint\">You can close this browser tab.</p></main></body></html>"),
              std::string::npos);
    EXPECT_EQ(body.find('\n'), std::string::npos);
  }
}

// The descriptors of this process whose local address is 127.0.0.1:port:
// the listener and the connections it accepted.
struct PortSocket {
  int fd;
  bool close_on_exec;
};

// Tries the descriptors from 3, past the standard streams, up to 4095. The raw client lives in
// this same process, but its sockets have the port as their peer and a different local one, so
// they are not counted. One waiting server therefore gives 1, and 2 while it holds a connection.
std::vector<PortSocket> sockets_on_port(std::uint16_t port) {
  std::vector<PortSocket> found;
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // getsockname fails for closed descriptors and for files that are not sockets. The family is
    // checked before the port is read, since other families lay out those bytes differently.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
      continue;
    if (ntohs(address.sin_port) != port || ntohl(address.sin_addr.s_addr) != INADDR_LOOPBACK) continue;
    found.push_back(PortSocket{fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
  }
  return found;
}

// A running server on a real port, and a raw client.
class LoopbackServer : public ::testing::Test {
 protected:
  // An assertion that fails in here returns from this helper only; the calling test runs on.
  void start(LoopbackLimits limits = {}) {
    auto listener = bind_loopback_listener();
    ASSERT_TRUE(listener);
    // Read before the listener is moved into the server task. Requests built by good_request()
    // need it for their Host header, so they can be made only after start().
    port = listener->port();
    ASSERT_NE(port, 0);
    result = start_task(serve_oauth_loopback(std::move(*listener), port, kLoopbackId, token, limits));
  }

  // Waits for the server to end. A std::future gives up its value once, so a test calls this a
  // single time.
  Result<SecretBuffer> finish() { return get_task_result(result); }

  std::string good_request() const { return callback_request(port, "id=" + kLoopbackId + "&proof=" + kProof); }

  std::uint16_t port = 0;
  // Handed to the server by start(); cancelling it from the test ends the server with
  // oauth_cancelled.
  runtime::CancellationToken token;
  std::future<Result<SecretBuffer>> result;
};

TEST_F(LoopbackServer, AcceptedCallbackEndsWithItsProofAndClosesThePort) {
  start();
  const auto exchange = raw_http_exchange(port, good_request());
  // Compared in full, so the page must arrive complete before the server closes the connection.
  EXPECT_EQ(exchange.response, callback_response(true));
  const auto proof = finish();
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->view(), kProof);
  // The listener is gone: the system refuses the next connection.
  EXPECT_TRUE(test::port_refuses(port));
}

TEST_F(LoopbackServer, RefusedRequestsGetTheFailurePageAndTheServerWaitsOn) {
  start();
  // Built after start(), because the Host headers need the real port. These five and the good
  // request make six connections, well under the 32 after which the server gives up; a much longer
  // list would run into that limit.
  const std::vector<std::string> refused = {
      "POST /oauth/callback?id=" + kLoopbackId + "&proof=" + kProof +
          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
      "GET /oauth/callback?id=" + kLoopbackId + "&proof=" + kProof +
          " HTTP/1.2\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
      "GET /oauth/callback?id=" + kLoopbackId + "&proof=" + kProof +
          " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
      callback_request(port, "id=" + kLoopbackId + "&proof=" + kProof + "&extra=1"),
      // A body sent together with the head.
      good_request() + "body",
  };
  for (const auto& request : refused) {
    const auto exchange = raw_http_exchange(port, request);
    EXPECT_EQ(exchange.response, callback_response(false)) << request;
  }
  // The same server, still on the same port, takes the good callback after the refusals.
  EXPECT_EQ(status_line(raw_http_exchange(port, good_request()).response), "HTTP/1.1 200 OK");
  EXPECT_TRUE(finish());
}

TEST_F(LoopbackServer, HeadSizeLimitCountsTheBlankLine) {
  start();
  const std::string base = good_request();
  // Dropping the final CRLF of base and adding "X-Pad: ", the filler and two CRLFs adds 9 bytes
  // plus the filler. With a limit of 1000 and a base of 170, say, the filler is 821, and 168 + 7 +
  // 821 + 4 = 1000.
  const std::size_t filler = runtime::kLoopbackMaxHeadBytes - base.size() - std::string("X-Pad: \r\n").size();
  std::string exact = base.substr(0, base.size() - 2) + "X-Pad: " + std::string(filler, 'a') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), runtime::kLoopbackMaxHeadBytes);
  std::string over = base.substr(0, base.size() - 2) + "X-Pad: " + std::string(filler + 1, 'a') + "\r\n\r\n";
  ASSERT_EQ(over.size(), runtime::kLoopbackMaxHeadBytes + 1);

  // The oversized head goes first: an accepted callback ends the server, and nothing would answer
  // a second request.
  EXPECT_EQ(status_line(raw_http_exchange(port, over).response), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(raw_http_exchange(port, exact).response), "HTTP/1.1 200 OK");
  EXPECT_TRUE(finish());
}

TEST_F(LoopbackServer, SlowOrVanishingClientsAreRefusedAndTheNextOneIsServed) {
  LoopbackLimits limits;
  limits.read_timeout = std::chrono::milliseconds(200);
  start(limits);
  test::RawRequestOptions slow;
  slow.pieces = {"GET /oauth/callback?id=" + kLoopbackId};
  // The client keeps its side open, so only the server's read time-out can end this exchange.
  slow.hold_open = true;
  EXPECT_EQ(status_line(raw_http_exchange(port, slow).response), "HTTP/1.1 400 Bad Request");

  test::RawRequestOptions vanishing;
  vanishing.pieces = {"GET /oauth/callback?id=" + kLoopbackId};
  vanishing.close_after_send = true;
  // Nobody is left to read an answer, so only the connection is checked; that the server survived
  // shows in the next request.
  EXPECT_TRUE(raw_http_exchange(port, vanishing).connected);

  // A head that arrives in pieces within the time is fine.
  test::RawRequestOptions pieces;
  const std::string request = good_request();
  // The cuts join without a gap: 10 characters, the next 40, then the rest from 50. The pauses of
  // 5 ms stay far below the 200 ms limit.
  pieces.pieces = {request.substr(0, 10), request.substr(10, 40), request.substr(50)};
  pieces.pause = std::chrono::milliseconds(5);
  EXPECT_EQ(status_line(raw_http_exchange(port, pieces).response), "HTTP/1.1 200 OK");
  EXPECT_TRUE(finish());
}

TEST_F(LoopbackServer, GivesUpAfterThirtyTwoConnectionsWithoutACallback) {
  start();
  // Each pass opens a connection of its own and gets the failure page, the 32nd included, before
  // the server ends.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(status_line(raw_http_exchange(port, "GET / HTTP/1.1\r\n\r\n").response), "HTTP/1.1 400 Bad Request");
  }
  EXPECT_EQ(finish().error().code, "oauth_loopback_unavailable");
  EXPECT_TRUE(test::port_refuses(port));
}

TEST_F(LoopbackServer, CancellingWhileReadingClosesWithoutAnAnswer) {
  start();
  test::TestApp browser;
  auto exchange = std::make_shared<test::RawExchange>();
  std::atomic<bool> done{false};
  // The exchange blocks until the server closes the connection, so it runs in the background while
  // the test thread cancels.
  browser.in_background([this, exchange, &done] {
    test::RawRequestOptions partial;
    partial.pieces = {"GET /oauth/callback"};
    partial.hold_open = true;
    *exchange = raw_http_exchange(port, partial);
    // Set after the exchange is stored: the atomic write makes the result visible to the test
    // thread, which reads it only once it has seen true.
    done = true;
  });
  // Cancelled once the server holds the connection (the listener and the
  // accepted socket share the local address).
  ASSERT_TRUE(test::wait_until([&] { return sockets_on_port(port).size() == 2; }));
  token.cancel();
  EXPECT_EQ(finish().error().code, "oauth_cancelled");
  ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  EXPECT_TRUE(exchange->connected);
  // An empty response tells a plain close from the failure page that a read time-out would have
  // sent.
  EXPECT_EQ(exchange->response, "");
  EXPECT_TRUE(test::port_refuses(port));
}

TEST_F(LoopbackServer, EndsWithExpiredWhenItsLifetimePasses) {
  LoopbackLimits limits;
  limits.lifetime = std::chrono::milliseconds(100);
  start(limits);
  // No client ever connects, so it is the wait for a connection itself that has to end at the
  // lifetime.
  EXPECT_EQ(finish().error(),
            new_command_error("oauth_expired", "Browser sign-in expired. Start it again to continue."));
  EXPECT_TRUE(test::port_refuses(port));
}

TEST_F(LoopbackServer, ListenerAndAcceptedConnectionsAreCloseOnExec) {
  // Neither may reach the browser that the opener starts meanwhile.
  start();
  const auto listening = sockets_on_port(port);
  // Taken before any client connects, so the one socket found is the listener.
  ASSERT_EQ(listening.size(), 1U);
  EXPECT_TRUE(listening[0].close_on_exec);

  test::TestApp browser;
  browser.in_background([this] {
    test::RawRequestOptions slow;
    slow.pieces = {"GET /oauth/callback"};
    slow.hold_open = true;
    (void)raw_http_exchange(port, slow);
  });
  ASSERT_TRUE(test::wait_until([&] { return sockets_on_port(port).size() == 2; }));
  for (const auto& socket : sockets_on_port(port)) EXPECT_TRUE(socket.close_on_exec) << socket.fd;
  // The client holds its connection open without finishing the head; cancelling ends the server,
  // and with it the client's wait.
  token.cancel();
  EXPECT_EQ(finish().error().code, "oauth_cancelled");
}

}  // namespace
}  // namespace lumivare::service
