#pragma once

// The local assistant's sessions and messages, in the tables "local_agent_sessions" and
// "local_agent_messages" of the application database. The store keeps nothing in memory: each
// call borrows a connection from the pool on the blocking pool and answers its result or one
// error text ("<action>: <database message>").
//
// Ids are "las_"/"lam_" and the 32 hex digits of a fresh random UUID; time stamps are the stores'
// RFC 3339 texts, so ordering by them as text is ordering by time. A message's insert and its
// session's touch run in one transaction; messages of equal time stamps keep insert order.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/state_registry.hpp"
#include "database/pool.hpp"
#include "local_agent/records.hpp"

namespace orvane::config {
class LocalAgentClearGuard;
}

namespace orvane::local_agent {

inline constexpr std::size_t kRecentMessageWindow = 500;
inline constexpr std::string_view kDefaultSmartAssistantTitle = "Dovuz Uvozeradi";

// "<prefix>_" and the 32 lowercase hex digits of a random version-4 UUID.
std::string new_local_agent_id(std::string_view prefix);

// Where the store takes its time stamps and ids; tests set their own.
struct StoreIdentity {
    std::function<std::string()> now;                            // now_rfc3339 when empty
    std::function<std::string(std::string_view prefix)> new_id;  // new_local_agent_id when empty
    std::string timestamp() const;
    std::string id(std::string_view prefix) const;
};

// The trimmed title, or "Dovuz Uvozeradi" for none or blanks.
std::string smart_assistant_title_or_default(const std::optional<std::string>& title);

// One message as the model's history takes it (the role trimmed, the text trimmed, blanks out).
struct StoredChatLine {
    std::string role;
    std::string content;
};

// The statements on one connection; blocking.
namespace store_rows {
Result<void> ensure_schema(database::Connection& db);
Result<std::optional<LocalAgentSession>> get_session(database::Connection& db, std::string_view id);
Result<LocalAgentSession> create_session(database::Connection& db, const StoreIdentity& identity,
                                         const std::optional<std::string>& title);
Result<LocalAgentSession> ensure_session(database::Connection& db, const StoreIdentity& identity,
                                         std::string_view session_id, const std::optional<std::string>& title);
struct AppendRequest {
    std::string session_id;
    std::string role;
    std::string content;
    std::optional<std::string> turn_id;
    std::optional<LocalAgentMessagePresentation> presentation;
    std::optional<LocalAgentWebSearchSummary> web_search_summary;
    // "completed", or "cut" for an answer the model stopped at its length limit.
    std::string status = "completed";
};
Result<LocalAgentMessage> append_message(database::Connection& db, const StoreIdentity& identity,
                                         const AppendRequest& request);
Result<std::vector<LocalAgentMessage>> list_recent_messages(database::Connection& db, std::string_view session_id);
// The same window as the model's history (`chat_history_lines` of it), read without the columns
// the history does not use.
Result<std::vector<StoredChatLine>> load_chat_history(database::Connection& db, std::string_view session_id);
// Newest change first (updated_at, then created_at, then id, all descending).
Result<std::vector<LocalAgentSession>> list_sessions(database::Connection& db);
// Inside one transaction: the session must exist ("Local agent session not found: <id>"); its
// messages go and its updated_at becomes now. Then the session as it is.
Result<LocalAgentSession> clear_session(database::Connection& db, const StoreIdentity& identity,
                                        std::string_view session_id);
// Inside one transaction: the same check, its messages (by their own statement, whether or not
// foreign keys are on), then the session row.
Result<void> delete_session(database::Connection& db, std::string_view session_id);
}  // namespace store_rows

// The model's view of stored messages: blank ones dropped, the rest trimmed.
std::vector<StoredChatLine> chat_history_lines(const std::vector<LocalAgentMessage>& messages);

class LocalAgentStore {
public:
    LocalAgentStore(Runtime& runtime, std::shared_ptr<database::DbPool> pool, StoreIdentity identity = {})
        : runtime_(&runtime), pool_(std::move(pool)), identity_(std::move(identity)) {}

