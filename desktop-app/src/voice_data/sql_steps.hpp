#pragma once

// Small steps over one pooled connection, each failing with "<what>: <database text>".

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "database/pool.hpp"
#include "database/sqlite.hpp"

namespace orvane::voice_data {

using database::SqlValue;

inline Result<database::PooledConnection> take_connection(database::DbPool& pool) { return pool.acquire(); }

// Prepares `sql` and binds `values` from placeholder 1; the statement is ready to step.
inline Result<database::Statement*> bound_statement(database::Connection& db, std::string_view sql,
                                                    std::initializer_list<SqlValue> values, std::string_view what) {
    auto statement = db.prepare(sql);
    if (!statement) return fail(std::string(what) + ": " + statement.error().message());
    int index = 1;
    for (const auto& value : values) {
        if (auto bound = (*statement)->bind(index++, value); !bound)
            return fail(std::string(what) + ": " + bound.error().message());
    }
    return *statement;
}

inline Result<void> run_statement(database::Connection& db, std::string_view sql,
                                  std::initializer_list<SqlValue> values, std::string_view what) {
    auto statement = ORVANE_TRY(bound_statement(db, sql, values, what));
    if (auto ran = statement->run(); !ran) return fail(std::string(what) + ": " + ran.error().message());
    return {};
}

inline Result<void> exec_step(database::Connection& db, std::string_view sql, std::string_view what) {
    if (auto ran = db.exec(sql); !ran) return fail(std::string(what) + ": " + ran.error().message());
    return {};
}

// A transaction whose begin and commit fail with texts of their own; the body's failure rolls
// it back.
template <class Body>
Result<void> in_transaction(database::Connection& db, std::string_view begin_what, std::string_view commit_what,
                            Body&& body) {
    ORVANE_TRY(exec_step(db, "BEGIN IMMEDIATE", begin_what));
    if (auto done = body(); !done) {
        (void)db.exec("ROLLBACK");
        return done;
    }
    if (auto committed = exec_step(db, "COMMIT", commit_what); !committed) {
        (void)db.exec("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace orvane::voice_data
