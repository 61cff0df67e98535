/*
 * Decodes Base64-wrapped minisign texts into fixed-size records and checks a signature's global
 * signature through OpenSSL. Both parsers take the same path: decode the outer Base64, split it
 * into lines, check the comment prefixes, then decode the inner Base64 and compare its exact
 * length before copying bytes out. Input of the wrong form gives nullopt rather than a partly
 * filled record. The verifier rebuilds the signed message from the parsed record alone, so the
 * original text need not be kept.
 */
#include "core/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace lumivare {
namespace {

// Gives -1 for '=' as well, so decode_base64 has to deal with padding before it calls this.
int base64_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines without their line ends ("\n", or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further '\n', end is npos and substr takes the rest. The break below must then
    // come before remove_prefix, because npos + 1 wraps to 0 and the loop would not end. A final
    // line end adds no empty line: "a\n" gives one line, "a\n\n" gives two.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes without looking at the length of `from`; callers check the decoded size
// first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix, because the text after it is kept and is part of the signed
// message. The untrusted comment's text is dropped, so its prefix can end at the colon.
constexpr std::string_view kTrusted = "trusted comment: ";

struct PkeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + static_cast<std::size_t>(j)];
      // Padding counts only in the third or fourth place of the last group. Anywhere else '='
      // reaches base64_value and is refused.
      if (c == '=' && last && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a digit after padding
      values[j] = base64_value(c);
      if (values[j] < 0) return std::nullopt;
    }
    // "TWE=" gives 19, 22, 4 and 0, which pack into 0x4D6100; with one padding sign only the bytes
    // 0x4D and 0x61 ("Ma") are written.
    const unsigned group = (static_cast<unsigned>(values[0]) << 18) | (static_cast<unsigned>(values[1]) << 12) |
                           (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    out.push_back(static_cast<char>((group >> 16) & 0xff));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return std::nullopt;
  const auto lines = split_lines(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!lines[i].empty()) return std::nullopt;
  }
  const auto packed = decode_base64(lines[1]);
  // 42 is 2 + 8 + 32 bytes, which keeps both copies below within bounds.
  if (!packed || packed->size() != 42 || packed->substr(0, 2) != "Ed") return std::nullopt;
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*packed).substr(2, 8));
  copy_bytes(key.key, std::string_view(*packed).substr(10, 32));
  return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return std::nullopt;
  const auto lines = split_lines(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) return std::nullopt;
  }
  const auto packed = decode_base64(lines[1]);
  // 74 is 2 + 8 + 64 bytes: algorithm, key id and signature.
  if (!packed || packed->size() != 74) return std::nullopt;
  const std::string_view algorithm = std::string_view(*packed).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::nullopt;
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::nullopt;

  MinisignSignature out;
  out.prehashed = algorithm == "ED";
  copy_bytes(out.key_id, std::string_view(*packed).substr(2, 8));
  copy_bytes(out.signature, std::string_view(*packed).substr(10, 64));
  // The lines are views into the local `file`, so the comment is copied into a string of its own.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(out.global_signature, *global);
  return out;
}

bool verify_minisign_global_signature(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!context) return false;
  // Ed25519 takes no separate digest, hence the null type, and OpenSSL verifies it only in one
  // call over the whole message.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;

  // Built with an explicit length, so zero bytes inside the signature do not cut the message
  // short.
  std::string message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  message += signature.trusted_comment;
  // OpenSSL answers 1 only for a match; a mismatch and an internal error both become false.
  return EVP_DigestVerify(context.get(), signature.global_signature.data(), signature.global_signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace lumivare
