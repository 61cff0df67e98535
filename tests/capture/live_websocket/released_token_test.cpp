// The bearer token in released memory: this program's operator delete looks
// for it in every block that the client's worker threads release while a
// connection opens. The upgrade request's field holding it belongs to the
// WebSocket library, which releases it unwiped unless the client zeroed it.
// The replacements serve this whole program; they allocate with malloc, so
// AddressSanitizer still watches every block.

#include <malloc.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "capture/live_websocket/websocket_fixture.hpp"

namespace {

// Made of literals only, so no copy of it is released by the test itself.
constexpr std::string_view kToken = "released-token-probe-7d3f9a1c";
std::atomic<bool> watching{false};
std::atomic<int> released_with_token{0};

void look_for_token(void* block) noexcept {
  if (block == nullptr || !watching.load(std::memory_order_relaxed)) return;
  // The fake service's own thread keeps and releases copies of what it
  // received; only the client's threads count.
  std::array<char, 16> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return;
  if (std::string_view(name.data()) != "lumivare-worker") return;
  if (memmem(block, malloc_usable_size(block), kToken.data(), kToken.size()) != nullptr) {
    released_with_token.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* block) noexcept {
  look_for_token(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  look_for_token(block);
  std::free(block);
}

namespace lumivare::capture::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(WebSocketConnectionTest, TheUpgradeSendsTheTokenAndReleasesNoCopyOfIt) {
  SecretBuffer authorization("Bearer ");
  authorization.append(kToken);
  watching = true;
  auto connection = connect(std::move(authorization));
  ASSERT_TRUE(connection);
  lumivare::testing::run_task(connection->close(1s));
  connection.reset();
  watching = false;

  EXPECT_EQ(released_with_token.load(), 0);
  // Zeroed only once written: the service received it whole.
  const std::string head = socket->heads().at(0);
  EXPECT_NE(head.find("\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n"), std::string::npos) << head;
}

}  // namespace
}  // namespace lumivare::capture::testing
