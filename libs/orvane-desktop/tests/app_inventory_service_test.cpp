/*
 * Tests the app inventory's shared, cached discovery, its deadline, and the icon keys it accepts.
 * A scripted discovery blocks on its own thread until the test releases an answer, and a virtual
 * clock passes the deadline without real waiting. Tests with concurrent callers first wait until a
 * run has begun and only then release it or advance the time, so the outcome does not hang on
 * thread timing.
 */
#include "orvane_desktop/app_inventory_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "desktop_apps_fixture.hpp"

namespace {
using namespace orvane::desktop;
using namespace std::chrono_literals;

// Time moves only when the test says so; waiters look again every millisecond of real time.
class VirtualInventoryClock final : public InventoryClock {
public:
    time_point now() override { return time_point{} + std::chrono::milliseconds(elapsed_ms_.load()); }
    // Ignores the deadline passed in and returns after about 1 ms or on a notification. The caller
    // must therefore check its condition and now() again in a loop, which is how it notices
    // advance().
    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, time_point) override {
        changed.wait_for(lock, 1ms);
    }
    void advance(std::chrono::milliseconds by) { elapsed_ms_ += by.count(); }

private:
    // Atomic because the test thread advances it while waiting callers read it.
    std::atomic<long long> elapsed_ms_{0};
};

// A discovery the test answers by hand: each run waits until released, then gives `answer`.
struct ScriptedDiscovery {
    // Guards the run count, the flag and the answer, which the test and discovery threads share.
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    bool released = false;
    orvane::Result<std::vector<InstalledDesktopApp>> answer = std::vector<InstalledDesktopApp>{};

    // The flag stays set, so later runs return the current answer at once; a second call only
    // swaps that answer.
    void release(orvane::Result<std::vector<InstalledDesktopApp>> with) {
        std::lock_guard lock(mutex);
        answer = std::move(with);
        released = true;
        changed.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex);
        released = false;
    }
    // Returns once at least n runs have started, not finished.
    void wait_for_runs(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return runs >= n; });
    }
    int run_count() {
        std::lock_guard lock(mutex);
        return runs;
    }
};

// Shared with the discovery thread, which may outlive the test's own reference.
DesktopAppDiscovery scripted(std::shared_ptr<ScriptedDiscovery> script) {
    // The lambda holds its own shared pointer, which keeps the script alive for a run that is
    // still blocked when the test ends.
    return [script]() -> orvane::Result<std::vector<InstalledDesktopApp>> {
        std::unique_lock lock(script->mutex);
        ++script->runs;
        // Announced before blocking, or wait_for_runs could not see a run that is held.
        script->changed.notify_all();
        script->changed.wait(lock, [&] { return script->released; });
        return script->answer;
    };
}

// The name serves as executable and, with ".desktop", as app user model id, so tests can look the
// app up by either. The icon name is one that the fixture theme holds, so it can really be drawn.
InstalledDesktopApp app_with_icon(std::string name, std::string entry) {
    InstalledDesktopApp app;
    app.id = "windows:aumid:" + name;
    app.name = name;
    app.appIdentity.windowsExes = {name};
    app.appIdentity.windowsAppUserModelIds = {name + ".desktop"};
    app.icon = DesktopAppIconSource{"windows-icon:" + entry, entry, "fixture-editor"};
    return app;
}

class InventoryService : public ::testing::Test {
protected:
    std::shared_ptr<VirtualInventoryClock> clock = std::make_shared<VirtualInventoryClock>();
    std::shared_ptr<ScriptedDiscovery> script = std::make_shared<ScriptedDiscovery>();
    ScriptedDiscovery& discovery = *script;
    apps_fixture::FixtureFolder temp;
    apps_fixture::DesktopAppsFixture fixture = apps_fixture::make_desktop_apps_fixture(temp.path);
    std::shared_ptr<IconThemeLookup> icons = make_hicolor_icon_lookup({fixture.data_dir});
    std::unique_ptr<DesktopAppInventory> inventory =
        std::make_unique<DesktopAppInventory>(scripted(script), icons, clock);

    // Runs before the members are destroyed and frees a discovery that is still held, so its
    // thread can finish.
    void TearDown() override { discovery.release(std::vector<InstalledDesktopApp>{}); }
};

// Callers that arrive during the run join it and later ones get the kept list, so the count is 1
// however the eight threads are scheduled.
TEST_F(InventoryService, EightCallersShareOneDiscovery) {
    std::vector<std::future<orvane::Result<std::vector<InstalledDesktopApp>>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return inventory->cached_desktop_apps(); }));
    discovery.wait_for_runs(1);
    discovery.release(std::vector<InstalledDesktopApp>{app_with_icon("editor", "/e.desktop")});
    for (auto& call : calls) {
        auto apps = call.get();
        ASSERT_TRUE(apps);
        ASSERT_EQ(apps->size(), 1u);
    }
    EXPECT_EQ(discovery.run_count(), 1);
    // Kept: a later call does not discover again, even if the desktop changed meanwhile.
    discovery.release(std::vector<InstalledDesktopApp>{});
    // The script would now answer with an empty list, so a size of 1 proves that the first answer
    // was used.
    EXPECT_EQ(inventory->cached_desktop_apps()->size(), 1u);
    EXPECT_EQ(discovery.run_count(), 1);
}

