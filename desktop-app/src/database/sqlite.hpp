#pragma once

// A thin owner of SQLite's C API: one connection, its prepared statements (cached per connection),
// and transactions. Every call here blocks; run it on the runtime's blocking pool. A connection
// serves one thread at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::database {

struct ConnectionSettings {
    std::chrono::milliseconds busy_timeout{5'000};
    std::size_t statement_cache = 100;
    bool create_if_missing = true;
    bool wal = true;
    bool foreign_keys = true;
};

// NULL, an integer or a text, as bound to a placeholder.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

class Statement {
public:
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Placeholders count from 1.
    Result<void> bind(int index, const SqlValue& value);
    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_real(int index, double value);
    // True while a row is available; false when the statement is done.
    Result<bool> step();
    // Runs to the end, ignoring rows.
    Result<void> run();
    // The column as text; none for NULL.
    std::optional<std::string> column_text(int index) const;
    // The same without a copy; valid until the next step or reset.
    std::optional<std::string_view> column_view(int index) const;
    std::int64_t column_int(int index) const;
    double column_real(int index) const;
    // The stored type of the column in the current row.
    enum class ColumnKind : std::uint8_t { integer, real, text, blob, null };
    ColumnKind column_kind(int index) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void reset();
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Connection {
public:
    // Opens `file` exactly as given (no URI decoding) and applies the settings.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                    const ConnectionSettings& settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs statements that take no parameters.
    Result<void> exec(std::string_view sql);
    // A prepared statement from the cache, reset and unbound; valid until the next `prepare` of
    // the same text or the connection's end.
    Result<Statement*> prepare(std::string_view sql);
    // Rows changed by the last completed INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // Outside any transaction and still answering.
    bool healthy();
    std::string last_error() const;

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; rolls back when it fails.
    template <class F>
    auto transaction(F&& body) -> decltype(body()) {
        if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
        auto result = body();
        if (!result) {
            (void)exec("ROLLBACK");
            return result;
        }
        if (auto committed = exec("COMMIT"); !committed) {
            (void)exec("ROLLBACK");
            return std::unexpected(committed.error());
        }
        return result;
    }

private:
    Connection(sqlite3* db, std::size_t cache_capacity) : db_(db), cache_capacity_(cache_capacity) {}

    struct Cached {
        std::unique_ptr<Statement> statement;
        std::list<std::string>::iterator age;
    };
    sqlite3* db_;
    std::size_t cache_capacity_;
    std::unordered_map<std::string, Cached> cache_;
    std::list<std::string> recent_;  // most recently used first
};

}  // namespace orvane::database
