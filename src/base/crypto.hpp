#pragma once
// Random bytes from the operating system, version-4 UUIDs, SHA-256 and a
// buffer for secrets that is wiped before its memory is released.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivare {

// Fills `out` from the operating system's random source; false when it fails.
[[nodiscard]] bool random_bytes(std::span<std::byte> out) noexcept;

// A new random version-4 UUID in canonical lower-case hyphenated form, or
// nothing when the random source fails.
std::optional<std::string> uuid_v4();

// True for a canonical lower-case hyphenated version-4 UUID (36 characters).
bool is_uuid_v4(std::string_view text) noexcept;

// True for a UUID of any version in one of its common textual forms: 32
// hexadecimal digits, the hyphenated 8-4-4-4-12 form, that form in braces,
// or prefixed by "urn:uuid:"; digits in either case.
bool is_uuid_text(std::string_view text) noexcept;

std::string hex_lower(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view data);

// Incremental SHA-256 for streamed content.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::byte> data);
  void update(std::string_view data);
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Owns secret bytes (tokens, sign-in proofs). Its whole capacity is
// overwritten with zeros before it is released or reallocated, so no copy is
// left behind in freed memory. Not copyable by accident: copies are explicit.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view text);
  ~SecretBuffer();
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  SecretBuffer clone() const { return SecretBuffer(view()); }
  std::string_view view() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void append(std::string_view text);
  void clear() noexcept;

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept;

 private:
  void release() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites a buffer with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;

}  // namespace lumivare