TEST_F(InventoryService, AnErrorGoesToEveryWaiterAndIsNotKept) {
    std::vector<std::future<orvane::Result<std::vector<InstalledDesktopApp>>>> calls;
    for (int i = 0; i < 3; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return inventory->cached_desktop_apps(); }));
    discovery.wait_for_runs(1);
    discovery.release(orvane::fail("the folders cannot be read"));
    for (auto& call : calls) {
        auto apps = call.get();
        ASSERT_FALSE(apps);
        EXPECT_EQ(apps.error().message(), "the folders cannot be read");
    }
    // (A caller that came after the failure ran a discovery of its own and failed the same way.)
    const int runs_before = discovery.run_count();
    discovery.release(std::vector<InstalledDesktopApp>{app_with_icon("editor", "/e.desktop")});
    auto again = inventory->cached_desktop_apps();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
    // Exactly one more run: the failure was not kept, and the success came from a new discovery.
    EXPECT_EQ(discovery.run_count(), runs_before + 1);
}

// A caller gives up at the deadline even though the discovery thread is still blocked, and that
// stuck run must not stop the next call from starting its own.
TEST_F(InventoryService, AHungDiscoveryTimesOutAndTheNextCallTriesAgain) {
    auto first = std::async(std::launch::async, [&] { return inventory->cached_desktop_apps(); });
    discovery.wait_for_runs(1);
    clock->advance(kDesktopAppDiscoveryDeadline - 1ms);
    // One virtual millisecond short, the call must still be waiting; 20 ms of real time lets the
    // waiter look at the clock several times.
    EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
    clock->advance(1ms);
    auto timed_out = first.get();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "Desktop app discovery did not finish within 10 s");

    auto second = std::async(std::launch::async, [&] { return inventory->cached_desktop_apps(); });
    // The first run is still held, so a count of 2 shows that a second one started beside it.
    discovery.wait_for_runs(2);
    discovery.release(std::vector<InstalledDesktopApp>{app_with_icon("viewer", "/v.desktop")});
    auto apps = second.get();
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ(apps->front().name, "viewer");
}

// Both entries match, and the first has no icon; the search must stop there and not go on to the
// second one's icon. The wanted id also shows that blanks and letter case are ignored.
TEST_F(InventoryService, TheFirstMatchingEntryDecidesEvenWithoutAnIcon) {
    auto plain = app_with_icon("editor", "/first.desktop");
    plain.icon.reset();
    discovery.release(std::vector<InstalledDesktopApp>{plain, app_with_icon("editor", "/second.desktop")});
    DesktopAppIdentity wanted;
    wanted.windowsAppUserModelIds = {" EDITOR.desktop "};
    auto found = inventory->find_desktop_app_icon_source(wanted);
    ASSERT_TRUE(found);
    // The outer result is a success and the inner value is empty: having no icon is not an error.
    EXPECT_FALSE(*found);
    wanted.windowsAppUserModelIds = {"nothing.desktop"};
    EXPECT_FALSE(*inventory->find_desktop_app_icon_source(wanted));
}

// A key is valid only if it names an entry in the kept list, so the same key fails before the
// first discovery. Blanks around it are trimmed, but the prefix must match in exact case, and
// paths that exist on disk do not count by that alone.
TEST_F(InventoryService, IconKeysOnlyOfKeptEntries) {
    const auto entry = (fixture.data_home / "applications/fixture-editor.desktop").string();
    EXPECT_FALSE(inventory->parse_windows_icon_key("windows-icon:" + entry));  // nothing kept yet
    discovery.release(std::vector<InstalledDesktopApp>{app_with_icon("editor", entry)});
    ASSERT_TRUE(inventory->cached_desktop_apps());

    const struct {
        std::string key;
        bool found;
    } rows[] = {
        {"windows-icon:" + entry, true},
        {"  windows-icon:" + entry + " \n", true},
        {"Windows-Icon:" + entry, false},
        {"windows-icon:", false},
        {"windows-icon:/etc/passwd", false},
        {"windows-icon:" + fixture.data_dir.string(), false},
        {"common:editor", false},
    };
    for (const auto& row : rows) {
        auto source = inventory->parse_windows_icon_key(row.key);
        EXPECT_EQ(source.has_value(), row.found) << row.key;
        if (source) {
            EXPECT_EQ(source->cacheKey, "windows-icon:" + entry);
        }
    }

    const auto out = temp.path / "cache" / "icons" / "editor.png";
    // The test does not create the folders of this path itself, unlike a plain render, which fails
    // on a missing one.
    ASSERT_TRUE(
        inventory->write_desktop_app_icon_png(*inventory->parse_windows_icon_key("windows-icon:" + entry), out));
    EXPECT_TRUE(std::filesystem::is_regular_file(out));
    // A record not from the inventory is not drawn, whatever path it names.
    DesktopAppIconSource forged{"windows-icon:/etc/passwd", "/etc/passwd", "/etc/passwd"};
    EXPECT_FALSE(inventory->write_desktop_app_icon_png(forged, temp.path / "forged.png"));
    // The refusal must also leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(temp.path / "forged.png"));

    DesktopAppIdentity wanted;
    // Matches the executable "editor" whatever its letter case, this time finding an entry that
    // has an icon.
    wanted.windowsExes = {"EDITOR"};
    auto found = inventory->find_desktop_app_icon_source(wanted);
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->sourcePath, entry);
}

}  // namespace
