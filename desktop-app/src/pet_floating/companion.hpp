#pragma once

// The desktop pet in its companion window: the presentation the window shows (collapsed, peek,
// voice, agent, launcher) and its revision, the placement of the window for it, the Voice
// presentation of a dictation routed into it (the floater), the display watcher that moves a
// cursor-following pet to the pointer's monitor, and the page's window commands. Window requests
// go to the platform's companion window; page events leave through the outlets.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "pet_floating/pet_config.hpp"
#include "pet_floating/placement.hpp"
#include "platform/companion_window.hpp"

namespace orvane::settings_store {
class SettingsStore;
}

namespace orvane::pet_floating {

inline constexpr std::string_view kCompanionLabel = "companion";
inline constexpr std::string_view kPresentationRequestedEvent = "pet-floating-presentation-requested";
inline constexpr std::string_view kConfigChangedEvent = "pet-floating-config-changed";
// The companion page's word that it drew a presentation: {"mode", "revision"}.
inline constexpr std::string_view kPresentationDrawnEvent = "pet-floating-presentation-drawn";
inline constexpr std::string_view kConfigChangedBusEvent = "pet.config_changed";

struct PetFloatingPresentation {
    std::string mode = "collapsed";
    std::string reason = "status";
    std::uint64_t revision = 1;
    bool operator==(const PetFloatingPresentation&) const = default;
};
std::string presentation_json_text(const PetFloatingPresentation& presentation);

// The monitors the display watcher told apart last, the one it saw last among them: a monitor is
// known again by its id ("name:x:y:w:h:scale", the scale at two decimals), compared as the id's
// parts. A pointer that goes back and forth between monitors finds each one kept, so a change of
// monitor copies no record; a monitor not kept (a new one, or a known name with another work area
// or scale) takes a free slot, else the one filled longest ago.
class DisplayKeys {
public:
    // True (and recorded) when `monitor`'s id differs from the one seen last.
    bool take(const CompanionMonitor& monitor);

private:
    static constexpr std::size_t kKept = 4;
    std::array<CompanionMonitor, kKept> kept_;
    std::size_t count_ = 0;
    std::size_t last_ = 0;
    std::size_t oldest_ = 0;  // the slot a new monitor takes once all are used
};

// The presentation both sides agree on; the revision advances on every real change, wrapping
// past the largest value to 1 (never 0, which a page would read as "none").
class PetPresentationState {
public:
    PetFloatingPresentation set(std::string_view reason, std::string_view mode);
    PetFloatingPresentation snapshot() const;
    // The window size of the stored mode when it follows the cursor ("collapsed", "peek"); none
    // for the panels. Read without the lock: the display watcher asks twice a second.
    std::optional<LogicalSize> cursor_following_size() const {
        switch (following_.load(std::memory_order_acquire)) {
            case kFollowsCollapsed: return kCollapsedSize;
            case kFollowsPeek: return kPeekSize;
            default: return std::nullopt;
        }
    }
    // True (and recorded) when the monitor's id differs from the display key the watcher saw
    // last. Compared as the id's parts, so the text is not built on every tick. The display
    // watcher's alone (it runs on the main thread) and read by nothing else, so it takes no lock.
    bool take_display_key(const CompanionMonitor& monitor) { return display_keys_.take(monitor); }
    void set_revision_for_test(std::uint64_t revision);

private:
    static constexpr std::uint8_t kFollowsCollapsed = 0, kFollowsPeek = 1, kStaysPut = 2;
    static std::uint8_t following_of(std::string_view word);

