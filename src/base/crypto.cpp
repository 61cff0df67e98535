/*
 * Draws random bytes from the kernel, formats and checks UUIDs, hashes with OpenSSL and keeps
 * secret bytes in a self-wiping buffer. uuid_v4 takes its bytes from random_bytes and its digits
 * from hex_lower, which also prints the digests. A Sha256 is constructed, fed by update in stream
 * order and ended by finish_hex. SecretBuffer wipes its whole block in append, clear and release
 * before the bytes are dropped.
 */
#include "base/crypto.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/text.hpp"

namespace lumivare {

bool random_bytes(std::span<std::byte> out) noexcept {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so each round requests only the rest. An
  // interrupting signal is retried; any other error leaves `out` partly filled, so its content
  // must not be used after false.
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::string hex_lower(std::span<const std::byte> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    // High nibble first: the byte 0x4F becomes "4" and then "f".
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 0xF]);
  }
  return out;
}

std::optional<std::string> uuid_v4() {
  std::array<std::byte, 16> bytes{};
  if (!random_bytes(bytes)) return std::nullopt;
  // The version goes into the high nibble of byte 6 (0xAB becomes 0x4B) and the variant into the
  // top two bits of byte 8 (0xFF becomes 0xBF). The other 122 bits stay random.
  bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
  bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
  const std::string hex = hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool is_uuid_v4(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // The version is the high nibble of byte 6, the first digit of the third
  // group; the variant is not examined.
  return text[14] == '4';
}

bool is_uuid_text(std::string_view text) noexcept {
  // A wrapper is taken off only at its exact length, 36 + 2 for braces and 9 + 36 for the prefix,
  // which may be in either case. Braces around the 32-digit form make 34 characters and are
  // refused below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && ascii_lowercase(text.substr(0, 9)) == "urn:uuid:") {
    text = text.substr(9);
  }
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

struct Sha256::State {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    // Without a digest context nothing sensible can continue.
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> data) {
  EVP_DigestUpdate(state_->context.get(), data.data(), data.size());
}

void Sha256::update(std::string_view data) { EVP_DigestUpdate(state_->context.get(), data.data(), data.size()); }

std::string Sha256::finish_hex() {
  // A SHA-256 digest is always 32 bytes, so the reported length is not needed. Finalising ends the
  // hash: no update may follow on this object.
  std::array<std::byte, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
  return hex_lower(digest);
}

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish_hex();
}

void wipe(void* data, std::size_t size) noexcept {
  // Null or zero size does nothing, so a buffer that never allocated can be cleared and released.
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

SecretBuffer::SecretBuffer(std::string_view text) { append(text); }

SecretBuffer::~SecretBuffer() { release(); }

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  // The source must forget the block, or both destructors would free it.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  // On self-assignment, release would destroy the very bytes about to be taken over.
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void SecretBuffer::append(std::string_view text) {
  // Doubling keeps repeated appends cheap: with 30 bytes in a block of 32, adding 10 gives max(40,
  // 64, 32) = 64. Growth invalidates earlier views, and `text` must not point into this buffer.
  if (size_ + text.size() > capacity_) {
    // Grow into a fresh block and wipe the old one, never realloc: realloc
    // could leave the old bytes behind in freed memory.
    const std::size_t capacity = std::max<std::size_t>({size_ + text.size(), capacity_ * 2, 32});
    char* grown = new char[capacity];
    if (size_ != 0) std::memcpy(grown, data_, size_);
    wipe(data_, capacity_);
    delete[] data_;
    data_ = grown;
    capacity_ = capacity;
  }
  if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
}

void SecretBuffer::clear() noexcept {
  // Wipes the full capacity, not just the current size, and keeps the block for the next append.
  wipe(data_, capacity_);
  size_ = 0;
}

void SecretBuffer::release() noexcept {
  wipe(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept {
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal a
  // matching prefix. Only a difference in length returns early.
  return a.size_ == b.size_ && CRYPTO_memcmp(a.data_, b.data_, a.size_) == 0;
}

}  // namespace lumivare
