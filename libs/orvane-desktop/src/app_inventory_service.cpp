/*
 * Runs application discovery on a detached thread and shares its outcome among all callers. The
 * first call starts a flight, calls made meanwhile join it, and each waits on a condition variable
 * until the flight is done or its deadline passes. A success is kept for the life of the
 * inventory, while a failure or timeout keeps nothing, so a later call tries again. Icon lookups
 * by key read the kept list and never start a discovery themselves.
 */
#include "orvane_desktop/app_inventory_service.hpp"

#include <system_error>
#include <thread>

#include "base/utf8.hpp"
#include "orvane_desktop/desktop_entries.hpp"

namespace orvane::desktop {
namespace {

class SteadyInventoryClock final : public InventoryClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                    time_point deadline) override {
        // May return early or at the deadline without saying which; the waiting loop checks both
        // conditions again.
        changed.wait_until(lock, deadline);
    }
};

// Whole seconds are shown as such: 15000 gives "15 s", 1500 gives "1500 ms".
std::string discovery_deadline_text(std::chrono::milliseconds deadline) {
    const auto ms = deadline.count();
    const auto amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "Desktop app discovery did not finish within " + amount;
}

}  // namespace

std::shared_ptr<InventoryClock> steady_inventory_clock() { return std::make_shared<SteadyInventoryClock>(); }

// Shared with the discovery thread, which may outlive the inventory when it hangs.
struct DesktopAppInventory::State {
    // One attempt at discovery. The thread and every waiter hold it by shared pointer, so a waiter
    // still reads the outcome of its own attempt after the state has moved on to another.
    struct Flight {
        InventoryClock::time_point deadline;
        bool done = false;
        Result<std::shared_ptr<const std::vector<InstalledDesktopApp>>> result = fail("not finished");
    };

    DesktopAppDiscovery discover;
    std::shared_ptr<IconThemeLookup> icons;
    std::shared_ptr<InventoryClock> clock;
    std::chrono::milliseconds deadline;

    // Guards kept, flight and the contents of a flight. The four members above are set in the
    // constructor, before any thread can see them.
    std::mutex mutex;
    std::condition_variable changed;
    // Null until the first success and never replaced afterwards. The list is const, so holders of
    // the pointer can read it without the lock.
    std::shared_ptr<const std::vector<InstalledDesktopApp>> kept;
    std::shared_ptr<Flight> flight;  // the discovery running now, if any
    // Icon rendering goes through the theme one at a time.
    std::mutex icon_mutex;

    // Returns a copy, so the result does not depend on the lock. Before the first successful
    // discovery it finds nothing.
    std::optional<DesktopAppIconSource> kept_icon(std::string_view key) {
        std::lock_guard lock(mutex);
        if (!kept) return std::nullopt;
        for (const auto& app : *kept)
            if (app.icon && app.icon->cacheKey == key) return app.icon;
        return std::nullopt;
    }
};

DesktopAppInventory::DesktopAppInventory(DesktopAppDiscovery discover, std::shared_ptr<IconThemeLookup> icons,
                                         std::shared_ptr<InventoryClock> clock, std::chrono::milliseconds deadline)
    : state_(std::make_shared<State>()) {
    state_->discover = std::move(discover);
    state_->icons = std::move(icons);
    state_->clock = std::move(clock);
    state_->deadline = deadline;
}

// Neither waits for a running discovery nor stops it; the thread owns its own reference to the
// state.
DesktopAppInventory::~DesktopAppInventory() = default;

Result<std::vector<InstalledDesktopApp>> DesktopAppInventory::cached_desktop_apps() {
    // The shared list is immutable, so the caller gets a copy it may change.
    auto apps = ORVANE_TRY(shared_desktop_apps());
    return *apps;
}