    mutable std::mutex mutex_;
    PetFloatingPresentation current_;
    // The stored mode as an index into the sizes (0 collapsed, 1 peek, 2 a panel), kept with it.
    std::atomic<std::uint8_t> following_{0};
    DisplayKeys display_keys_;  // not under `mutex_`: see take_display_key
};

struct CompanionOutlets {
    // A page event; `target` names one window's page ("companion"), none every page.
    std::function<void(std::string_view name, const std::string& payload_json, std::optional<std::string_view> target)>
        emit;
    // The application event of a changed configuration ("pet-floating-config-changed", the whole
    // configuration in its written form) to every page; without it the page event goes out as
    // `emit` sends it.
    std::function<void(const nlohmann::json& config)> config_changed;
    // The bus event of a changed configuration to its stream subscribers; none when no bus runs.
    std::function<void(std::string_view name, const nlohmann::json& payload)> publish;
    // How many stream subscribers the bus has now (the pages are not counted).
    std::function<std::size_t()> stream_clients;
    // Runs a task on the main thread (the window event loop).
    std::function<void(std::function<void()>)> post_main;
    // True while the screenshot quick ask occupies the companion window.
    std::function<bool()> quick_ask_active;
    // Closes the screenshot quick ask when the monitor it was taken on is gone.
    std::function<void()> close_quick_ask_on_lost_monitor;
};

struct ContentSizeAnswer {
    bool applied = false;
    std::optional<double> height;
};

class PetCompanion {
public:
    PetCompanion(std::shared_ptr<PetFloatingConfigState> config, std::shared_ptr<platform::CompanionWindow> window,
                 std::shared_ptr<settings_store::SettingsStore> settings, CompanionOutlets outlets);
    ~PetCompanion();
    PetCompanion(const PetCompanion&) = delete;
    PetCompanion& operator=(const PetCompanion&) = delete;

    PetFloatingConfigState& config() { return *config_; }
    PetPresentationState& presentation() { return presentation_; }
    OverlayGeometryCache& geometry_cache() { return cache_; }

    // Placement (main thread).
    void ensure_companion_window(const PetFloatingConfig& config, LogicalSize size);
    // The same on the monitor path, with the monitor the caller already selected.
    void ensure_companion_window_on(const PetFloatingConfig& config, LogicalSize size,
                                    const std::optional<CompanionMonitor>& monitor);
    std::optional<CompanionMonitor> select_pet_monitor(const PetFloatingConfig& config) const;

    // Presentation (main thread).
    void request_presentation();
    void present_collapsed();
    bool present_voice();
    // The companion page drew the presentation of `revision` at `drawn_at` (its
    // "pet-floating-presentation-drawn" event): a floater held off screen until it was drawn at its
    // own size comes on it.
    void presentation_drawn(std::uint64_t revision, LogicalSize drawn_at);
    bool collapse_voice();
    bool hide_if_enabled();
    void apply_config(const PetFloatingConfig& config);

    // The Voice presentation of a dictation (main thread, under the surface generation's test).
    void show_floater();
    void hide_floater();

    // Start-up: the stored configuration (or the default) becomes the managed one and is applied.
    void load_and_apply_stored_config();
    // One tick of the display watcher (main thread).
    void display_watcher_tick();

    // The configuration operations behind the page section and the local API.
    PetFloatingConfig get_config() const { return config_->normalized(); }
    Result<PetFloatingConfig> set_config(const PetFloatingConfig& config);
    void broadcast_config(const PetFloatingConfig& config);

