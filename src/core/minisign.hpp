#pragma once
// Minisign public keys and signature files, as the update manifests carry
// them: each is the Base64 form of the whole text file.
//
// A public key file is two lines: an untrusted comment and the Base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature file is
// four lines: an untrusted comment, the Base64 of the algorithm ("Ed", or
// "ED" for a BLAKE2b-prehashed file), the key id and the 64-byte signature
// of the file, the trusted comment, and the Base64 of the global signature:
// the Ed25519 signature of the file signature followed by the trusted
// comment's text. The global signature needs no release file, so it can be
// checked when the manifest is read; the file signature itself can only be
// checked against the downloaded file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivare {

// Standard Base64 with padding; white space is not allowed inside.
std::optional<std::string> decode_base64(std::string_view text);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The Base64 text of a public key file.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file);

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The Base64 text of a signature file.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view base64_file);

// True when the signature was made with this key: the key ids match and the
// global signature verifies.
bool verify_minisign_global_signature(const MinisignPublicKey& key, const MinisignSignature& signature);

}  // namespace lumivare
