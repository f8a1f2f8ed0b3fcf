/*
 * Keeps the assistant's sessions and messages in two SQLite tables. The work is layered: the
 * store_rows functions run synchronous SQL on a connection they are given, LocalAgentStore wraps
 * each of them in a job that borrows a pooled connection on a blocking thread, and
 * LocalAgentSessions opens the store and ensures the schema before each call. Clearing and
 * deleting also need a claim on the session id, taken before the work is queued and carried along
 * with it. Ids and time stamps come from a StoreIdentity, so a caller can supply its own sources
 * for both.
 */
#include "local_agent/store.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <atomic>

#include "base/error.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "config/local_agent_session_guard.hpp"
#include "database/app_db.hpp"

// Returns the failure of a step that yields nothing.
#define LOCAL_AGENT_STORE_CHECK(expr)                                                    \
    do {                                                                                 \
        if (auto checked_ = (expr); !checked_) return std::unexpected(checked_.error()); \
    } while (false)

namespace orvane::local_agent {
namespace {

// Run again each time a store is opened, hence IF NOT EXISTS throughout. An existing table is left
// as it is, so a column added here does not reach databases that already have the table.
// ensure_schema cuts the text at each semicolon, so a literal or comment in it must not contain
// one.
constexpr std::string_view kLocalAgentSchema = R"sql(
CREATE TABLE IF NOT EXISTS local_agent_sessions (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    metadata_json TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS local_agent_messages (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL,
    turn_id TEXT,
    status TEXT NOT NULL DEFAULT 'completed',
    metadata_json TEXT NOT NULL DEFAULT '{}',
    FOREIGN KEY(session_id) REFERENCES local_agent_sessions(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_local_agent_messages_session_created
    ON local_agent_messages(session_id, created_at);
)sql";

// decode_session_row reads by position, so these five columns must keep their order; kListSessions
// shares that decoder and has to match as well.
constexpr std::string_view kSelectSession =
    "SELECT id, title, created_at, updated_at, metadata_json FROM local_agent_sessions WHERE id = ? LIMIT 1";
constexpr std::string_view kInsertSession =
    "INSERT INTO local_agent_sessions (id, title, created_at, updated_at, metadata_json) VALUES (?, ?, ?, ?, ?)";
// The order of the columns is the order of the numbered binds in append_message; the two change
// together.
constexpr std::string_view kInsertMessage =
    "INSERT INTO local_agent_messages (id, session_id, role, content, created_at, turn_id, status, metadata_json) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kTouchSession = "UPDATE local_agent_sessions SET updated_at = ? WHERE id = ?";
// The newest window by time, rowid breaking ties so equal time stamps keep insert order; the
// index on (session_id, created_at) carries the rowid, so it serves filter and order alike.
constexpr std::string_view kRecentMessages =
    "SELECT id, session_id, role, content, created_at, turn_id, status, metadata_json FROM ("
    "SELECT id, session_id, role, content, created_at, turn_id, status, metadata_json, rowid AS position "
    "FROM local_agent_messages WHERE session_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?) "
    "ORDER BY created_at ASC, position ASC";
// The same window for the model's history, newest first: only the two columns it reads, in the
// index's own order, so no temporary tree re-sorts the rows; the caller turns them around.
constexpr std::string_view kRecentChatLines =
    "SELECT role, content FROM local_agent_messages WHERE session_id = ? "
    "ORDER BY created_at DESC, rowid DESC LIMIT ?";
// The later sort keys settle ties, so sessions with equal time stamps come back in the same order
// on each call.
constexpr std::string_view kListSessions =
    "SELECT id, title, created_at, updated_at, metadata_json FROM local_agent_sessions "
    "ORDER BY updated_at DESC, created_at DESC, id DESC";
constexpr std::string_view kCountSession = "SELECT COUNT(*) FROM local_agent_sessions WHERE id = ?";
constexpr std::string_view kDeleteMessages = "DELETE FROM local_agent_messages WHERE session_id = ?";
constexpr std::string_view kDeleteSession = "DELETE FROM local_agent_sessions WHERE id = ?";

// Puts the failed step in front of the cause, as in "get local agent session: disk I/O error".
// append_message recognizes its own failures by this prefix.
Error store_failure(std::string_view action, const Error& cause) {
    return Error(std::string(action) + ": " + cause.message());
}

Result<std::string> text_column(const database::Statement& row, int index, std::string_view name) {
    auto value = row.column_text(index);
    // Names the column, so a damaged row can be traced. Columns that may be NULL must not be read
    // through this function.
    if (!value) return fail("read local agent row: column " + std::string(name) + " is not text");
    return std::move(*value);
}

Result<LocalAgentSession> decode_session_row(const database::Statement& row) {
    LocalAgentSession s;
    s.id = ORVANE_TRY(text_column(row, 0, "id"));
    s.title = ORVANE_TRY(text_column(row, 1, "title"));
    s.created_at = ORVANE_TRY(text_column(row, 2, "created_at"));
    s.updated_at = ORVANE_TRY(text_column(row, 3, "updated_at"));
    s.metadata_json = ORVANE_TRY(text_column(row, 4, "metadata_json"));
    return s;
}

// Expects the eight columns of kRecentMessages in that order; the first unreadable required column
// fails the whole row.
Result<LocalAgentMessage> decode_message_row(const database::Statement& row) {
    LocalAgentMessage m;
    m.metadata_json = ORVANE_TRY(text_column(row, 7, "metadata_json"));
    // The presentation and the search summary have no columns of their own: both are unpacked from
    // the metadata text, which the message also keeps in its stored form.
    auto metadata = decode_local_agent_message_metadata(m.metadata_json);
    m.presentation = std::move(metadata.presentation);
    m.web_search_summary = std::move(metadata.web_search_summary);
    m.id = ORVANE_TRY(text_column(row, 0, "id"));
    m.session_id = ORVANE_TRY(text_column(row, 1, "session_id"));
    m.role = ORVANE_TRY(text_column(row, 2, "role"));
    m.content = ORVANE_TRY(text_column(row, 3, "content"));
    m.created_at = ORVANE_TRY(text_column(row, 4, "created_at"));
    // Read directly because the column may be NULL; a message without a turn simply has no id
    // here, where text_column would fail the row.
    m.turn_id = row.column_text(5);
    m.status = ORVANE_TRY(text_column(row, 6, "status"));
    return m;
}

std::string normalized_role(std::string_view role) {
    const std::string_view trimmed = utf8::trim_white_space(role);
    // Only these two exact spellings are kept. Everything else, such as "tool" or an empty role,
    // is stored as "user", so the column holds one of three values.
    if (trimmed == "assistant" || trimmed == "system") return std::string(trimmed);
    return "user";
}

Result<void> insert_session(database::Connection& db, const LocalAgentSession& s) {
    auto* insert = ORVANE_TRY(db.prepare(kInsertSession));
    // Parameters are numbered from 1, hence the increment before use. The list must follow the
    // column order of kInsertSession.
    for (int i = 0; const std::string* v : {&s.id, &s.title, &s.created_at, &s.updated_at, &s.metadata_json})
        LOCAL_AGENT_STORE_CHECK(insert->bind_text(++i, *v));
    return insert->run();
}

LocalAgentSession fresh_session(std::string id, const StoreIdentity& identity,
                                const std::optional<std::string>& title) {
    // The clock is read once, so a new session starts with equal creation and update times.
    std::string now = identity.timestamp();
    return LocalAgentSession{std::move(id), smart_assistant_title_or_default(title), now, now, "{}"};
}

Result<bool> session_exists(database::Connection& db, std::string_view id) {
    auto* count = ORVANE_TRY(db.prepare(kCountSession));
    LOCAL_AGENT_STORE_CHECK(count->bind_text(1, id));
    if (!ORVANE_TRY(count->step())) return false;
    // The value is taken out before the statement is run to its end, because the row is no longer
    // current after that.
    const bool found = count->column_int(0) > 0;
    (void)count->run();
    return found;
}

// The statement must have exactly one placeholder, the id. A DELETE that matches no row still
// succeeds, so callers that care about a missing session check for it beforehand.
Result<void> run_with_id(database::Connection& db, std::string_view sql, std::string_view id) {
    auto* statement = ORVANE_TRY(db.prepare(sql));
    LOCAL_AGENT_STORE_CHECK(statement->bind_text(1, id));
    return statement->run();
}

}  // namespace

std::string new_local_agent_id(std::string_view prefix) {
    // Boost's random generator draws its seed from the operating system's random source.
    thread_local boost::uuids::random_generator generate;
    const boost::uuids::uuid uuid = generate();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(prefix);
    id.push_back('_');
    // Each of the 16 bytes gives two digits, high half first, so 0xa7 becomes "a7". With the
    // prefix "las" the id is "las_" followed by 32 digits, 36 characters in all.
    for (const auto byte : uuid) {
        id.push_back(kHex[byte >> 4]);
        id.push_back(kHex[byte & 0x0f]);
    }
    return id;
}

// An unset clock function falls back to the real time; the id below follows the same pattern with
// the random generator.
std::string StoreIdentity::timestamp() const { return now ? now() : now_rfc3339(); }
std::string StoreIdentity::id(std::string_view prefix) const {
    return new_id ? new_id(prefix) : new_local_agent_id(prefix);
}

std::string smart_assistant_title_or_default(const std::optional<std::string>& title) {
    if (title) {
        // A title of nothing but white space counts as no title, and a real one is stored without
        // its outer white space.
        if (std::string trimmed = utf8::trimmed(*title); !trimmed.empty()) return trimmed;
    }
    return std::string(kDefaultSmartAssistantTitle);
}

std::vector<StoredChatLine> chat_history_lines(const std::vector<LocalAgentMessage>& messages) {
    std::vector<StoredChatLine> lines;
    lines.reserve(messages.size());
    for (const auto& m : messages) {
        // Follows the rule of load_chat_history for messages that are already in memory: trimmed
        // texts, blank ones dropped, the order kept.
        std::string content = utf8::trimmed(m.content);
        if (content.empty()) continue;
        lines.push_back({utf8::trimmed(m.role), std::move(content)});
    }
    return lines;
}

namespace store_rows {

Result<void> ensure_schema(database::Connection& db) {
    std::string_view rest = kLocalAgentSchema;
    while (!rest.empty()) {
        // When no semicolon is left, find returns npos, substr takes the whole remainder and the
        // next step empties it, which ends the loop. The present text yields four pieces: three
        // statements and a final line break that is skipped as empty.
        const std::size_t end = rest.find(';');
        const std::string_view piece = utf8::trim_white_space(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (piece.empty()) continue;
        if (auto ran = db.exec(piece); !ran)
            return std::unexpected(store_failure("ensure local agent schema", ran.error()));
    }
    return {};
}

Result<std::optional<LocalAgentSession>> get_session(database::Connection& db, std::string_view id) {
    auto select = db.prepare(kSelectSession);
    if (!select) return std::unexpected(store_failure("get local agent session", select.error()));
    if (auto bound = (*select)->bind_text(1, id); !bound)
        return std::unexpected(store_failure("get local agent session", bound.error()));
    auto row = (*select)->step();
    if (!row) return std::unexpected(store_failure("get local agent session", row.error()));
    // An unknown id is an ordinary answer, an empty optional, and not a failure. Callers that
    // require the session have to test for it.
    if (!*row) return std::optional<LocalAgentSession>();
    auto session = ORVANE_TRY(decode_session_row(**select));
    // Run to the end, so the statement lets go of its read snapshot: one left open on a pooled
    // connection makes that connection's next write fail as "database is locked" once another
    // connection has written.
    (void)(*select)->run();
    return std::optional(std::move(session));
}

Result<LocalAgentSession> create_session(database::Connection& db, const StoreIdentity& identity,
                                         const std::optional<std::string>& title) {
    LocalAgentSession session = fresh_session(identity.id("las"), identity, title);
    if (auto inserted = insert_session(db, session); !inserted)
        return std::unexpected(store_failure("create local agent session", inserted.error()));
    return session;
}

// Inserts a session under an id chosen by the caller and does not look for an existing one. The
// statement is a plain INSERT, so an id already in the table violates the primary key and comes
// back as an error.
Result<LocalAgentSession> ensure_session(database::Connection& db, const StoreIdentity& identity,
                                         std::string_view session_id, const std::optional<std::string>& title) {
    LocalAgentSession session = fresh_session(std::string(session_id), identity, title);
    if (auto inserted = insert_session(db, session); !inserted)
        return std::unexpected(store_failure("ensure local agent session", inserted.error()));
    return session;
}

Result<LocalAgentMessage> append_message(database::Connection& db, const StoreIdentity& identity,
                                         const AppendRequest& request) {
    // Refused before anything is written. The trimmed text is what gets stored, so later readers
    // find no outer white space.
    std::string content = utf8::trimmed(request.content);
    if (content.empty()) return fail("Local agent message is empty");
    auto metadata = encode_local_agent_message_metadata(request.presentation, request.web_search_summary);
    if (!metadata) return std::unexpected(store_failure("encode local agent message metadata", metadata.error()));
    // Built in full before the transaction starts, so the message handed back is the very one that
    // was bound to the insert, with the same id, time and cleaned role.
    LocalAgentMessage message{identity.id("lam"),
                              request.session_id,
                              normalized_role(request.role),
                              std::move(content),
                              identity.timestamp(),
                              request.turn_id,
                              request.status,
                              std::move(*metadata),
                              request.presentation,
                              request.web_search_summary};
    // The message and its session's touch land together or not at all.
    auto written = db.transaction([&]() -> Result<void> {
        // The inner function catches the early returns of the prepare and bind steps, so one line
        // below can label them all as an insert failure.
        auto inserted = [&]() -> Result<void> {
            auto* insert = ORVANE_TRY(db.prepare(kInsertMessage));
            int i = 0;
            for (const std::string* v :
                 {&message.id, &message.session_id, &message.role, &message.content, &message.created_at})
                LOCAL_AGENT_STORE_CHECK(insert->bind_text(++i, *v));
            // A missing turn id is bound as an empty value, not as an empty string, so it reads
            // back as missing.
            LOCAL_AGENT_STORE_CHECK(
                insert->bind(6, message.turn_id ? database::SqlValue(*message.turn_id) : database::SqlValue()));
            LOCAL_AGENT_STORE_CHECK(insert->bind_text(7, message.status));
            LOCAL_AGENT_STORE_CHECK(insert->bind_text(8, message.metadata_json));
            return insert->run();
        }();
        if (!inserted) return std::unexpected(store_failure("insert local agent message", inserted.error()));
        auto touched = [&]() -> Result<void> {
            auto* touch = ORVANE_TRY(db.prepare(kTouchSession));
            // The clock is read a second time, so the session's update time can be slightly later
            // than the message's creation time.
            LOCAL_AGENT_STORE_CHECK(touch->bind_text(1, identity.timestamp()));
            LOCAL_AGENT_STORE_CHECK(touch->bind_text(2, message.session_id));
            return touch->run();
        }();
        if (!touched) return std::unexpected(store_failure("touch local agent session", touched.error()));
        return {};
    });
    if (!written) {
        const std::string& text = written.error().message();
        // Failures from inside the transaction body carry one of these labels already and pass
        // unchanged. One from the transaction itself, such as a failed begin or commit, has none
        // and gets it below. The two texts must match the labels used above, or an error would be
        // labeled twice.
        if (text.starts_with("insert local agent message") || text.starts_with("touch local agent session"))
            return std::unexpected(written.error());
        return std::unexpected(store_failure("insert local agent message", written.error()));
    }
    return message;
}

// Steps the rows a recent-window query (`sql`) finds for a session, handing each to `on_row`.
template <class OnRow>
Result<void> for_each_recent_row(database::Connection& db, std::string_view sql, std::string_view session_id,
                                 OnRow on_row) {
    auto select = db.prepare(sql);
    if (!select) return std::unexpected(store_failure("list local agent messages", select.error()));
    auto bound = (*select)->bind_text(1, session_id);
    // The second bind runs only if the first succeeded, and its result replaces the first, so one
    // check covers both.
    if (bound) bound = (*select)->bind(2, static_cast<std::int64_t>(kRecentMessageWindow));
    if (!bound) return std::unexpected(store_failure("list local agent messages", bound.error()));
    for (;;) {
        auto row = (*select)->step();
        if (!row) return std::unexpected(store_failure("list local agent messages", row.error()));
        if (!*row) return {};
        // The callback receives the statement itself, positioned on the current row. The next step
        // replaces that row, so anything to be kept has to be copied out before returning.
        if (Result<void> taken = on_row(**select); !taken) return taken;
    }
}

Result<std::vector<LocalAgentMessage>> list_recent_messages(database::Connection& db, std::string_view session_id) {
    std::vector<LocalAgentMessage> messages;
    messages.reserve(kRecentMessageWindow);
    // The query already returns the window oldest first, so rows are appended as they come. One
    // row that cannot be decoded fails the whole list.
    ORVANE_TRY(for_each_recent_row(db, kRecentMessages, session_id, [&](database::Statement& row) -> Result<void> {
        messages.push_back(ORVANE_TRY(decode_message_row(row)));
        return {};
    }));
    return messages;
}

Result<std::vector<StoredChatLine>> load_chat_history(database::Connection& db, std::string_view session_id) {
    std::vector<StoredChatLine> lines;
    lines.reserve(kRecentMessageWindow);
    ORVANE_TRY(for_each_recent_row(db, kRecentChatLines, session_id, [&](database::Statement& row) -> Result<void> {
        // A view avoids copying the text twice: it points into the current row, and the trimmed
        // copies below are made before the next step.
        const auto role = row.column_view(0);
        if (!role) return fail("read local agent row: column role is not text");
        const auto content = row.column_view(1);
        if (!content) return fail("read local agent row: column content is not text");
        std::string text = utf8::trimmed(*content);
        // Blank messages are dropped after the window was cut, so they use up places in it and the
        // history can be shorter than the window even when older messages exist.
        if (!text.empty()) lines.push_back({utf8::trimmed(*role), std::move(text)});
        return {};
    }));
    // Rows arrive newest first, and the model needs them in the order of the conversation: 5, 4, 3
    // becomes 3, 4, 5.
    std::reverse(lines.begin(), lines.end());
    return lines;
}

Result<std::vector<LocalAgentSession>> list_sessions(database::Connection& db) {
    auto select = db.prepare(kListSessions);
    if (!select) return std::unexpected(store_failure("list local agent sessions", select.error()));
    std::vector<LocalAgentSession> sessions;
    for (;;) {
        auto row = (*select)->step();
        if (!row) return std::unexpected(store_failure("list local agent sessions", row.error()));
        if (!*row) break;
        sessions.push_back(ORVANE_TRY(decode_session_row(**select)));
    }
    return sessions;
}

// Removes the messages of a session but keeps its row, with id, title and creation time unchanged
// and only the update time renewed.
Result<LocalAgentSession> clear_session(database::Connection& db, const StoreIdentity& identity,
                                        std::string_view session_id) {
    // IMMEDIATE takes the write lock at the start, so no other connection can change the session
    // between the existence check and the deletes.
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(store_failure("begin clear local agent session", begun.error()));
    // The steps sit in one inner function so that a failure at any of them, the COMMIT included,
    // arrives at the single ROLLBACK below.
    auto cleared = [&]() -> Result<void> {
        auto found = session_exists(db, session_id);
        if (!found) return std::unexpected(store_failure("find local agent session to clear", found.error()));
        // Needed because DELETE and UPDATE succeed on zero rows: without it, clearing an unknown
        // id would look like a success.
        if (!*found) return fail("Local agent session not found: " + std::string(session_id));
        if (auto gone = run_with_id(db, kDeleteMessages, session_id); !gone)
            return std::unexpected(store_failure("clear local agent messages", gone.error()));
        auto touched = [&]() -> Result<void> {
            auto* touch = ORVANE_TRY(db.prepare(kTouchSession));
            LOCAL_AGENT_STORE_CHECK(touch->bind_text(1, identity.timestamp()));
            LOCAL_AGENT_STORE_CHECK(touch->bind_text(2, session_id));
            return touch->run();
        }();
        if (!touched) return std::unexpected(store_failure("touch cleared local agent session", touched.error()));
        if (auto committed = db.exec("COMMIT"); !committed)
            return std::unexpected(store_failure("commit clear local agent session", committed.error()));
        return {};
    }();
    if (!cleared) {
        (void)db.exec("ROLLBACK");
        // The caller gets the error that stopped the work; the result of the rollback is ignored
        // so that it cannot hide the cause.
        return std::unexpected(cleared.error());
    }
    // Read again after the commit, so the answer shows the stored row with its new time stamp.
    auto session = ORVANE_TRY(get_session(db, session_id));
    // The lock is gone after the commit, so another connection may have deleted the session in the
    // meantime.
    if (!session) return fail("Local agent session not found: " + std::string(session_id));
    return std::move(*session);
}

// Built like clear_session, with one transaction and one place for the rollback, so a failure
// leaves both the session and its messages in place.
Result<void> delete_session(database::Connection& db, std::string_view session_id) {
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun)
        return std::unexpected(store_failure("begin delete local agent session", begun.error()));
    auto deleted = [&]() -> Result<void> {
        auto found = session_exists(db, session_id);
        if (!found) return std::unexpected(store_failure("find local agent session to delete", found.error()));
        if (!*found) return fail("Local agent session not found: " + std::string(session_id));
        // The messages go by their own statement: the cascade needs foreign keys switched on.
        if (auto gone = run_with_id(db, kDeleteMessages, session_id); !gone)
            return std::unexpected(store_failure("delete local agent session messages", gone.error()));
        // Runs after the messages are gone and inside the same transaction, so no reader sees
        // messages left without their session.
        if (auto gone = run_with_id(db, kDeleteSession, session_id); !gone)
            return std::unexpected(store_failure("delete local agent session", gone.error()));
        if (auto committed = db.exec("COMMIT"); !committed)
            return std::unexpected(store_failure("commit delete local agent session", committed.error()));
        return {};
    }();
    if (!deleted) {
        (void)db.exec("ROLLBACK");
        return std::unexpected(deleted.error());
    }
    return {};
}

}  // namespace store_rows

// The one road from the coroutines to the database. The body must return a Result, because a
// connection that cannot be had is reported through the body's own return type.
template <class F>
auto LocalAgentStore::on_connection(F body) -> asio::awaitable<std::invoke_result_t<F&, database::Connection&>> {
    using R = std::invoke_result_t<F&, database::Connection&>;
    // Mutable so that a body may change its captures, as the clear and delete jobs do when they
    // give back their claim. The connection is acquired inside the job, so waiting for one blocks
    // a worker thread and not the coroutine's executor.
    auto job = [pool = pool_, body = std::move(body)]() mutable -> R {
        auto connection = pool->acquire();
        if (!connection) return std::unexpected(connection.error());
        return body(**connection);
    };
    co_return co_await runtime_->spawn_blocking(std::move(job));
}

asio::awaitable<Result<std::optional<LocalAgentSession>>> LocalAgentStore::get_session(std::string id) {
    auto job = [id = std::move(id)](database::Connection& db) { return store_rows::get_session(db, id); };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentStore::create_session(std::optional<std::string> title) {
    auto job = [this, title = std::move(title)](database::Connection& db) {
        return store_rows::create_session(db, identity_, title);
    };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentStore::ensure_session(std::string id,
                                                                           std::optional<std::string> title) {
    auto job = [this, id = std::move(id), title = std::move(title)](database::Connection& db) {
        return store_rows::ensure_session(db, identity_, id, title);
    };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<LocalAgentMessage>> LocalAgentStore::append_message(store_rows::AppendRequest request) {
    auto job = [this, request = std::move(request)](database::Connection& db) {
        return store_rows::append_message(db, identity_, request);
    };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<std::vector<LocalAgentMessage>>> LocalAgentStore::list_recent_messages(std::string session_id) {
    auto job = [id = std::move(session_id)](database::Connection& db) {
        return store_rows::list_recent_messages(db, id);
    };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<std::vector<StoredChatLine>>> LocalAgentStore::load_chat_history(std::string session_id) {
    auto job = [id = std::move(session_id)](database::Connection& db) { return store_rows::load_chat_history(db, id); };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<LocalAgentStore::SessionAndHistory>> LocalAgentStore::get_session_and_history(std::string id) {
    auto job = [id = std::move(id)](database::Connection& db) -> Result<SessionAndHistory> {
        auto session = ORVANE_TRY(store_rows::get_session(db, id));
        // A missing session is a successful answer with an empty history, and the message query is
        // skipped.
        if (!session) return SessionAndHistory{std::nullopt, std::vector<StoredChatLine>()};
        // Stored as a Result and not unwrapped: if the history cannot be read, the caller still
        // gets the session, with the failure beside it.
        auto history = store_rows::load_chat_history(db, id);
        return SessionAndHistory{std::move(session), std::move(history)};
    };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<std::vector<LocalAgentSession>>> LocalAgentStore::list_sessions() {
    auto job = [](database::Connection& db) { return store_rows::list_sessions(db); };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<std::vector<LocalAgentMessage>>> LocalAgentStore::list_messages(
    ListLocalAgentMessagesInput input) {
    // Returns the recent window, not the full log: sessions longer than kRecentMessageWindow show
    // only their newest messages.
    co_return co_await list_recent_messages(std::move(input.session_id));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentStore::create_session(CreateLocalAgentSessionInput input) {
    co_return co_await create_session(std::move(input.title));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentStore::clear_session(MutateLocalAgentSessionInput input) {
    // A refused claim ends the call here, before any work is queued.
    ORVANE_CO_TRY(auto acquired, config::LocalAgentClearGuard::acquire(input.session_id));
    // Held by shared pointer because the claim has to move on into the job, which may outlive this
    // coroutine.
    auto claim = std::make_shared<config::LocalAgentClearGuard>(std::move(acquired));
    co_return co_await clear_claimed_session(std::move(claim));
}

asio::awaitable<Result<void>> LocalAgentStore::delete_session(MutateLocalAgentSessionInput input) {
    ORVANE_CO_TRY(auto acquired, config::LocalAgentClearGuard::acquire(input.session_id));
    auto claim = std::make_shared<config::LocalAgentClearGuard>(std::move(acquired));
    co_return co_await delete_claimed_session(std::move(claim));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentStore::clear_claimed_session(
    std::shared_ptr<config::LocalAgentClearGuard> claim) {
    // The claim travels with the work, so it is given back when the work ends, never while its
    // transaction is still running. Once begun the work finishes and commits, whether or not the
    // caller still waits for the answer.
    auto job = [identity = identity_, claim = std::move(claim)](database::Connection& db) mutable {
        // The id comes from the claim, so the session cleared is exactly the one that was claimed.
        // The identity is the job's own copy.
        auto cleared = store_rows::clear_session(db, identity, claim->session_id());
        // Given back before the answer is handed over, so the caller's next call finds it free.
        claim.reset();
        return cleared;
    };
    co_return co_await on_connection(std::move(job));
}

asio::awaitable<Result<void>> LocalAgentStore::delete_claimed_session(
    std::shared_ptr<config::LocalAgentClearGuard> claim) {
    auto job = [claim = std::move(claim)](database::Connection& db) mutable {
        auto deleted = store_rows::delete_session(db, claim->session_id());
        // Released only after delete_session has committed or rolled back; the id is read from the
        // claim above, so the reset cannot come earlier.
        claim.reset();
        return deleted;
    };
    co_return co_await on_connection(std::move(job));
}

// Opens the pool, creates whatever tables are missing and only then hands out a store, so a store
// obtained here can rely on its tables being there.
asio::awaitable<Result<LocalAgentStore>> local_agent_store_ensure_schema(const StateRegistry& registry,
                                                                         Runtime& runtime, StoreIdentity identity) {
    ORVANE_CO_TRY(auto pool, co_await database::open_app_db_pool(registry, runtime));
    LocalAgentStore store(runtime, pool, std::move(identity));
    // The schema statements block, so they run on a blocking thread like the other database work.
    // The job holds its own handle to the pool.
    auto ensure = [shared = pool]() -> Result<void> {
        auto connection = shared->acquire();
        if (!connection) return std::unexpected(connection.error());
        return store_rows::ensure_schema(**connection);
    };
    ORVANE_CO_TRY_VOID(co_await runtime.spawn_blocking(std::move(ensure)));
    co_return store;
}

asio::awaitable<Result<std::vector<LocalAgentSession>>> LocalAgentSessions::list_sessions() {
    // The store lives for this one call; opening it again next time is fine because the schema
    // step changes nothing once the tables exist.
    ORVANE_CO_TRY(auto store, co_await local_agent_store_ensure_schema(registry_, runtime_, identity_));
    co_return co_await store.list_sessions();
}

asio::awaitable<Result<std::vector<LocalAgentMessage>>> LocalAgentSessions::list_messages(
    ListLocalAgentMessagesInput input) {
    ORVANE_CO_TRY(auto store, co_await local_agent_store_ensure_schema(registry_, runtime_, identity_));
    co_return co_await store.list_messages(std::move(input));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentSessions::create_session(CreateLocalAgentSessionInput input) {
    ORVANE_CO_TRY(auto store, co_await local_agent_store_ensure_schema(registry_, runtime_, identity_));
    co_return co_await store.create_session(std::move(input));
}

asio::awaitable<Result<LocalAgentSession>> LocalAgentSessions::clear_session(MutateLocalAgentSessionInput input) {
    // Claimed first: a busy or blank id is refused before the database is opened.
    ORVANE_CO_TRY(auto acquired, config::LocalAgentClearGuard::acquire(input.session_id));
    auto claim = std::make_shared<config::LocalAgentClearGuard>(std::move(acquired));
    ORVANE_CO_TRY(auto store, co_await local_agent_store_ensure_schema(registry_, runtime_, identity_));
    // Uses the variant that takes a claim: the store's own clear_session would try to claim the
    // same id again while this call still holds it.
    co_return co_await store.clear_claimed_session(std::move(claim));
}

asio::awaitable<Result<void>> LocalAgentSessions::delete_session(MutateLocalAgentSessionInput input) {
    // Claimed before the database is opened, as in clear_session. If opening fails, the claim ends
    // with this coroutine and the id is free again.
    ORVANE_CO_TRY(auto acquired, config::LocalAgentClearGuard::acquire(input.session_id));
    auto claim = std::make_shared<config::LocalAgentClearGuard>(std::move(acquired));
    ORVANE_CO_TRY(auto store, co_await local_agent_store_ensure_schema(registry_, runtime_, identity_));
    co_return co_await store.delete_claimed_session(std::move(claim));
}

}  // namespace orvane::local_agent
