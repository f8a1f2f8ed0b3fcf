// Upserts session records into the database file given as the first argument, numbering them from
// the second, and prints each id once its row is committed. Runs until it is killed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/pool.hpp"
#include "session_store/session_record_store.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto pool = orvane::database::DbPool::connect(argv[1]);
    if (!pool) return 3;
    auto db = (*pool)->acquire();
    if (!db || !orvane::session_store::rows::ensure_table(**db)) return 4;
    for (long n = std::atol(argv[2]);; ++n) {
        quor::core::SessionRecord record;
        record.id = "crash-" + std::to_string(n);
        record.created_at = std::to_string(1'700'000'000 + n);
        record.last_active = record.created_at;
        record.project_name = std::string(200, 'p');
        if (!orvane::session_store::rows::upsert(**db, record)) return 5;
        std::printf("%s\n", record.id.c_str());
        std::fflush(stdout);
    }
}
