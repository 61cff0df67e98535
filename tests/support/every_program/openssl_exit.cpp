// A test program ends by returning from main, so the C library runs
// OpenSSL's exit-time clean-up, which frees OpenSSL's locks while the run
// time's worker threads may still be finishing work that the last
// fixtures' destructors posted (the HTTP client's shut-down, for one). The
// program itself never runs that clean-up: it ends with std::_Exit. Asking
// OpenSSL, before anything else initialises it, not to register the
// clean-up makes a test program's exit the program's.

#include <openssl/crypto.h>

namespace {

[[gnu::constructor(101)]] void keep_openssl_until_exit() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace
