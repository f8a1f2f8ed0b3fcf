/*
 * Computes where the companion window goes, in physical pixels, from the monitors, the
 * configuration and a logical window size. A drop passes through snap_anchor, which yields an
 * edge, an offset along it and a corner word; place_manual turns an edge and offset of that form
 * back into a point, while the corner functions use only the position word. Intermediate sums are
 * 64-bit and saturate to 32 bits on the way out. The geometry cache at the end, the one part with
 * state, reports whether a window's geometry differs from the last recorded.
 */
#include "pet_floating/placement.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace orvane::pet_floating {

namespace {

using I64 = std::int64_t;

std::int32_t saturate_i64(I64 value) {
    return static_cast<std::int32_t>(
        std::clamp<I64>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Edges in 64 bits: x plus width can exceed the 32-bit range for a far-off monitor.
struct WorkArea {
    I64 x, y, right, bottom;
};

WorkArea work_area_of(const CompanionMonitor& m) { return {m.x, m.y, I64{m.x} + m.width, I64{m.y} + m.height}; }

// A zero, negative, infinite or NaN scale counts as 1.0, so sizes never collapse to nothing or
// turn negative.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

bool ends_with_word(std::string_view text, std::string_view word) { return text.ends_with(word); }

// Doubles near 44 lie further apart than epsilon, so this amounts to an exact comparison: 44.5 by
// 44 already counts as an expanded window.
bool is_collapsed_size(LogicalSize size) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    return std::abs(size.width - kCollapsedSide) < eps && std::abs(size.height - kCollapsedSide) < eps;
}

// Lower bound wins when the bounds cross.
I64 clamp_low_wins(I64 value, I64 low, I64 high) { return std::max(low, std::min(value, std::max(low, high))); }

// Zero inside the area and on its edges, so a point on a border shared by two monitors is at
// distance 0 from both. With a right edge of 1920, a point at x 1930 level with the monitor gives
// 10 * 10 = 100.
I64 squared_distance(const CompanionMonitor& m, I64 px, I64 py) {
    const WorkArea a = work_area_of(m);
    const I64 dx = px < a.x ? a.x - px : (px > a.right ? px - a.right : 0);
    const I64 dy = py < a.y ? a.y - py : (py > a.bottom ? py - a.bottom : 0);
    return dx * dx + dy * dy;
}

}  // namespace

// Geometry and scale are part of the id, as in "DP-1:0:0:1920:1080:1.25", so a saved id stops
// matching once the resolution, position or scale changes; manual_monitor then falls back.
std::string format_monitor_id(const CompanionMonitor& monitor) {
    return fmt::format("{}:{}:{}:{}:{}:{:.2f}", monitor.name ? std::string_view(*monitor.name) : "monitor", monitor.x,
                       monitor.y, monitor.width, monitor.height, monitor.scale);
}

std::optional<CompanionMonitor> find_monitor_by_id(std::span<const CompanionMonitor> monitors, std::string_view id) {
    for (const auto& m : monitors)
        if (format_monitor_id(m) == id) return m;
    return std::nullopt;
}

LogicalSize companion_size_for_mode(std::string_view mode) {
    const std::string_view word = normalize_companion_display_mode(mode);
    if (word == "peek") return kPeekSize;
    if (word == "voice" || word == "agent") return {404, 248};
    if (word == "launcher") return {404, 344};
    return kCollapsedSize;
}

// The NaN and range tests must precede the cast, since converting an out-of-range double to an
// integer is undefined. For example, -2.5 gives -3.
std::int32_t round_saturated(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::round(value));
}