Result<std::shared_ptr<const std::vector<InstalledDesktopApp>>> DesktopAppInventory::shared_desktop_apps() {
    auto state = state_;
    std::unique_lock lock(state->mutex);
    if (state->kept) return state->kept;
    auto flight = state->flight;
    if (!flight) {
        flight = std::make_shared<State::Flight>();
        // Belongs to the flight, not the caller: with a limit of 10 s, someone who joins after 4 s
        // waits at most 6 s more.
        flight->deadline = state->clock->now() + state->deadline;
        state->flight = flight;
        // Captures the state instead of this. Discovery runs without the lock, so waiters can time
        // out while it is still busy.
        auto run = [state, flight] {
            Result<std::shared_ptr<const std::vector<InstalledDesktopApp>>> result =
                fail("Desktop app discovery failed");
            try {
                auto found = state->discover();
                if (found)
                    result = std::make_shared<const std::vector<InstalledDesktopApp>>(std::move(*found));
                else
                    result = std::unexpected(std::move(found).error());
            } catch (const std::exception& e) {
                result = fail(std::string("Desktop app discovery failed: ") + e.what());
            }
            {
                std::lock_guard done_lock(state->mutex);
                flight->result = std::move(result);
                flight->done = true;
                // A discovery that passed its deadline was let go; what it found now is not kept.
                if (state->flight == flight) {
                    if (flight->result) state->kept = *flight->result;
                    state->flight.reset();
                }
            }
            // Several callers may be waiting on the same flight, so all must wake.
            state->changed.notify_all();
        };
        try {
            std::thread(std::move(run)).detach();
        } catch (const std::system_error& e) {
            // Left in place, the flight would make later callers wait for a thread that never
            // started.
            state->flight.reset();
            return fail(std::string("Desktop app discovery could not start: ") + e.what());
        }
    }
    while (!flight->done && state->clock->now() < flight->deadline)
        state->clock->wait_until(state->changed, lock, flight->deadline);
    // Tested before the timeout is reported, so a result that arrives right at the deadline still
    // counts.
    if (flight->done) return flight->result;
    // Past its deadline: let it go, so that the next call starts a new discovery.
    if (state->flight == flight) state->flight.reset();
    return fail(discovery_deadline_text(state->deadline));
}

// The first matching app decides. An empty optional means either no match or a match without an
// icon; only a failed discovery is an error.
Result<std::optional<DesktopAppIconSource>> DesktopAppInventory::find_desktop_app_icon_source(
    const DesktopAppIdentity& identity) {
    const auto apps = ORVANE_TRY(shared_desktop_apps());
    for (const auto& app : *apps)
        if (desktop_app_identities_match(app.appIdentity, identity)) return app.icon;
    return std::optional<DesktopAppIconSource>{};
}

std::optional<DesktopAppIconSource> DesktopAppInventory::parse_windows_icon_key(std::string_view key) const {
    const auto trimmed = utf8::trim_white_space(key);
    // A key that consists of the prefix alone names no icon.
    if (!trimmed.starts_with(kAppIconKeyPrefix) || trimmed.size() == kAppIconKeyPrefix.size()) return std::nullopt;
    return state_->kept_icon(trimmed);
}

Result<void> DesktopAppInventory::write_desktop_app_icon_png(const DesktopAppIconSource& source,
                                                             const std::filesystem::path& destination) {
    // Only what the inventory itself found is drawn, whatever the record handed in says.
    auto kept = state_->kept_icon(source.cacheKey);
    if (!kept) return fail("No icon found in " + source.sourcePath.string());
    if (destination.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(destination.parent_path(), ec);
        if (ec) return fail("Failed to create icon cache dir: " + ec.message());
    }
    // Taken after kept_icon has released the state lock, so a slow rendering never blocks callers
    // who only want the list.
    std::lock_guard lock(state_->icon_mutex);
    return render_app_icon_png(*kept, *state_->icons, destination);
}

// When used by the inventory, warn is called on the discovery thread, possibly after the caller
// has already timed out.
DesktopAppDiscovery xdg_desktop_app_discovery(std::function<void(const std::string&)> warn) {
    return [warn = std::move(warn)] { return discover_xdg_desktop_apps(warn); };
}

}  // namespace orvane::desktop
