// Test certificates made with OpenSSL at test time: a CA and a server
// certificate for 127.0.0.1 and localhost, valid from an hour ago for a day.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/fake_service.hpp"

namespace lumivare::testing {
namespace {

// Lets unique_ptr give the key back through OpenSSL's own free function, so a check that throws
// halfway through make_test_certificates still releases it.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// Turns OpenSSL's return codes into exceptions. Success differs by call: most setters return 1,
// while X509_sign returns the signature's size, hence the `> 0` tests there.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Builds the extension from OpenSSL's text syntax. Some values are worked out from the
// certificates in the context: "hash" reads the public key of `cert`, and "keyid:always" copies
// the key identifier of `issuer`, so both must be set before the call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // X509V3_CTX is a plain struct that starts uninitialised; this clears its configuration database
  // pointer, as the values here refer to no config section.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  // -1 appends. X509_add_ext stores a copy, so the extension made above still has to be freed
  // here.
  check(X509_add_ext(cert, extension, -1) == 1, "add extension");
  X509_EXTENSION_free(extension);
}

Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "new");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // The pointer belongs to the certificate, so the entry is added in place and nothing is freed
  // here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& path, auto&& writer) {
  FILE* file = std::fopen(path.c_str(), "we");
  check(file != nullptr, "open output");
  const bool ok = writer(file);
  // Closed before the result is checked, so a failed write does not leave the file open.
  std::fclose(file);
  check(ok, "write output");
}

}  // namespace

std::string machine_host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last one stays zero and the name is always
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  std::string host(name);
  if (host.empty() || host == "localhost") return {};
  // The name is pasted into a comma-separated extension value, where a comma or colon would be
  // read as syntax. One character outside this set, such as an underscore, gives up the whole
  // name.
  for (const char c : host) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!plain) return {};
  }
  return host;
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
  // afterwards.
  std::string pattern = (parent / "lumivare-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "key generation");

  Cert ca = new_certificate(ca_key.get(), "Lumivare Test CA", 1);
  // Issuer and subject are the same name, which makes this the self-signed root.
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "CA issuer");
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Signing comes last: the signature covers the names, dates and extensions, and a later change
  // would invalidate it.
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  Cert server = new_certificate(server_key.get(), "127.0.0.1", 2);
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "server issuer");
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // The machine's own name too, when it has a plain one: a client that
  // connects by that name goes through the system resolver.
  std::string names = "IP:127.0.0.1,DNS:localhost";
  if (const std::string host = machine_host_name(); !host.empty()) names += ",DNS:" + host;
  add_extension(server.get(), ca.get(), NID_subject_alt_name, names.c_str());
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  // The CA's key is not written out; it goes with `ca_key` on return, so nothing more can be
  // signed by this CA.
  TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  write_pem(files.ca_file, [&](FILE* file) { return PEM_write_X509(file, ca.get()) == 1; });
  write_pem(files.cert_file, [&](FILE* file) { return PEM_write_X509(file, server.get()) == 1; });
  write_pem(files.key_file, [&](FILE* file) {
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    return PEM_write_PrivateKey(file, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return files;
}

}  // namespace lumivare::testing
