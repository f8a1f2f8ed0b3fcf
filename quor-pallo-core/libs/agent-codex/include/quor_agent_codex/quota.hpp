#pragma once

// Codex's quota: the account and rate-limit results of its app server as a quota snapshot, and
// the probe that asks a short-lived `codex app-server` child for them over its standard input and
// output, one JSON message per line ("initialize" within 8 s, "account/read" within 3 s,
// "account/rateLimits/read" within 4 s). The child leads its own process group and is killed
// with it and reaped on every path, a cancelled caller's included.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "quor_agent_codex/client.hpp"
#include "quor_pallo_core/quota.hpp"

namespace quor::codex {

class CodexDiscovery;

// The snapshot of a rate-limits result (windows may be empty) and, when given, an account result.
core::QuotaSnapshot codex_rate_limits_from_result(const Json& rate_limits, const std::optional<Json>& account);
std::optional<core::QuotaWindow> codex_rate_limit_window(std::string_view key, const Json* window);
// An API-key account exposes no quota: QuotaUnavailable.
std::optional<core::ConnectorError> check_codex_quota_auth(const std::optional<Json>& account);

struct CodexQuotaProbeOptions {
    std::string command;                             // the Codex program
    std::optional<std::string> path_env;             // the child's PATH
    std::map<std::string, std::string> environment;  // added to the child's
    std::chrono::milliseconds initialize_wait{8'000};
    std::chrono::milliseconds account_wait{3'000};
    std::chrono::milliseconds rate_limits_wait{4'000};
};

// One probe. Blocking; `cancelled` (when given) ends it within 100 ms, child killed and reaped.
ConnectorResult<core::QuotaSnapshot> run_codex_quota_probe(orvane::platform::ProcessSpawner& spawner,
                                                           const CodexQuotaProbeOptions& options,
                                                           const std::atomic<bool>* cancelled = nullptr);

// The first verified Codex that offers quota queries, probed on the blocking pool.
asio::awaitable<ConnectorResult<core::QuotaSnapshot>> probe_codex_quota(orvane::Runtime& runtime,
                                                                        CodexDiscovery& discovery);

}  // namespace quor::codex