    const std::shared_ptr<database::DbPool>& pool() const { return pool_; }

    asio::awaitable<Result<std::optional<LocalAgentSession>>> get_session(std::string id);
    asio::awaitable<Result<LocalAgentSession>> create_session(std::optional<std::string> title);
    // A plain insert under the caller's id: an existing row fails with the primary-key error.
    asio::awaitable<Result<LocalAgentSession>> ensure_session(std::string id, std::optional<std::string> title);
    asio::awaitable<Result<LocalAgentMessage>> append_message(store_rows::AppendRequest request);
    // The newest 500, oldest first.
    asio::awaitable<Result<std::vector<LocalAgentMessage>>> list_recent_messages(std::string session_id);
    asio::awaitable<Result<std::vector<StoredChatLine>>> load_chat_history(std::string session_id);
    // `get_session`, then, when the session is there, `load_chat_history` of it, in one trip to
    // the blocking pool: what a turn on a stored session reads before it asks the model.
    struct SessionAndHistory {
        std::optional<LocalAgentSession> session;
        Result<std::vector<StoredChatLine>> history;  // empty when there is no session
    };
    asio::awaitable<Result<SessionAndHistory>> get_session_and_history(std::string id);

    // What the session procedures of the local API answer.
    asio::awaitable<Result<std::vector<LocalAgentSession>>> list_sessions();
    asio::awaitable<Result<std::vector<LocalAgentMessage>>> list_messages(ListLocalAgentMessagesInput input);
    asio::awaitable<Result<LocalAgentSession>> create_session(CreateLocalAgentSessionInput input);
    // Both reserve the session against running turns for their whole work ("Local agent session
    // is busy: <id>" while a turn holds it).
    asio::awaitable<Result<LocalAgentSession>> clear_session(MutateLocalAgentSessionInput input);
    asio::awaitable<Result<void>> delete_session(MutateLocalAgentSessionInput input);
    // The same on a session already claimed. The claim is held by the work on the connection and
    // given back when that work ends; a caller that goes away before it answers has the work
    // rolled back.
    asio::awaitable<Result<LocalAgentSession>> clear_claimed_session(
        std::shared_ptr<config::LocalAgentClearGuard> claim);
    asio::awaitable<Result<void>> delete_claimed_session(std::shared_ptr<config::LocalAgentClearGuard> claim);

private:
    template <class F>
    auto on_connection(F body) -> asio::awaitable<std::invoke_result_t<F&, database::Connection&>>;

    Runtime* runtime_;
    std::shared_ptr<database::DbPool> pool_;
    StoreIdentity identity_;
};

// Takes the application database pool (its own error text unchanged on failure), makes sure the
// schema is there ("ensure local agent schema: …") and hands out the store over it.
asio::awaitable<Result<LocalAgentStore>> local_agent_store_ensure_schema(const StateRegistry& registry,
                                                                         Runtime& runtime, StoreIdentity identity = {});

// The session procedures of the local API ("localAgent.listSessions", "listMessages",
// "createSession", "clearSession", "deleteSession") over the application database: each call
// takes the pool and makes sure of the schema first, so nothing is opened before the first call.
class LocalAgentSessions {
public:
    LocalAgentSessions(const StateRegistry& registry, Runtime& runtime, StoreIdentity identity = {})
        : registry_(registry), runtime_(runtime), identity_(std::move(identity)) {}

    asio::awaitable<Result<std::vector<LocalAgentSession>>> list_sessions();
    asio::awaitable<Result<std::vector<LocalAgentMessage>>> list_messages(ListLocalAgentMessagesInput input);
    asio::awaitable<Result<LocalAgentSession>> create_session(CreateLocalAgentSessionInput input);
    asio::awaitable<Result<LocalAgentSession>> clear_session(MutateLocalAgentSessionInput input);
    asio::awaitable<Result<void>> delete_session(MutateLocalAgentSessionInput input);

private:
    const StateRegistry& registry_;
    Runtime& runtime_;
    StoreIdentity identity_;
};

}  // namespace orvane::local_agent
