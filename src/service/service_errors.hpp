#pragma once
// The fixed codes and messages of the service client. The shared pairs
// (network_unavailable, signed_out, session_changed, ...) are in
// base/errors.hpp.

#include "base/command_error.hpp"

namespace lumivare::service::errors {

inline constexpr ErrorText invalid_api_path{"invalid_api_path", "This API destination is not permitted."};
inline constexpr ErrorText invalid_api_origin{"invalid_api_origin", "This API destination is not permitted."};
inline constexpr ErrorText response_too_large{"response_too_large", "The server response was too large."};
inline constexpr ErrorText invalid_server_response{"invalid_server_response",
                                                   "Lumivare returned an unexpected response."};
inline constexpr ErrorText session_invalid{"session_invalid",
                                           "Your saved session could not be restored. Sign out and sign in again."};

}  // namespace lumivare::service::errors
