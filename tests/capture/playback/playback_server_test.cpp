/*
 * Drives a running playback server through real loopback sockets and checks the bytes it sends
 * back. A test starts the server, obtains a token through capture_playback_url, sends a
 * hand-written request and reads until the connection closes, which marks the end of a response.
 * start() has to come first, because the port that the requests and URLs need is 0 until then. The
 * shared PlaybackState also lets tests watch the connection permits, and revoking its grants shows
 * how a later request or a running transfer is cut off.
 */
#include "capture/playback/playback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "../store/store_fixture.hpp"
#include "capture/playback/playback_url.hpp"
#include "playback_fixture.hpp"
#include "service/commands/session_end.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::run_task;

// Written out by hand instead of being built with the server's own writer, so a changed or
// reordered header makes the comparison fail.
constexpr std::string_view kFixedHead =
    "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";

// A client socket of the test, closed when it goes.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Set before connecting, because TCP agrees on its window scaling during the handshake. A
    // small buffer makes the server's writes stall early; 0 keeps the system's default.
    if (receive_buffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Success means that the kernel finished the handshake, not that the server has accepted the
    // connection. The test with a fifth client depends on this difference.
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }

  bool connected() const { return connected_; }
  // The server may already have answered and closed. MSG_NOSIGNAL turns that into a failed send
  // instead of a SIGPIPE that would end the test process.
  void send(std::string_view bytes) { (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Whether anything (or the end) arrives within `wait`.
  bool readable_within(std::chrono::milliseconds wait) {
    // poll reports a hang-up or an error even though only POLLIN is asked for, so a closed
    // connection counts as readable. A timeout gives 0 and a failure -1, and both read as false.
    pollfd entry{fd_.get(), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
  }

  // Up to `limit` bytes, until the server closes (or 20 s pass).
  std::string read_until_closed(std::size_t limit = SIZE_MAX) {
    std::string out;
    char buffer[65'536];
    // The 20 s apply to each wait for more data, so a long transfer that keeps moving may take
    // longer in total.
    while (out.size() < limit && readable_within(std::chrono::seconds(20))) {
      // Never asks for more than is left of the limit. Later bytes stay in the socket, so another
      // call can carry on where this one stopped.
      const ssize_t got = ::recv(fd_.get(), buffer, std::min(sizeof(buffer), limit - out.size()), 0);
      // 0 is an orderly end and a negative result an error such as a reset; either way the bytes
      // gathered so far are returned.
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

  void close() { fd_.reset(); }
  // Closes with a reset instead of an orderly end.
  void reset() {
    // Lingering switched on with a time of 0 makes the close drop unsent data and send a reset.
    const linger abort{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    fd_.reset();
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

class PlaybackServerTest : public PlaybackFixture {
 public:
  // An ASSERT in this helper leaves only the helper, not the test that called it.
  void start(PlaybackLimits limits = fast_limits()) {
    ASSERT_TRUE(start_playback_server(state, playback, std::move(limits)));
    port = playback->port();
    ASSERT_NE(port, 0);
  }

  static PlaybackLimits fast_limits() {
    PlaybackLimits limits;
    // Keeps the unfinished request in the table of exact answers short: its 408 comes after half a
    // second.
    limits.head_timeout = std::chrono::milliseconds(500);
    limits.write_timeout = std::chrono::seconds(5);
    return limits;
  }

  std::string token_for(const CaptureManifest& record) {
    // Each call creates a new grant, so two calls for one recording give two different tokens.
    auto url = run_task(capture_playback_url(*state, *playback, record.id));
    EXPECT_TRUE(url);
    return url ? url->substr(url->rfind('/') + 1) : std::string();
  }

  std::string exchange(std::string_view request) {
    Client client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.read_until_closed();
  }

  std::string host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", port); }

  std::uint16_t port = 0;
};

// Each line in extra must bring its own line end; the last one here is the blank line that closes
// the head.
std::string head_of(std::string_view code, std::string_view extra) {
  return fmt::format("HTTP/1.1 {}\r\n{}{}\r\n", code, kFixedHead, extra);
}

TEST_F(PlaybackServerTest, AnswersEveryBranchWithItsExactBytes) {
  start();
  const std::string wav = numbered_wav(1000);
  const auto record = add_recording(wav);
  const std::string token = token_for(record);
  const std::string target = "/" + token;
  const std::string cors = "Access-Control-Allow-Origin: lumivare://localhost\r\nVary: Origin\r\n";
  const std::string audio = "Content-Type: audio/wav\r\nAccept-Ranges: bytes\r\n";
  const std::string empty = "Content-Length: 0\r\n";
  struct Case {
    std::string request;
    std::string response;
  };
  // A HEAD request ignores its Range and reports the full 1000 bytes with 200. The CORS lines
  // appear once a head with an allowed Origin was accepted, so the unknown token's 404 has them,
  // while the 404 for "?a=b" does not. Bytes after the blank line, such as a second request, turn
  // an otherwise valid GET into a 400.
  const std::vector<Case> cases{
      {"GET " + target + " HTTP/1.1\r\n" + host() + "\r\n",
       head_of("200 OK", audio + "Content-Length: 1000\r\n") + wav},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Range: bytes=0-\r\n\r\n",
       head_of("206 Partial Content", audio + "Content-Length: 1000\r\nContent-Range: bytes 0-999/1000\r\n") + wav},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Range: bytes=-100\r\nOrigin: lumivare://localhost\r\n\r\n",
       head_of("206 Partial Content", cors + audio + "Content-Length: 100\r\nContent-Range: bytes 900-999/1000\r\n") +
           wav.substr(900)},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Range: BYTES=0-1\r\n\r\n",
       head_of("206 Partial Content", audio + "Content-Length: 2\r\nContent-Range: bytes 0-1/1000\r\n") +
           wav.substr(0, 2)},
      {"HEAD " + target + " HTTP/1.1\r\n" + host() + "Range: bytes=0-1\r\n\r\n",
       head_of("200 OK", audio + "Content-Length: 1000\r\n")},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Range: bytes=1000-\r\nOrigin: lumivare://localhost\r\n\r\n",
       head_of("416 Range Not Satisfiable", cors + empty + "Content-Range: bytes */1000\r\n")},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Range: items=0-1\r\n\r\n",
       head_of("416 Range Not Satisfiable", empty + "Content-Range: bytes */1000\r\n")},
      {"GET /" + new_id() + " HTTP/1.1\r\n" + host() + "Origin: lumivare://localhost\r\n\r\n",
       head_of("404 Not Found", cors + empty)},
      {"GET " + target + "?a=b HTTP/1.1\r\n" + host() + "Origin: lumivare://localhost\r\n\r\n",
       head_of("404 Not Found", empty)},
      {"POST " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n", head_of("405 Method Not Allowed", empty)},
      {"GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n",
       head_of("400 Bad Request", empty)},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Origin: https://example.com\r\n\r\n",
       head_of("403 Forbidden", empty)},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "Content-Length: 5\r\n\r\nhello",
       head_of("400 Bad Request", empty)},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "\r\nGET / HTTP/1.1\r\n\r\n", head_of("400 Bad Request", empty)},
      {"GET " + target + " HTTP/1.1\r\n" + host() + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
       head_of("431 Request Header Fields Too Large", empty)},
      {"GET " + target + " HTTP/1.1\r\n", head_of("408 Request Timeout", empty)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    EXPECT_EQ(exchange(c.request), c.response);
  }
}

TEST_F(PlaybackServerTest, ServesCurlRangesAndHeads) {
  start();
  const auto record = add_recording(numbered_wav(1000));
  const std::string url = fmt::format("http://127.0.0.1:{}/{}", port, token_for(record));
  const auto status_of = [&](const std::string& options) {
    // The body goes to /dev/null, which leaves just the three status digits on the pipe. The
    // --noproxy option keeps a proxy set in the environment from taking the loopback request.
    const std::string command = "curl --noproxy '*' -s -o /dev/null -w '%{http_code}' " + options + " '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[16] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, pipe);
    ::pclose(pipe);
    return std::string(buffer, got);
  };
  EXPECT_EQ(status_of("-r 0-999"), "206");
  // The file has 1000 bytes, so its last position is 999 and a range from 1000 has nothing to
  // send.
  EXPECT_EQ(status_of("-r 1000-"), "416");
  EXPECT_EQ(status_of("-I"), "200");
  EXPECT_EQ(status_of(""), "200");
}

TEST_F(PlaybackServerTest, SignOutMakesTheTokenUnknown) {
  start();
  const auto record = add_recording(numbered_wav(1000));
  const std::string request = "HEAD /" + token_for(record) + " HTTP/1.1\r\n" + host() + "\r\n";
  ASSERT_EQ(exchange(request).substr(0, 15), "HTTP/1.1 200 OK");
  // The session itself stays signed in, so the 404 comes from the missing grant alone.
  service::revoke_playback_grants(*state);
  EXPECT_EQ(exchange(request).substr(0, 22), "HTTP/1.1 404 Not Found");

  // A grant of a session that ended (and a new one began) is refused too.
  const std::string again = "HEAD /" + token_for(record) + " HTTP/1.1\r\n" + host() + "\r\n";
  // Nothing is revoked explicitly this time; the grant belongs to the earlier session and no
  // longer matches the current one.
  sign_in("sess-2");
  EXPECT_EQ(exchange(again).substr(0, 22), "HTTP/1.1 404 Not Found");
}

TEST_F(PlaybackServerTest, AFifthConnectionWaitsForAPermit) {
  PlaybackLimits limits = fast_limits();
  // The four idle clients never send a head. With the usual 500 ms they could time out and give
  // back a permit while the fifth client is being watched.
  limits.head_timeout = std::chrono::seconds(30);
  start(std::move(limits));
  const auto record = add_recording(numbered_wav(1000));
  const std::string request = "HEAD /" + token_for(record) + " HTTP/1.1\r\n" + host() + "\r\n";
  std::vector<std::unique_ptr<Client>> idle;
  idle.reserve(4);
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(port));
  // The server must have accepted all four before the fifth connects, or the fifth could take one
  // of their permits.
  ASSERT_TRUE(wait_until([&] { return playback->free_connection_permits() == 0; }));
  // The connection is made and the request sent although no permit is free; both wait in the
  // kernel until the server accepts.
  Client fifth(port);
  fifth.send(request);
  EXPECT_FALSE(fifth.readable_within(std::chrono::milliseconds(300)));
  idle.front()->close();  // its connection ends (400), giving back a permit
  EXPECT_EQ(fifth.read_until_closed().substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(PlaybackServerTest, AClientThatStopsReadingHitsTheWriteLimit) {
  PlaybackLimits limits = fast_limits();
  limits.write_timeout = std::chrono::milliseconds(300);
  start(std::move(limits));
  // 16 MiB is meant to be far more than the socket buffers take up, so the server has to block
  // while the client does not read.
  const std::size_t size = std::size_t{16} * 1024 * 1024;
  const auto record = add_recording(numbered_wav(size));
  Client client(port, 4096);
  client.send("GET /" + token_for(record) + " HTTP/1.1\r\n" + host() + "\r\n");
  // The listener holds one permit while it waits to accept, and the
  // connection takes another once accepted. Wait for that first: before the
  // accept the count already reads 3.
  ASSERT_TRUE(wait_until([&] { return playback->free_connection_permits() == 2; }));
  // The connection ends by itself: its permit comes back.
  ASSERT_TRUE(wait_until([&] { return playback->free_connection_permits() == 3; }));
  // What was buffered before the cut can still be read. The count includes the response head, so
  // staying below the file size proves that the audio is incomplete.
  EXPECT_LT(client.read_until_closed().size(), size);
}

TEST_F(PlaybackServerTest, RevocationStopsARunningTransfer) {
  start();
  const std::size_t size = std::size_t{16} * 1024 * 1024;
  const auto record = add_recording(numbered_wav(size));
  Client client(port, 4096);
  client.send("GET /" + token_for(record) + " HTTP/1.1\r\n" + host() + "\r\n");
  // Reading part of the body first makes sure that the transfer is under way when the grant is
  // revoked.
  const std::string first = client.read_until_closed(100'000);
  ASSERT_EQ(first.size(), 100'000U);
  service::revoke_playback_grants(*state);
  // The client goes on reading at once, so the 5 s write limit is not what ends this transfer.
  // Bytes already buffered may still arrive, which is why the total is only compared with the
  // size.
  const std::string rest = client.read_until_closed();
  EXPECT_LT(first.size() + rest.size(), size);
}

TEST_F(PlaybackServerTest, AClientThatResetsDoesNotEndTheListener) {
  start();
  const auto record = add_recording(numbered_wav(1000));
  // Eight resets are twice the four permits. If a reset connection kept its permit, none would be
  // left for the request below.
  for (int i = 0; i < 8; ++i) {
    Client gone(port);
    gone.reset();
  }
  EXPECT_EQ(exchange("HEAD /" + token_for(record) + " HTTP/1.1\r\n" + host() + "\r\n").substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(playback->port(), port);
}

TEST(PlaybackStartTest, RefusesASecondServer) {
  auto state = std::make_shared<AppState>();
  auto playback = std::make_shared<PlaybackState>();
  // Claiming a port by hand puts the state where a running server would have left it, without
  // opening a socket.
  ASSERT_TRUE(playback->claim_port(1234));
  auto started = start_playback_server(state, playback);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "native_state_unavailable");
  // The refused start must leave the first claim in place, since URLs are built from this port.
  EXPECT_EQ(playback->port(), 1234);
}

}  // namespace
}  // namespace lumivare::capture::testing