std::optional<std::size_t> nearest_monitor(std::span<const CompanionMonitor> monitors, std::int32_t x, std::int32_t y) {
    std::optional<std::size_t> best;
    I64 best_distance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const I64 d = squared_distance(monitors[i], x, y);
        // Strictly less, so an equally near later monitor does not displace an earlier one.
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

std::optional<CompanionMonitor> manual_monitor(const PetFloatingConfig& config,
                                               std::span<const CompanionMonitor> monitors) {
    if (monitors.empty()) return std::nullopt;
    if (auto found = find_monitor_by_id(monitors, config.monitor_id)) return found;
    if (monitors.size() == 1) return monitors.front();
    const PetFloatingManualPosition saved = config.manual_position.value_or(PetFloatingManualPosition{});
    // The list is not empty here, so nearest_monitor returns an index and the dereference holds.
    return monitors[*nearest_monitor(monitors, saved.x, saved.y)];
}

// The starting point is the top-left corner of the collapsed square, whatever the window's size; a
// larger window is then shifted so that it grows from that square.
PhysicalPoint place_manual(const PetFloatingConfig& config, const CompanionMonitor& monitor, LogicalSize size,
                           std::optional<PhysicalSize> given) {
    const double s = usable_scale(monitor.scale);
    const WorkArea a = work_area_of(monitor);
    const I64 pw = given ? given->width : round_saturated(size.width * s);
    const I64 ph = given ? given->height : round_saturated(size.height * s);
    const I64 c = round_saturated(kCollapsedSide * s);
    const PetFloatingManualPosition saved = config.manual_position.value_or(PetFloatingManualPosition{});
    I64 x = saved.x;
    I64 y = saved.y;
    // Both anchor values are needed; with either missing the saved point stands. With both, the
    // point is recomputed from the current work area, so the pet stays on its edge after a
    // resolution change.
    if (config.anchor_edge && config.anchor_offset) {
        const double t = std::isnan(*config.anchor_offset) ? 0.0 : std::clamp(*config.anchor_offset, 0.0, 1.0);
        // The furthest positions at which the collapsed square still fits; the max keeps them from
        // falling before the start of an area smaller than the square.
        const I64 mx = std::max(a.x, a.right - c);
        const I64 my = std::max(a.y, a.bottom - c);
        switch (*config.anchor_edge) {
            case PetFloatingAnchorEdge::left:
                x = a.x;
                // The offset is a fraction of the free travel, not of the full height: at scale 1
                // in a work area from 0 to 1080, travel is 1036 and an offset of 0.5 gives y =
                // 518.
                y = round_saturated(static_cast<double>(a.y) + t * static_cast<double>(my - a.y));
                break;
            case PetFloatingAnchorEdge::right:
                x = mx;
                y = round_saturated(static_cast<double>(a.y) + t * static_cast<double>(my - a.y));
                break;
            case PetFloatingAnchorEdge::top:
                y = a.y;
                x = round_saturated(static_cast<double>(a.x) + t * static_cast<double>(mx - a.x));
                break;
            case PetFloatingAnchorEdge::bottom:
                y = my;
                x = round_saturated(static_cast<double>(a.x) + t * static_cast<double>(mx - a.x));
                break;
        }
    }
    if (!is_collapsed_size(size)) {
        const auto edge = config.anchor_edge;
        using E = PetFloatingAnchorEdge;
        // The anchored edge settles its own axis; the other axis, or both when there is no edge,
        // follows the position word. An empty optional equals no enumerator, so the comparisons
        // hold without a value.
        const bool right_aligned = edge == E::right || ((!edge || edge == E::top || edge == E::bottom) &&
                                                        ends_with_word(config.position, "right"));
        const bool bottom_aligned = edge == E::bottom || ((!edge || edge == E::left || edge == E::right) &&
                                                          config.position.starts_with("bottom"));
        // Keeps the square's right side fixed: with the square at 1876, 44 wide, a 404-wide window
        // moves to 1876 + 44 - 404 = 1516 and still ends at 1920.
        if (right_aligned) x = x + c - pw;
        if (bottom_aligned) y = y + c - ph;
    }
    // A window wider or taller than the work area starts at its left or top edge and overflows on
    // the far side.
    x = clamp_low_wins(x, a.x, a.right - pw);
    y = clamp_low_wins(y, a.y, a.bottom - ph);
    return {saturate_i64(x), saturate_i64(y)};
}

namespace {
// Both forms below, each with its own copy: the one that wants only the point pays nothing for the
// size.
[[gnu::always_inline]] inline PhysicalPoint corner_of(const PetFloatingConfig& config, const CompanionMonitor& monitor,
                                                      I64 pw, I64 ph) {
    const WorkArea a = work_area_of(monitor);
    const std::string_view corner = config.position;
    // Only "left" and "top" are tested, so any other word lands at the right or bottom.
    I64 x = corner.ends_with(std::string_view("left")) ? a.x : a.right - pw;
    I64 y = corner.starts_with(std::string_view("top")) ? a.y : a.bottom - ph;
    return {saturate_i64(std::max(x, a.x)), saturate_i64(std::max(y, a.y))};
}
[[gnu::always_inline]] inline PhysicalPlacement placed_on_monitor(const PetFloatingConfig& config,
                                                                  const CompanionMonitor& monitor, LogicalSize size) {
    const double s = usable_scale(monitor.scale);
    const std::int32_t width = round_saturated(size.width * s);
    const std::int32_t height = round_saturated(size.height * s);
    return {corner_of(config, monitor, width, height), width, height};
}
}  // namespace

PhysicalPoint place_on_monitor_given(const PetFloatingConfig& config, const CompanionMonitor& monitor,
                                     PhysicalSize given) {
    return corner_of(config, monitor, given.width, given.height);
}

PhysicalPlacement place_on_monitor_sized(const PetFloatingConfig& config, const CompanionMonitor& monitor,
                                         LogicalSize size) {
    return placed_on_monitor(config, monitor, size);
}

PhysicalPoint place_on_monitor(const PetFloatingConfig& config, const CompanionMonitor& monitor, LogicalSize size) {
    return placed_on_monitor(config, monitor, size).point;
}

// Pulls the dropped point into the nearest monitor's work area, then attaches it to the closest
// edge if that is within the snap distance; otherwise only the corner word is derived.
std::optional<AnchorSnap> snap_anchor(std::span<const CompanionMonitor> monitors, std::int32_t px, std::int32_t py) {
    const auto index = nearest_monitor(monitors, px, py);
    if (!index) return std::nullopt;
    const CompanionMonitor& m = monitors[*index];
    const WorkArea a = work_area_of(m);
    const double s = usable_scale(m.scale);
    const I64 c = round_saturated(kCollapsedSide * s);
    const I64 t = round_saturated(kSnapDistance * s);
    const I64 mx = std::max(a.x, a.right - c);
    const I64 my = std::max(a.y, a.bottom - c);
    I64 x = clamp_low_wins(px, a.x, mx);
    I64 y = clamp_low_wins(py, a.y, my);
    using E = PetFloatingAnchorEdge;
    // Measured after the clamp, so a pet dropped beyond an edge is at distance 0 from it. The
    // order settles ties: in the top left corner, left wins over top.
    const std::array<std::pair<E, I64>, 4> distances = {{{E::left, std::abs(x - a.x)},
                                                         {E::right, std::abs(mx - x)},
                                                         {E::top, std::abs(y - a.y)},
                                                         {E::bottom, std::abs(my - y)}}};
    auto nearest = distances[0];
    for (const auto& d : distances)
        if (d.second < nearest.second) nearest = d;
    AnchorSnap snap{m, std::nullopt, std::nullopt, {}, {}};
    // The threshold scales with the monitor: 24 logical pixels are 36 physical ones at scale 1.5.
    if (nearest.second <= std::max<I64>(t, 0)) {
        snap.edge = nearest.first;
        double offset = 0;
        if (nearest.first == E::left || nearest.first == E::right) {
            x = nearest.first == E::left ? a.x : mx;
            // Without room to travel the divisor would be zero, so the offset stays 0.
            if (a.y < a.bottom - c)
                offset = std::clamp(static_cast<double>(y - a.y) / static_cast<double>(my - a.y), 0.0, 1.0);
        } else {
            y = nearest.first == E::top ? a.y : my;
            if (a.x < a.right - c)
                offset = std::clamp(static_cast<double>(x - a.x) / static_cast<double>(mx - a.x), 0.0, 1.0);
        }
        snap.offset = offset;
        // The corner word records which half of the edge the pet is on: y = 600 of 1036 on the
        // left edge gives about 0.58, hence "bottom_left".
        const bool late = offset >= 0.5;
        switch (nearest.first) {
            case E::left: snap.corner = late ? "bottom_left" : "top_left"; break;
            case E::right: snap.corner = late ? "bottom_right" : "top_right"; break;
            case E::top: snap.corner = late ? "top_right" : "top_left"; break;
            case E::bottom: snap.corner = late ? "bottom_right" : "bottom_left"; break;
        }
    } else {
        // Edge and offset stay empty here. The quadrant is judged by the square's top-left point,
        // not its centre.
        const I64 cx = a.x + static_cast<I64>(m.width) / 2;
        const I64 cy = a.y + static_cast<I64>(m.height) / 2;
        if (y < cy)
            snap.corner = x < cx ? "top_left" : "top_right";
        else
            snap.corner = x < cx ? "bottom_left" : "bottom_right";
    }
    snap.point = {saturate_i64(x), saturate_i64(y)};
    return snap;
}

// Hands out a pointer into a map node. Map nodes do not move when others are inserted, and none is
// erased here. A new label starts empty, so its first record reports a change.
OverlayGeometryCache::Place OverlayGeometryCache::place_of(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(label);
    if (it == entries_.end()) it = entries_.emplace(std::string(label), std::nullopt).first;
    return Place(&it->second);
}

bool OverlayGeometryCache::record(std::string_view label, Entry entry) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(label);
    if (it == entries_.end()) it = entries_.emplace(std::string(label), std::nullopt).first;
    return record_locked(it->second, entry);
}

// After this the next record returns true even for the same geometry, so it counts as a change
// again. An unknown label is ignored and gets no entry.
void OverlayGeometryCache::forget(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(label); it != entries_.end()) it->second.reset();
}

}  // namespace orvane::pet_floating
