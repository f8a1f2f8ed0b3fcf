/*
 * Checks the status snapshot and the log timestamps against fixed inputs. CPU load is worked out
 * from pairs of /proc/stat texts, first directly and then through the collecting coroutine, which
 * a Harness runs against a temporary file. The clock and log tests fix the UTC instant and set the
 * process time zone around it, so the expected text does not depend on the machine's own zone.
 */
#include "voice_input/status_snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/logging.hpp"
#include "platform/testing/fakes.hpp"
#include "support.hpp"

namespace {
using namespace orvane::voice_input;
using namespace orvane::voice_input::testing;

// TZ belongs to the whole process, so scopes must not overlap: the end of one unsets TZ for
// everyone. Each change is followed by tzset, which makes the C library take up the new value.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST(CompanionStatusSnapshot, CpuPercentFromTwoProcStatReadings) {
    const std::string first = "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    const std::string second = "cpu  160 0 140 900 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    // Total time grows from 1000 to 1200 and idle from 800 to 900, so 100 of 200 ticks were busy:
    // 50%.
    EXPECT_FLOAT_EQ(cpu_percent_between(first, second), 50.0f);
    // Equal readings leave no elapsed ticks to divide by; the answer is 0.
    EXPECT_FLOAT_EQ(cpu_percent_between(first, first), 0.0f);
    EXPECT_FLOAT_EQ(cpu_percent_between("garbage", second), 0.0f);
}

TEST(CompanionStatusSnapshot, ReadsTheFixtureTwiceAndNeverABattery) {
    orvane::platform::fakes::TempDir dir;
    const auto path = dir.path() / "stat";
    { std::ofstream(path) << "cpu  10 0 10 80 0 0 0 0 0 0\n"; }
    Harness h;
    const auto snapshot = h.run(collect_companion_status_snapshot(h.runtime.executor(), path));
    // The file does not change between the two readings, so the load is exactly 0.
    EXPECT_EQ(snapshot.cpu_percent, 0.0f);
    EXPECT_FALSE(snapshot.battery_percent);
    EXPECT_EQ(snapshot.time.size(), 5u);
    const auto json = nlohmann::json::parse(companion_status_snapshot_json(snapshot));
    EXPECT_TRUE(json["battery_percent"].is_null());
    EXPECT_EQ(companion_status_snapshot_json({"09:05", 12.5f, std::nullopt}),
              R"({"time":"09:05","cpu_percent":12.5,"battery_percent":null})");
}

TEST(CompanionStatusSnapshot, ClockTextIsLocalHoursAndMinutes) {
    ZoneScope zone("Asia/Shanghai");
    // 2026-12-16 01:05:00 UTC and 13:05:00 UTC.
    const auto morning =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{1} + std::chrono::minutes{5};
    EXPECT_EQ(local_clock_text(morning), "09:05");
    // 13:05 UTC plus eight hours; an afternoon time shows that the clock counts 24 hours.
    EXPECT_EQ(local_clock_text(morning + std::chrono::hours{12}), "21:05");
}

// Every log line's timestamp, in four zones: whole and half-hour offsets, ahead and behind UTC.
TEST(LogLineTimestamp, LocalDateTimeAndOffsetInFourZones) {
    // 2026-12-16 01:05:07 UTC.
    const auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{1} +
                      std::chrono::minutes{5} + std::chrono::seconds{7};
    // New York's offset also moves the date back a day, and Kolkata's half hour turns minute 05
    // into 35.
    const std::pair<const char*, const char*> cases[] = {
        {"Asia/Shanghai", "[2026-12-16][09:05:07][+08:00]"},
        {"America/New_York", "[2026-12-15][20:05:07][-05:00]"},
        {"UTC", "[2026-12-16][01:05:07][+00:00]"},
        {"Asia/Kolkata", "[2026-12-16][06:35:07][+05:30]"},
    };
    for (const auto& [zone, expected] : cases) {
        ZoneScope scope(zone);
        EXPECT_EQ(orvane::logging::local_timestamp_text(when), expected) << zone;
        EXPECT_TRUE(orvane::logging::format_log_line(when, orvane::log::Level::info, "app_lib", "m")
                        .starts_with(std::string(expected) + "[INFO][app_lib] m"));
    }
}

}  // namespace
