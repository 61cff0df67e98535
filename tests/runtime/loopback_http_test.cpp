// The loopback servers' skeleton: which accept errors end a server, which
// peers count as loopback, how a head read ends, and the head's lines.

#include "runtime/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lumivare::runtime {
namespace {

using testing::run;

// Linux passes errors already pending on a new connection to accept, so EHOSTUNREACH and its like
// can concern a single client while the listener still works. EBADF, EINVAL and ENOTSOCK concern
// the listening descriptor, and trying again would fail the same way.
TEST(LoopbackAccept, TellsAClientsTroubleFromTheListenersOwn) {
  for (int error : {EAGAIN, EINTR, ECONNABORTED, EPROTO, ENETDOWN, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH,
                    EOPNOTSUPP, ENETUNREACH}) {
    EXPECT_TRUE(is_passing_accept_error(error)) << error;
  }
  // Out of descriptors or memory, the connection stays queued: going on
  // would spin on it.
  for (int error : {EBADF, EINVAL, EMFILE, ENFILE, ENOBUFS, ENOMEM, ENOTSOCK}) {
    EXPECT_FALSE(is_passing_accept_error(error)) << error;
  }
}

// Parses the text into the address field that belongs to the family and leaves the port zero. Any
// family but AF_INET is laid out as IPv6. inet_pton gives 1 only on success, so a mistyped address
// fails the test instead of leaving zero bytes to be judged.
sockaddr_storage peer_at(int family, const char* address) {
  sockaddr_storage peer{};
  peer.ss_family = static_cast<sa_family_t>(family);
  void* bytes = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in&>(peer).sin_addr)
                                  : static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(peer).sin6_addr);
  EXPECT_EQ(::inet_pton(family, address, bytes), 1) << address;
  return peer;
}

TEST(LoopbackPeer, AcceptsOnlyLoopbackAddresses) {
  struct Case {
    sockaddr_storage peer;
    bool loopback;
    const char* name;
  };
  // Only the family is set, as a local socket's peer has no IP address; it must not count as
  // loopback.
  sockaddr_storage unix_peer{};
  unix_peer.ss_family = AF_UNIX;
  const std::vector<Case> cases = {
      {peer_at(AF_INET, "127.0.0.1"), true, "127.0.0.1"},
      {peer_at(AF_INET, "127.255.255.254"), true, "the end of 127/8"},
      {peer_at(AF_INET, "126.255.255.255"), false, "just below 127/8"},
      {peer_at(AF_INET, "128.0.0.1"), false, "just above 127/8"},
      {peer_at(AF_INET, "10.0.0.1"), false, "a private address"},
      {peer_at(AF_INET6, "::1"), true, "::1"},
      {peer_at(AF_INET6, "::2"), false, "::2"},
      {peer_at(AF_INET6, "::ffff:127.0.0.1"), false, "IPv4-mapped loopback"},
      {unix_peer, false, "a local socket"},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_peer(c.peer), c.loopback) << c.name;
}

// A client that connected and sent its bytes before the server accepts, so
// the server's first read finds all of them.
class SentClient {
 public:
  // Connecting works before any accept because the kernel completes the handshake for a listening
  // socket and queues the connection. The bytes then wait in the socket's buffer.
  SentClient(std::uint16_t port, const std::string& bytes, bool end_after) {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // With MSG_NOSIGNAL a connection closed by the other side gives an error here rather than a
    // SIGPIPE that would end the test process.
    EXPECT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // Closing just the sending side gives the server an end of stream. Without it the connection
    // stays open, and an unfinished head has to run into the deadline instead.
    if (end_after) ::shutdown(fd_.get(), SHUT_WR);
  }

 private:
  UniqueFd fd_;
};

struct ReadResult {
  HeadRead outcome;
  std::string head;
};

// The limit becomes a deadline only after the accept, so time spent waiting for the connection
// does not use it up.
Task<ReadResult> accept_and_read(LoopbackAcceptor& acceptor, Clock::duration limit, const CancellationToken* cancel) {
  auto accepted = co_await acceptor.accept();
  if (!accepted || !*accepted) co_return ReadResult{HeadRead::malformed, "not accepted"};
  SecretBuffer head;
  const HeadRead outcome = co_await (*accepted)->read_head(head, Clock::now() + limit, cancel);
  // The view points into the local buffer, so the bytes are copied out before the coroutine ends.
  co_return ReadResult{outcome, std::string(head.view())};
}

std::string head_of_size(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(LoopbackHead, EndsEachReadAsTheBytesSay) {
  struct Case {
    const char* name;
    std::string sent;
    bool end_after;
    bool cancelled;
    HeadRead outcome;
  };
  const std::string small = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::vector<Case> cases = {
      {"a head", small, false, false, HeadRead::complete},
      {"a head of the largest size", head_of_size(kLoopbackMaxHeadBytes), false, false, HeadRead::complete},
      {"one byte more", head_of_size(kLoopbackMaxHeadBytes + 1), false, false, HeadRead::too_large},
      {"bytes after the blank line", small + "G", false, false, HeadRead::malformed},
      {"the end of the stream first", "GET / HTTP/1.1\r\n", true, false, HeadRead::malformed},
      {"nothing in time", "GET / HTTP/1.1\r\n", false, false, HeadRead::timed_out},
      {"a cancelled token before a whole head", small, false, true, HeadRead::cancelled},
  };
  for (const auto& c : cases) {
    // A listener of its own for each case keeps one case's connection from being accepted in the
    // next.
    auto socket = open_loopback_socket(4, false);
    ASSERT_TRUE(socket) << c.name;
    const std::uint16_t port = socket->port;
    auto acceptor = LoopbackAcceptor::adopt(std::move(socket->fd));
    ASSERT_TRUE(acceptor) << c.name;
    const SentClient client(port, c.sent, c.end_after);
    CancellationToken token;
    // The token is cancelled before the read starts, with a whole head already waiting, so
    // cancellation has to win over bytes that are ready.
    if (c.cancelled) token.cancel();
    // Only the case with an unfinished head on an open connection should use up the 200 ms. A null
    // token stands for a read that cannot be cancelled.
    const auto result = run(accept_and_read(*acceptor, std::chrono::milliseconds(200), c.cancelled ? &token : nullptr));
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    if (c.outcome == HeadRead::complete) {
      EXPECT_EQ(result.head, c.sent) << c.name;
    }
  }
}

TEST(LoopbackHead, WalksTheLinesOfAHead) {
  HeadLineIterator lines{"a\r\nb: c\r\n"};
  EXPECT_EQ(next_head_line(lines), "a");
  EXPECT_EQ(next_head_line(lines), "b: c");
  // The text after the last line break is an empty line, which is not the same as the end; hence
  // the optional.
  EXPECT_EQ(next_head_line(lines), "");
  EXPECT_EQ(next_head_line(lines), std::nullopt);

  // The split is at the first colon, and the value keeps its later colon and the spaces around it.
  const auto split = split_header_line("Name: value: more ");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "Name");
  EXPECT_EQ(split->second, " value: more ");
  EXPECT_EQ(split_header_line("no colon"), std::nullopt);
}

}  // namespace
}  // namespace lumivare::runtime
