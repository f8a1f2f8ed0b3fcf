/*
 * Wraps SQLite's C API so that failures come back as Result values carrying the connection's own
 * message. Opening a connection applies its settings, and prepare then hands out statements which
 * the connection owns in a least-recently-used cache. A caller binds values, steps through the
 * rows and reads columns; reuse through prepare resets the statement first. The connection pool
 * relies on healthy() before it lends an idle connection again.
 */
#include "database/sqlite.hpp"

#include <sqlite3.h>

namespace orvane::database {

namespace {
// SQLite leaves the handle null when it cannot allocate one. The message is copied, as a later
// call on the same connection may overwrite it.
std::string error_of(sqlite3* db) { return db ? std::string(sqlite3_errmsg(db)) : std::string("out of memory"); }
}  // namespace

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *number);
    } else {
        const auto& text = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the value may go away
        // before the statement runs.
        rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(error_of(db_));
    return {};
}

// A default-constructed view has a null data pointer, which SQLite binds as NULL and not as empty
// text.
Result<void> Statement::bind_text(int index, std::string_view text) {
    if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return fail(error_of(db_));
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is taken before the reset, which is another call on the connection. The reset
    // ends the failed run so that the statement can be used again.
    std::string message = error_of(db_);
    sqlite3_reset(stmt_);
    return fail(std::move(message));
}

Result<void> Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

std::optional<std::string> Statement::column_text(int index) const {
    // The type is asked first because it is undefined once SQLite has converted the value.
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!text) return std::nullopt;
    // The length is read after the text, so it counts the converted UTF-8 bytes: the integer 42
    // gives "42" and 2. Zero bytes inside the text are kept.
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string_view> Statement::column_view(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!text) return std::nullopt;
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

// NULL reads as 0 here; column_kind tells the two apart.
std::int64_t Statement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_real(int index) const { return sqlite3_column_double(stmt_, index); }

// Ask before reading the same column as text, since a conversion leaves its type undefined.
Statement::ColumnKind Statement::column_kind(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return ColumnKind::integer;
        case SQLITE_FLOAT: return ColumnKind::real;
        case SQLITE_TEXT: return ColumnKind::text;
        case SQLITE_BLOB: return ColumnKind::blob;
        default: return ColumnKind::null;
    }
}

Result<void> Statement::bind_real(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(error_of(db_));
    return {};
}

void Statement::reset() {
    // The return code only repeats the error of the last step, so it is ignored. A reset keeps the
    // bound values, which is why they are cleared separately.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     const ConnectionSettings& settings) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's lock around the connection, so callers must keep it to one thread at
    // a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (settings.create_if_missing) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still yield a handle. It holds the message and must be closed, in that
        // order.
        std::string message = error_of(db);
        sqlite3_close_v2(db);
        return fail(std::move(message));
    }
    // From here the connection owns the handle, so each early return below closes it.
    std::unique_ptr<Connection> connection(new Connection(db, settings.statement_cache));
    sqlite3_busy_timeout(db, static_cast<int>(settings.busy_timeout.count()));
    // The journal mode reads the file header, so a file that is no database fails here.
    if (settings.wal) {
        if (auto wal = connection->exec("PRAGMA journal_mode = WAL"); !wal) return std::unexpected(wal.error());
    }
    if (settings.foreign_keys) {
        // SQLite keeps this setting per connection, so every newly opened one needs it.
        if (auto fk = connection->exec("PRAGMA foreign_keys = ON"); !fk) return std::unexpected(fk.error());
    }
    // A first read sets up the write-ahead log and its index file while the connection lives.
    if (auto read = connection->exec("SELECT COUNT(*) FROM sqlite_master"); !read) {
        return std::unexpected(read.error());
    }
    return connection;
}

Connection::~Connection() {
    cache_.clear();  // statements finalize before the connection closes
    sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? std::string(message) : error_of(db_);
        // SQLite allocated the message, so it has to be released with SQLite's own function.
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

Result<Statement*> Connection::prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
        // Splicing moves the list node without invalidating iterators, so the stored age stays
        // correct.
        recent_.splice(recent_.begin(), recent_, it->second.age);
        it->second.statement->reset();
        return it->second.statement.get();
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(error_of(db_));
    }
    // With room for two, preparing A, B, A and then C drops B. A capacity of 0 turns eviction off.
    if (cache_capacity_ > 0 && cache_.size() >= cache_capacity_) {
        // The map entry goes first, because its key is read from the list node removed next.
        cache_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(key);
    auto statement = std::unique_ptr<Statement>(new Statement(db_, raw));
    Statement* out = statement.get();
    cache_.emplace(std::move(key), Cached{std::move(statement), recent_.begin()});
    return out;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::healthy() {
    // Autocommit is off while a transaction is open, so one left behind by an earlier borrower is
    // rolled back before reuse.
    if (!sqlite3_get_autocommit(db_)) {
        if (!exec("ROLLBACK")) return false;
    }
    auto probe = prepare("SELECT 1");
    // Running to the end leaves no read open on the connection.
    return probe && (*probe)->run().has_value();
}

std::string Connection::last_error() const { return error_of(db_); }

}  // namespace orvane::database
