#pragma once

// The trust store of every TLS client (WebSocket and HTTP alike) lives with the network
// transports; the providers name it here.

#include "net/tls_trust.hpp"

namespace quor::voice {

using orvane::net::extra_ca_file;
using orvane::net::set_extra_ca_file;

}  // namespace quor::voice