    // The page's window commands (main thread, but for the content size).
    Result<nlohmann::json> snap_anchor(std::int32_t x, std::int32_t y);
    void move_window(std::int32_t x, std::int32_t y);
    PetFloatingPresentation set_presentation_mode(std::string_view mode);
    nlohmann::json list_monitors() const;
    // From any thread: the main-thread task answers through `reply`, exactly once (an error text
    // when the task was dropped unrun); nothing here waits.
    void sync_content_size(const PetFloatingContentSizeRequest& request,
                           std::function<void(std::expected<ContentSizeAnswer, std::string>)> reply);

private:
    // The window at (x, y) in the logical `size` at `scale`, then shown.
    void show_placed(double scale, std::int32_t x, std::int32_t y, LogicalSize size);
    // The same for a geometry already in physical pixels (`entry`), of the logical `size`.
    void show_placed_physical(const OverlayGeometryCache::Entry& entry, LogicalSize size);
    // Whether the companion window stands, building it when it does not. A desktop that cannot
    // hold it (no X11 display) is expected: said once at info, not an error on every request.
    bool companion_window_built();
    // The normalised configuration the display watcher last read (main thread only), kept while
    // the managed one has not changed, with whether it is an enabled pet that follows the cursor.
    const PetFloatingConfig& watched_config() {
        if (!watched_ || config_->version() != watched_version_) read_watched_config();
        return *watched_;
    }
    void read_watched_config();
    // `select_pet_monitor` for a configuration that names no fixed monitor.
    std::optional<CompanionMonitor> monitor_at_cursor_or_primary() const;
    // A new placement (a changed configuration, a snap): the agent panel the user opened stays
    // open at its size, since a request in it may wait for the user's click; the window collapses
    // only when the panel is not shown. Only the user's own choice on the page closes the panel.
    void place_keeping_open_panel(const PetFloatingConfig& config);
    // The size the open agent panel has: the content height the page last had applied for the
    // presentation now shown, else the panel's table size.
    LogicalSize open_panel_size(const PetFloatingPresentation& shown) const;
    void keep_open_panel_on_a_monitor();
    // Any other change of the presentation (or of the window) puts a floater still held for its
    // first frame on screen at once: nothing stays hidden behind a page that never drew it.
    void show_held_window();
    // The window manager gave the window another size than the placement asked for (or the asked
    // one again): the window is placed again from the size it really has, so it stays whole inside
    // the work area, where the corner it was put in would leave the part beyond the asked size off
    // the screen or over a dock (main thread).
    void size_answered(const platform::CompanionSizeAnswer& answer);
    // The size the window manager gives a window asked for `asked` physical pixels, when it gave
    // another one.
    std::optional<PhysicalSize> given_size(PhysicalSize asked) const;

    std::shared_ptr<PetFloatingConfigState> config_;
    std::shared_ptr<platform::CompanionWindow> window_;
    std::shared_ptr<settings_store::SettingsStore> settings_;
    CompanionOutlets outlets_;
    PetPresentationState presentation_;
    OverlayGeometryCache cache_;
    OverlayGeometryCache::Place companion_place_;
    std::shared_ptr<const PetFloatingConfig> watched_;
    std::uint64_t watched_version_ = 0;
    bool watched_follows_cursor_ = false;
    // A pet set to a monitor of its own: the watcher puts it elsewhere while that monitor is gone
    // (switched off, unplugged) and back once it returns.
    bool watched_fixed_monitor_ = false;
    bool unavailable_told_ = false;
    // The fixed monitor's absence is logged once each time it goes, not at every watcher tick.
    mutable std::atomic<bool> fixed_monitor_missing_told_{false};
    // Callers come from the main thread and the local API's threads: both below under this lock.
    mutable std::mutex panel_mutex_;
    // The content height applied for the presentation of that revision.
    std::optional<std::pair<std::uint64_t, double>> content_height_;
    // A dictation's floater opened over the agent panel: its end opens the panel again.
    bool panel_under_voice_ = false;
    // The revision of the floater held off screen until the page draws it; 0 when none is held.
    std::atomic<std::uint64_t> undrawn_revision_{0};
    // Under this lock: the sizes the window manager gave instead of the asked ones (asked, given),
    // the few the presentations ask for.
    mutable std::mutex given_mutex_;
    std::vector<std::pair<PhysicalSize, PhysicalSize>> given_sizes_;
    std::atomic<bool> any_given_size_{false};
    // The logical size of the last placement sent (placements come from the main thread), kept
    // without a lock: the watcher places on every move of the pointer across monitors.
    std::atomic<double> last_width_{0};
    std::atomic<double> last_height_{0};
};

// The content height a panel gets: its wish (248 when not finite) within 160 and a ceiling of 420,
// or of the monitor's logical height less 16 when that is smaller.
double clamp_companion_content_height(double wanted, std::optional<double> logical_monitor_height);

}  // namespace orvane::pet_floating
