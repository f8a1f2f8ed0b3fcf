// The operations on the WebSocket stream over TLS (read, write, close), compiled once for every
// user of them.
#include "ws_connection_impl.hpp"

namespace orvane::net::detail {

template WsStream start_connection<TlsWs>(std::shared_ptr<Connection<TlsWs>>);

}  // namespace orvane::net::detail
