#pragma once

// Where the companion window goes: the monitor id the pages and the configuration share, the
// window size of each presentation, the two placement paths (a saved manual position, or a corner
// of the chosen monitor), the snap of a dragged pet to a screen edge, and the cache that keeps
// periodic placements from re-sending an unchanged geometry. Plain arithmetic over monitors; the
// window requests are the caller's.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pet_floating/pet_config.hpp"
#include "platform/companion_window.hpp"

namespace orvane::pet_floating {

using platform::CompanionMonitor;

inline constexpr double kCollapsedSide = 44.0;
inline constexpr double kSnapDistance = 24.0;

// "name:x:y:w:h:scale" with the scale at two decimals; "monitor" for an unnamed one.
std::string format_monitor_id(const CompanionMonitor& monitor);
std::optional<CompanionMonitor> find_monitor_by_id(std::span<const CompanionMonitor> monitors, std::string_view id);

struct LogicalSize {
    double width = 0;
    double height = 0;
};
// The sizes of the two presentations that follow the cursor.
inline constexpr LogicalSize kCollapsedSize{kCollapsedSide, kCollapsedSide};
inline constexpr LogicalSize kPeekSize{248, 52};
LogicalSize companion_size_for_mode(std::string_view mode);

// Rounds half away from zero, saturating to the signed 32-bit range; NaN gives 0.
std::int32_t round_saturated(double value);

// The monitor nearest a point (squared distance to its work area); a tie keeps the first listed.
std::optional<std::size_t> nearest_monitor(std::span<const CompanionMonitor> monitors, std::int32_t x, std::int32_t y);

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

// A window's size in physical pixels.
struct PhysicalSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// The manual path: the saved point (or the anchor's) on `monitor`, a larger window aligned so it
// opens away from the edge, clamped into the work area. `given`: the size the window manager
// really gave a window asked for `size` (one with a minimum size for floating windows), which
// the alignment and the clamp then use.
PhysicalPoint place_manual(const PetFloatingConfig& config, const CompanionMonitor& monitor, LogicalSize size,
                           std::optional<PhysicalSize> given = std::nullopt);
// The monitor path: the configured corner of the work area, flush with its edges.
PhysicalPoint place_on_monitor(const PetFloatingConfig& config, const CompanionMonitor& monitor, LogicalSize size);
// The same, with the window's physical size at the monitor's scale that the point was worked out
// for (the size the geometry cache records).
struct PhysicalPlacement {
    PhysicalPoint point;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
PhysicalPlacement place_on_monitor_sized(const PetFloatingConfig& config, const CompanionMonitor& monitor,
                                         LogicalSize size);
// The monitor path's corner for a window of the physical size it was really given.
PhysicalPoint place_on_monitor_given(const PetFloatingConfig& config, const CompanionMonitor& monitor,
                                     PhysicalSize given);
// The monitor the manual path uses: the configured id, else the only one, else the nearest to the
// saved point; none when there are no monitors.
std::optional<CompanionMonitor> manual_monitor(const PetFloatingConfig& config,
                                               std::span<const CompanionMonitor> monitors);

struct AnchorSnap {
    CompanionMonitor monitor;
    std::optional<PetFloatingAnchorEdge> edge;
    std::optional<double> offset;
    PhysicalPoint point;
    std::string corner;  // the `position` word it implies
};
// The snap of a window dropped at (x, y); none when there are no monitors.
std::optional<AnchorSnap> snap_anchor(std::span<const CompanionMonitor> monitors, std::int32_t x, std::int32_t y);

// The last geometry sent per window label.
class OverlayGeometryCache {
public:
    struct Entry {
        std::int32_t x, y, width, height;
        bool operator==(const Entry&) const = default;
    };
    // A label's place in the cache, for a window placed again and again (the companion, on every
    // move of the pointer across monitors): recorded through it, the entry is found without a
    // look-up of the label. Good for the life of the cache.
    class Place {
    public:
        Place() = default;

    private:
        friend class OverlayGeometryCache;
        explicit Place(std::optional<Entry>* entry) : entry_(entry) {}
        std::optional<Entry>* entry_ = nullptr;
    };
    Place place_of(std::string_view label);

    // True when this geometry differs from the last one sent (and is now recorded).
    bool record(std::string_view label, Entry entry);
    bool record(Place place, Entry entry) {
        std::lock_guard lock(mutex_);
        return record_locked(*place.entry_, entry);
    }
    void forget(std::string_view label);
    // The geometry last sent through `place`, none before the first.
    std::optional<Entry> last(Place place) {
        std::lock_guard lock(mutex_);
        return *place.entry_;
    }

private:
    static bool record_locked(std::optional<Entry>& last, Entry entry) {
        if (last == entry) return false;
        last = entry;
        return true;
    }
    std::mutex mutex_;
    // A label forgotten keeps its node, empty, so a place handed out stays good.
    std::map<std::string, std::optional<Entry>, std::less<>> entries_;
};

}  // namespace orvane::pet_floating
