#include "app_core/startup_services.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../settings_store/log_capture.hpp"
#include "../program/recording_app_event_sink.hpp"
#include "app_core/app_events.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono;

using testing::RecordingSink;
using testing::Sent;

class StartupServicesTest : public ::testing::Test {
protected:
    StartupServicesTest() {
        auto services = std::make_shared<StartupServiceRegistry>([this] { return now; });
        registry.manage<StartupServiceRegistry>(services);
        auto channel = std::make_shared<commands::AppEventChannel>();
        channel->bind(std::make_shared<RecordingSink>(sent));
        registry.manage<commands::AppEventChannel>(channel);
    }
    system_clock::time_point now{milliseconds(1765000000123)};
    StateRegistry registry;
    std::vector<Sent> sent;
    testing_support::LogCapture log;
};

TEST_F(StartupServicesTest, EachChangeIsKeptLoggedAndSentWithItsRecord) {
    struct Case {
        std::string_view id, label;
        StartupServiceStatus status;
        std::optional<std::string_view> message;
        std::string payload;
        std::string log_line;
    };
    const Case cases[] = {
        {"floater", "Companion Voice Surface", StartupServiceStatus::pending, "Waiting for companion listeners",
         R"({"id":"floater","label":"Companion Voice Surface","message":"Waiting for companion listeners","status":"pending","updatedAtMs":1765000000123})",
         "[StartupService] id=floater status=Pending message=Waiting for companion listeners"},
        {"hook_daemon", "Hook Daemon", StartupServiceStatus::pending, "Starting hook socket",
         R"({"id":"hook_daemon","label":"Hook Daemon","message":"Starting hook socket","status":"pending","updatedAtMs":1765000000123})",
         "[StartupService] id=hook_daemon status=Pending message=Starting hook socket"},
        {"voice_data", "Voice Data", StartupServiceStatus::ready, std::nullopt,
         R"({"id":"voice_data","label":"Voice Data","message":null,"status":"ready","updatedAtMs":1765000000123})",
         "[StartupService] id=voice_data status=Ready message=-"},
        {"voice_data", "Voice Data", StartupServiceStatus::deferred, "",
         R"({"id":"voice_data","label":"Voice Data","message":"","status":"deferred","updatedAtMs":1765000000123})",
         "[StartupService] id=voice_data status=Deferred message="},
        {"polish_templates", "Polish Templates", StartupServiceStatus::failed, "boom",
         R"({"id":"polish_templates","label":"Polish Templates","message":"boom","status":"failed","updatedAtMs":1765000000123})",
         "[StartupService] id=polish_templates status=Failed message=boom"},
    };
    for (const auto& c : cases) {
        sent.clear();
        set_startup_service_status(registry, c.id, c.label, c.status, c.message);
        ASSERT_EQ(sent.size(), 1u) << c.id;
        EXPECT_EQ(sent[0].event, "startup-service-changed");
        EXPECT_EQ(sent[0].payload.dump(), c.payload);
        EXPECT_EQ(log.messages().back(), c.log_line);
    }
}

TEST_F(StartupServicesTest, ALaterRecordReplacesTheEarlierOneAndItsLabel) {
    set_startup_service_status(registry, "x", "One", StartupServiceStatus::pending, "a");
    now += milliseconds(5);
    update_startup_service_status(registry, "x", "Two", StartupServiceStatus::pending, std::string("a"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload["updatedAtMs"], 1765000000123u);
    EXPECT_EQ(sent[1].payload["updatedAtMs"], 1765000000128u);
    auto kept = registry.get<StartupServiceRegistry>()->find("x");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->label, "Two");
}

TEST_F(StartupServicesTest, AClockBefore1970StampsZero) {
    now = system_clock::time_point(milliseconds(-1500));
    set_startup_service_status(registry, "x", "X", StartupServiceStatus::ready, std::nullopt);
    EXPECT_EQ(sent.at(0).payload["updatedAtMs"], 0u);
}

TEST(StartupServiceEntries, OneEntryPerIdInIdOrderTheLastWritten) {
    StartupServiceEntries entries;
    const auto at = system_clock::time_point(milliseconds(42));
    (void)insert_startup_service_entry(entries, "voice_engine", "Voice", StartupServiceStatus::pending, "a", at);
    (void)insert_startup_service_entry(entries, "hook_daemon", "Hooks", StartupServiceStatus::pending, std::nullopt,
                                       at);
    const auto last = insert_startup_service_entry(entries, "voice_engine", "Voice engine", StartupServiceStatus::ready,
                                                   std::nullopt, at + milliseconds(1));
    EXPECT_EQ(last.updated_at_ms, 43u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.begin()->first, "hook_daemon");
    EXPECT_EQ(entries.at("voice_engine").label, "Voice engine");
    EXPECT_EQ(entries.at("voice_engine").status, StartupServiceStatus::ready);
}

TEST(StartupServicesUnmanaged, WithoutARegistryOnlyAWarningIsWritten) {
    testing_support::LogCapture log;
    StateRegistry registry;
    set_startup_service_status(registry, "hook_daemon", "Hook Daemon", StartupServiceStatus::pending, "s");
    auto records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[0].message, "[StartupService] Registry is not managed; skip status update for hook_daemon");
}

}  // namespace
}  // namespace orvane::app
