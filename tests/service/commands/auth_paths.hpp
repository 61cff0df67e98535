// The desktop sign-in endpoints and the service origin the sign-in and
// session tests talk to.
#pragma once

namespace lumivare::service::test {

inline constexpr const char* kOrigin = "https://api.example.test";
inline constexpr const char* kCapabilitiesPath = "/api/auth/desktop/capabilities";
inline constexpr const char* kLoginPath = "/api/auth/desktop/login";
inline constexpr const char* kExchangePath = "/api/auth/desktop/exchange";
inline constexpr const char* kRefreshPath = "/api/auth/desktop/refresh";
inline constexpr const char* kLogoutPath = "/api/auth/desktop/logout";

}  // namespace lumivare::service::test
