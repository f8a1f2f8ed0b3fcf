#pragma once

// Real SQLite files in a temporary folder for the voice data tests, seeded and read back through
// the sqlite3 command-line program, and a runtime to wait for coroutines on.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/runtime.hpp"
#include "database/pool.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"

namespace orvane::voice_data::testing {

// The output of `sqlite3 <file>` given `sql` on its standard input.
inline std::string sqlite_cli(const std::filesystem::path& file, const std::string& sql) {
    const std::filesystem::path script = file.parent_path() / "script.sql";
    {
        std::FILE* out = std::fopen(script.c_str(), "w");
        std::fwrite(sql.data(), 1, sql.size(), out);
        std::fclose(out);
    }
    const std::string command = "/usr/bin/sqlite3 -batch '" + file.string() + "' < '" + script.string() + "' 2>&1";
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        std::size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
        pclose(pipe);
    }
    return output;
}

struct VoiceDataDb {
    platform::fakes::TempDir dir;
    std::filesystem::path file = dir.path() / "dorvik.db";
    std::shared_ptr<database::DbPool> pool;

    std::string cli(const std::string& sql) const { return sqlite_cli(file, sql); }
    void open() {
        auto connected = database::DbPool::connect(file);
        ASSERT_TRUE(connected) << connected.error().message();
        pool = *connected;
    }
};

struct VoiceDataRuntime {
    Runtime runtime{Runtime::Options{.workers = 2, .blocking_threads = 4}};
    template <class T>
    T wait(asio::awaitable<T> work) {
        return testing_support::run_awaitable_on(runtime.executor(), std::move(work));
    }
};

}  // namespace orvane::voice_data::testing
