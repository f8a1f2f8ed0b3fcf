#pragma once

// The providers' plain HTTP requests go through the libcurl client of the network transports.
// Calls block: run them on the runtime's blocking pool.

#include "net/http_client.hpp"

namespace quor::voice {

using orvane::net::HttpClient;
using orvane::net::HttpClientBuilder;
using orvane::net::HttpResponse;

}  // namespace quor::voice
