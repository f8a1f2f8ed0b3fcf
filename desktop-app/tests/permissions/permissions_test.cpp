/*
 * Checks the permission functions themselves: the snapshot's JSON text, the status read, a
 * permission request and the opening of a settings page. A fake probe supplies statuses or
 * failures and records what was asked of it, while a log capture collects the messages and the
 * runtime fixture waits for the results. Each capture is made before the calls it checks, because
 * the tests count the messages exactly.
 */
#include "permissions/permissions.hpp"

#include <gtest/gtest.h>

#include "../database/test_runtime.hpp"
#include "../settings_store/log_capture.hpp"
#include "platform/testing/permission_fakes.hpp"

namespace orvane::permissions {
namespace {

using platform::fakes::FakePermissionProbe;
using S = PermissionState;

// The comparison is on the raw text, so the order of the keys and the lack of spaces count as much
// as the values.
TEST(PermissionSnapshot, SnakeCaseKeysInOrderAndEveryState) {
    EXPECT_EQ(permission_snapshot_text({S::not_required, S::not_required, S::not_required}),
              R"({"accessibility":"not_required","microphone":"not_required","screen_recording":"not_required"})");
    EXPECT_EQ(permission_snapshot_text({S::granted, S::granted, S::granted}),
              R"({"accessibility":"granted","microphone":"granted","screen_recording":"granted"})");
    // A different state in each position shows that each key reads its own field.
    EXPECT_EQ(permission_snapshot_text({S::not_determined, S::denied, S::restricted}),
              R"({"accessibility":"not_determined","microphone":"denied","screen_recording":"restricted"})");
    EXPECT_EQ(permission_snapshot_text({S::unsupported, S::granted, S::unsupported}),
              R"({"accessibility":"unsupported","microphone":"granted","screen_recording":"unsupported"})");
}

TEST(PermissionCommands, StatusAndRequestsLogOneLineEachWay) {
    testing_support::LogCapture log;
    testing_support::DbFixtureRuntime rt;
    FakePermissionProbe probe;
    // A default-made status means not required for all three permissions, as the log text below
    // spells out, and the fake answers it until a test sets another.
    EXPECT_EQ(rt.wait(read_permission_status(probe, rt.runtime)), PermissionStatus{});
    auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, since the elapsed time differs from run to run.
    EXPECT_TRUE(
        lines[0].starts_with("[Permissions] status refreshed accessibility=NotRequired "
                             "microphone=NotRequired screen_recording=NotRequired elapsed_ms="))
        << lines[0];

    // The lines expected for one permission. The completed text stops after the accessibility
    // field; the loop appends the other two fields, which are the same in each row.
    struct Case {
        Permission permission;
        std::string started;
        std::string completed;
    };
    const Case cases[] = {
        {Permission::accessibility, "[Permissions] accessibility permission request started",
         "[Permissions] accessibility permission request completed accessibility=NotRequired"},
        {Permission::microphone, "[Permissions] microphone permission request started",
         "[Permissions] microphone permission request completed accessibility=NotRequired"},
        {Permission::screen_recording, "[Permissions] screen recording permission request started",
         "[Permissions] screen recording permission request completed accessibility=NotRequired"},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that the count below covers just this request's started
        // and completed lines.
        testing_support::LogCapture each;
        EXPECT_EQ(rt.wait(run_permission_request(probe, rt.runtime, c.permission)), PermissionStatus{});
        auto logged = each.messages();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0], c.started);
        EXPECT_TRUE(logged[1].starts_with(c.completed + " microphone=NotRequired screen_recording=NotRequired "
                                                        "elapsed_ms="))
            << logged[1];
    }
    // One recorded request for each row: the plain status read at the top asked for nothing.
    EXPECT_EQ(probe.requests.size(), 3u);
}

TEST(PermissionCommands, AFailedReadIsUnsupported) {
    testing_support::LogCapture log;
    testing_support::DbFixtureRuntime rt;
    FakePermissionProbe probe;
    // The fake's status is a result, so it can hold a failure in place of a value.
    probe.status = fail("no session bus");
    // Callers get a failed read as an ordinary status with all three permissions unsupported, not
    // as an error they must handle.
    const PermissionStatus unknown{S::unsupported, S::unsupported, S::unsupported};
    EXPECT_EQ(rt.wait(read_permission_status(probe, rt.runtime)), unknown);
    EXPECT_EQ(rt.wait(run_permission_request(probe, rt.runtime, Permission::microphone)), unknown);
    auto records = log.take();
    // A failure adds one record to what a success logs: the read gives 1 + 1, records 0 and 1, and
    // the request 2 + 1, records 2 to 4.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].message, "[Permissions] background status check failed: no session bus");
    EXPECT_EQ(records[0].level, log::Level::warn);
    EXPECT_EQ(records[2].message, "[Permissions] microphone permission request started");
    EXPECT_EQ(records[3].message, "[Permissions] background permission request failed: no session bus");
}

TEST(PermissionCommands, OnlyTheMicrophoneHasASettingsPage) {
    testing_support::LogCapture log;
    FakePermissionProbe probe;
    // Both calls succeed without reaching the probe, whose counter stays at 0.
    EXPECT_TRUE(open_permission_settings(probe, Permission::accessibility).has_value());
    EXPECT_TRUE(open_permission_settings(probe, Permission::screen_recording).has_value());
    EXPECT_EQ(probe.opened, 0);
    probe.open_result =
        fail("open microphone settings: no settings program found (gnome-control-center or pavucontrol)");
    auto opened = open_permission_settings(probe, Permission::microphone);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(),
              "open microphone settings: no settings program found (gnome-control-center or pavucontrol)");
    // The fake counts the attempt although it answered with a failure.
    EXPECT_EQ(probe.opened, 1);
    // The line is logged for all three permissions, also where no page is opened or the opening
    // fails, so it does not prove that a page appeared.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"[Permissions] opening Accessibility settings",
                                                        "[Permissions] opening Screen Recording settings",
                                                        "[Permissions] opening Microphone settings"}));
}

}  // namespace
}  // namespace orvane::permissions
