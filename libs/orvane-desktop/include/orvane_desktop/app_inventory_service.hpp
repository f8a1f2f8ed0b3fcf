#pragma once

// The program's one inventory of installed applications: discovered once, kept for the life of
// the process, copied out to every caller.
//
// The discovery runs on a thread of its own, outside the cache lock, one at a time: callers that
// come while it runs wait for that same discovery, each until its deadline. A discovery that fails
// or passes its deadline is not kept, every caller waiting on it receives its error, and the next
// call starts a new one. Icons are served only for keys of entries in the kept inventory, so a
// page cannot have any other file of the disk rendered or probed.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orvane_desktop/app_icons.hpp"
#include "orvane_desktop/app_inventory.hpp"

namespace orvane::desktop {

inline constexpr std::chrono::milliseconds kDesktopAppDiscoveryDeadline{10'000};

// The time the deadline is measured in, injected so that tests move it by hand.
class InventoryClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~InventoryClock() = default;
    virtual time_point now() = 0;
    // Waits on `changed` until it is notified or `deadline` has come, whichever first (it may
    // return early; the caller checks again).
    virtual void wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                            time_point deadline) = 0;
};
std::shared_ptr<InventoryClock> steady_inventory_clock();

using DesktopAppDiscovery = std::function<Result<std::vector<InstalledDesktopApp>>()>;

class DesktopAppInventory {
public:
    DesktopAppInventory(DesktopAppDiscovery discover, std::shared_ptr<IconThemeLookup> icons,
                        std::shared_ptr<InventoryClock> clock = steady_inventory_clock(),
                        std::chrono::milliseconds deadline = kDesktopAppDiscoveryDeadline);
    ~DesktopAppInventory();
    DesktopAppInventory(const DesktopAppInventory&) = delete;
    DesktopAppInventory& operator=(const DesktopAppInventory&) = delete;

    // The kept list, discovering it first when there is none. Blocks its caller (run it on the
    // blocking pool).
    Result<std::vector<InstalledDesktopApp>> cached_desktop_apps();
    // The same kept list, shared rather than copied: for a reader that takes only a part of each
    // entry. The list never changes once kept; a later discovery keeps a new one.
    Result<std::shared_ptr<const std::vector<InstalledDesktopApp>>> shared_desktop_apps();
    // The icon of the first entry, in list order, whose identity matches `identity`.
    Result<std::optional<DesktopAppIconSource>> find_desktop_app_icon_source(const DesktopAppIdentity& identity);
    // The icon source of a key: "windows-icon:" (exactly) and the desktop entry of an entry in the
    // kept inventory, white space around the key aside. Never discovers: before a listing there
    // are no keys to resolve.
    std::optional<DesktopAppIconSource> parse_windows_icon_key(std::string_view key) const;
    // Renders the icon of a kept entry as a 32 x 32 PNG at `destination`, making its folder.
    Result<void> write_desktop_app_icon_png(const DesktopAppIconSource& source,
                                            const std::filesystem::path& destination);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The discovery over this desktop's XDG folders (desktop_entries.hpp); each skipped file's
// warning goes to `warn`.
DesktopAppDiscovery xdg_desktop_app_discovery(std::function<void(const std::string&)> warn);

}  // namespace orvane::desktop
