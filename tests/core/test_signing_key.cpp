/*
 * Makes a throwaway Ed25519 key and writes its public key and signatures as minisign text, so
 * tests can check signatures without a stored private key. The constructor creates the key and a
 * random key id, and both go into what the other methods build. Each finished text is wrapped in
 * Base64 once more as a whole.
 */
#include "test_signing_key.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace lumivare::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends: 42 bytes need 56 + 1. The resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

TestSigningKey::TestSigningKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  check(key != nullptr, "ed25519 key");
  key_ = key;
  check(RAND_bytes(key_id_, sizeof key_id_) == 1, "key id");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string TestSigningKey::public_key_text() const {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  check(EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &length) == 1, "raw public key");
  // The packed key is 2 + 8 + 32 = 42 bytes, or 56 characters in Base64. With the 56-byte comment
  // line and the last newline the file has 113 bytes, which gives the 152 characters stated in the
  // header.
  std::string packed = "Ed";
  packed.append(reinterpret_cast<const char*>(key_id_), sizeof key_id_);
  packed.append(reinterpret_cast<const char*>(raw), sizeof raw);
  const std::string file = "untrusted comment: minisign public key 0123456789ABCDEF\n" + base64(packed) + "\n";
  return base64(file);
}

std::string TestSigningKey::sign_version(std::string_view version) const {
  return sign("file", "timestamp:1700000000\tfile:Lumivare.AppImage\tversion:" + std::string(version));
}

std::string TestSigningKey::sign(std::string_view file_content, std::string_view trusted_comment) const {
  const auto ed25519 = [this](std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Ed25519 hashes internally, so the digest has to stay null and the message is signed in one
    // call. Each message gets a fresh context.
    check(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1, "init");
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    check(EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1,
          "sign");
    return std::string(reinterpret_cast<const char*>(signature), length);
  };
  const std::string signature = ed25519(file_content);
  const std::string trusted(trusted_comment);
  std::string packed = "Ed";
  packed.append(reinterpret_cast<const char*>(key_id_), sizeof key_id_);
  packed += signature;
  // Covers the raw signature bytes followed by the comment text, without the "trusted comment: "
  // prefix. Changing the comment, and so the version in it, breaks this signature.
  const std::string global = ed25519(signature + trusted);
  const std::string file = "untrusted comment: signature from a test key\n" + base64(packed) +
                           "\ntrusted comment: " + trusted + "\n" + base64(global) + "\n";
  return base64(file);
}

}  // namespace lumivare::testing
