#pragma once

// The stored records of coding-agent sessions: one row per session in "session_records" of the
// application database. The store answers its callers with empty results when the database fails
// (no record, an empty list, false, zero) and says what failed in the log.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "database/sqlite.hpp"
#include "quor_pallo_core/session_record.hpp"

namespace orvane::session_store {

using quor::core::AgentProvider;
using quor::core::SessionRecord;
using quor::core::SessionStatus;

class SessionRecordStore {
public:
    virtual ~SessionRecordStore() = default;
    // Newest `last_active` first; rows that do not read are skipped.
    virtual asio::awaitable<std::vector<SessionRecord>> list() = 0;
    virtual asio::awaitable<std::optional<SessionRecord>> get(std::string id) = 0;
    virtual asio::awaitable<void> upsert(SessionRecord record) = 0;
    // Changes status and `last_active` of an existing record, in one transaction; creates nothing.
    virtual asio::awaitable<void> update_status(std::string id, SessionStatus status, std::string last_active) = 0;
    virtual asio::awaitable<bool> remove(std::string id) = 0;
    virtual asio::awaitable<std::uint64_t> clear() = 0;
    // The records whose id is one of `ids`, newest first, each once.
    virtual asio::awaitable<std::vector<SessionRecord>> with_ids(std::vector<std::string> ids) = 0;
};

// The store over the shared application database pool.
std::shared_ptr<SessionRecordStore> session_record_store_handle(const StateRegistry& registry, Runtime& runtime);
// Registers the store under SessionRecordStore unless one is registered already.
void create_session_record_store(StateRegistry& registry, Runtime& runtime);

// The statements on one connection; blocking. The async store runs them on the blocking pool.
namespace rows {
Result<void> ensure_table(database::Connection& db);
Result<void> upsert(database::Connection& db, const SessionRecord& record);
// Each record read, and each row that did not read as its id.
struct Decoded {
    std::vector<SessionRecord> records;
    std::vector<std::string> unreadable_ids;
};
Result<Decoded> list(database::Connection& db);
Result<std::optional<SessionRecord>> get(database::Connection& db, std::string_view id);
// Read and write inside one transaction; false when there is no readable record under `id`.
Result<bool> update_status(database::Connection& db, std::string_view id, SessionStatus status,
                           std::string_view last_active);
Result<bool> remove(database::Connection& db, std::string_view id);
Result<std::uint64_t> clear(database::Connection& db);
// Queries in IN lists of at most 500 ids (SQLite's parameter limit is not reached).
Result<Decoded> with_ids(database::Connection& db, std::span<const std::string> ids);
}  // namespace rows

inline constexpr std::size_t kMaxIdsPerQuery = 500;

// "active", "idle", "aborted", "error".
std::string_view session_status_name(SessionStatus status);

// The provider's bare session id: "claude-code:" or "claude:" come off for Claude Code, "codex:"
// for Codex; the other provider's prefix, an empty key or an empty rest give none.
std::optional<std::string_view> strip_provider_session_prefix(const AgentProvider& provider, std::string_view key);

// Whole Unix seconds as decimal text; "0" for a clock before 1970.
std::string unix_seconds_now_text(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace orvane::session_store
