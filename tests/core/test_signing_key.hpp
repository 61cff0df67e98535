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
  // A legacy ("Ed") signature of the content, with its global signature.
  std::string sign(std::string_view file_content) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  unsigned char key_id_[8] = {};
};

}  // namespace lumivare::testing
