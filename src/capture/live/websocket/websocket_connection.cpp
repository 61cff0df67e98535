#include "capture/live/websocket/websocket_connection.hpp"

namespace lumivare::capture {

WebSocketSettings websocket_settings_of_build() { return {}; }

std::shared_ptr<const LiveConnector> websocket_connector(WebSocketSettings) { return nullptr; }

}  // namespace lumivare::capture
