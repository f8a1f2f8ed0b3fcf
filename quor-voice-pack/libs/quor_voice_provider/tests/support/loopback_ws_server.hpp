#pragma once

// The loopback servers of the network transports' test support, under the names the provider
// tests use.

#include "net/testing/loopback_ws_server.hpp"

namespace quor::voice::testing {

namespace asio = boost::asio;

using orvane::net::testing::ConnectionScript;
using orvane::net::testing::LoopbackHttpServer;
using orvane::net::testing::LoopbackWsServer;
using orvane::net::testing::make_test_certificates;
using orvane::net::testing::ServerConnection;
using orvane::net::testing::ServerMessage;
using orvane::net::testing::TestCertificates;
using orvane::net::testing::TinyProxy;
using orvane::net::testing::TlsFiles;

}  // namespace quor::voice::testing
