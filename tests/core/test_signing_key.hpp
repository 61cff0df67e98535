#pragma once
// A minisign key pair made for one test, and signatures in the form the
// update manifests carry them (the Base64 of the whole signature file).

#include <string>
#include <string_view>

namespace lumivare::testing {

class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // The Base64 of the two-line public key file (152 characters).
  std::string public_key_text() const;
  // A legacy ("Ed") signature of the content, with its global signature
  // over this trusted comment.
  std::string sign(std::string_view file_content,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:Lumivare.AppImage") const;
  // A signature whose trusted comment states the version it was signed for.
  std::string sign_version(std::string_view version) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  unsigned char key_id_[8] = {};
};

}  // namespace lumivare::testing
