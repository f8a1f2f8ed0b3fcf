#pragma once

// The trust store of every TLS client here (WebSocket and HTTP alike): the system's
// root certificates, plus one extra certificate authority file when one is set.

#include <optional>
#include <string>

namespace orvane::net {

// Adds the certificate authorities of a PEM file to the system roots; nothing resets it to the
// system roots alone. Tests hand their own authority to both clients this way.
void set_extra_ca_file(std::optional<std::string> pem_path);
std::optional<std::string> extra_ca_file();

}  // namespace orvane::net
