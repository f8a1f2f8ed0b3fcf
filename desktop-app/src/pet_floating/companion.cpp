/*
 * Keeps one companion window at the right place, size and presentation (mode, reason and
 * revision). Most calls that change what is shown set the presentation first, work out a size for
 * it, and pass both configuration and size to ensure_companion_window. That picks a saved position
 * or a monitor and ends in show_placed_physical, where the geometry cache drops a repeated
 * placement. Answers from the window manager come back through size_answered and correct later
 * placements, while the watcher tick places again when the monitor changes. The revision ties late
 * work, such as a drawn report or a measured height, to the presentation it was meant for.
 */
#include "pet_floating/companion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"

namespace orvane::pet_floating {

namespace {
constexpr std::string_view kPetFloatingLog = "pet_floating";
constexpr std::string_view kPetWindowLog = "pet_floating::window";
// The page reports a height for its content; the width is fixed here and goes with that height in
// open_panel_size and sync_content_size.
constexpr double kContentWidth = 404.0;
// Compared as views of known length: the watcher compares them on every tick.
constexpr std::string_view kFixedMonitorMode = "fixed_monitor";
constexpr std::string_view kManualPositionMode = "manual_position";
constexpr std::string_view kFollowCursorMode = "follow_cursor";
constexpr std::string_view kAgentMode = "agent";
}  // namespace

std::string presentation_json_text(const PetFloatingPresentation& p) {
    // The mode and reason are always one of their fixed words: no escaping is needed.
    return "{\"mode\":\"" + p.mode + "\",\"reason\":\"" + p.reason + "\",\"revision\":" + std::to_string(p.revision) +
           "}";
}

// Turns the mode into a small code that set() keeps in an atomic beside the strings guarded by the
// mutex. A word other than these two, such as "voice" or "agent", means the window stays where it
// opened.
std::uint8_t PetPresentationState::following_of(std::string_view word) {
    if (word == "collapsed") return kFollowsCollapsed;
    if (word == "peek") return kFollowsPeek;
    return kStaysPut;
}

namespace {
// Two monitors have the same id ("name:x:y:w:h:scale", the scale at two decimals) exactly when
// these agree; the scale's text is built only when the two scales differ at all.
std::string_view id_name(const CompanionMonitor& m) {
    using namespace std::string_view_literals;
    // A monitor without a name counts as one named "monitor", so two such monitors are told apart
    // by their rectangle and scale.
    return m.name ? std::string_view(*m.name) : "monitor"sv;
}
// A monitor's name is a short model name: compared here eight bytes at a time, without a call.
[[gnu::always_inline]] inline bool same_short_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    // Whole words first, the rest byte by byte below: a name of 13 characters takes one word and
    // five single bytes. The copy through memcpy is needed because the text need not be aligned
    // for a 64-bit read.
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t a_word = 0, b_word = 0;
        std::memcpy(&a_word, a.data() + i, 8);
        std::memcpy(&b_word, b.data() + i, 8);
        if (a_word != b_word) return false;
    }
    for (; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}
[[gnu::noinline]] bool same_scale_text(const CompanionMonitor& a, const CompanionMonitor& b) {
    return format_monitor_id(a) == format_monitor_id(b);
}
// Asked up to a few times on each tick that sees another monitor: kept inline.
[[gnu::always_inline]] inline bool same_monitor_id(const CompanionMonitor& a, const CompanionMonitor& b) {
    if (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height) return false;
    if (!same_short_text(id_name(a), id_name(b))) return false;
    return a.scale == b.scale || same_scale_text(a, b);
}
}  // namespace

// The revision rises only when the mode or the reason changes. Asking twice for the same
// presentation returns the same revision, which is how present_voice knows that the page has
// nothing new to draw. A reason other than "voice" is kept as "status".
PetFloatingPresentation PetPresentationState::set(std::string_view reason, std::string_view mode) {
    const std::string word(normalize_companion_display_mode(mode));
    const std::string why = reason == "voice" ? "voice" : "status";
    std::lock_guard lock(mutex_);
    if (current_.mode != word || current_.reason != why) {
        current_.mode = word;
        current_.reason = why;
        // Wraps to 1 and not to 0, because 0 in undrawn_revision_ means that no window is being
        // held and presentation_drawn refuses it.
        current_.revision = current_.revision == std::numeric_limits<std::uint64_t>::max() ? 1 : current_.revision + 1;
        // Stored while the lock is held, so that two callers setting different modes cannot leave
        // the code of one beside the words of the other.
        following_.store(following_of(word), std::memory_order_release);
    }
    return current_;
}

// Mode, reason and revision are copied together under the lock. Two calls in a row may see
// different presentations, so callers that need matching values keep one copy.
PetFloatingPresentation PetPresentationState::snapshot() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// Tells whether this monitor differs from the one taken last, and makes it the last. For monitors
// A, A, B, A the answers are true, false, true, true; the final A is found among the kept ones, so
// just the index moves and nothing is copied.
bool DisplayKeys::take(const CompanionMonitor& monitor) {
    if (count_ != 0 && same_monitor_id(kept_[last_], monitor)) return false;
    for (std::size_t i = 0; i < count_; ++i) {
        if (i != last_ && same_monitor_id(kept_[i], monitor)) {
            last_ = i;
            return true;
        }
    }
    if (count_ < kKept) {
        last_ = count_++;
    } else {
        // With every slot in use, the entry stored longest ago is overwritten, however recently it
        // was matched. The index returns to 0 after the last slot.
        last_ = oldest_;
        oldest_ = (oldest_ + 1) % kKept;
    }
    kept_[last_] = monitor;
    return true;
}

// Mode and reason stay as they are, so a following set() with another mode counts on from the
// given number, including the wrap at the maximum.
void PetPresentationState::set_revision_for_test(std::uint64_t revision) {
    std::lock_guard lock(mutex_);
    current_.revision = revision;
}

// Heights are logical. A monitor 300 high gives a ceiling of 284, one 1080 high gives 420, and one
// 100 high gives 160 rather than 84: the ceiling must not fall below the lower bound, or
// std::clamp would have no defined result. An absent, non-finite or non-positive monitor height
// leaves 420, and a wanted height that is not finite becomes 248.
double clamp_companion_content_height(double wanted, std::optional<double> logical_monitor_height) {
    double ceiling = 420;
    if (logical_monitor_height && std::isfinite(*logical_monitor_height) && *logical_monitor_height > 0)
        ceiling = std::clamp(*logical_monitor_height - 16, 160.0, 420.0);
    const double want = std::isfinite(wanted) ? wanted : 248.0;
    return std::clamp(want, 160.0, ceiling);
}

PetCompanion::PetCompanion(std::shared_ptr<PetFloatingConfigState> config,
                           std::shared_ptr<platform::CompanionWindow> window,
                           std::shared_ptr<settings_store::SettingsStore> settings, CompanionOutlets outlets)
    : config_(std::move(config)),
      window_(std::move(window)),
      settings_(std::move(settings)),
      outlets_(std::move(outlets)),
      companion_place_(cache_.place_of(kCompanionLabel)) {
    // The callback holds a bare pointer to this object, which is why the destructor must take it
    // away again.
    window_->on_size_answered([this](const platform::CompanionSizeAnswer& answer) { size_answered(answer); });
}

// The window is shared and may outlive this object; an answer arriving afterwards must not reach a
// destroyed companion.
PetCompanion::~PetCompanion() { window_->on_size_answered({}); }

// Looks up, in physical pixels, what the window manager gave the last time this size was asked.
// Nothing is returned when no differing answer is kept, and the caller then places with the size
// it asked for. The atomic flag spares the usual case the lock.
std::optional<PhysicalSize> PetCompanion::given_size(PhysicalSize asked) const {
    if (!any_given_size_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(given_mutex_);
    for (const auto& [from, to] : given_sizes_)
        if (from == asked) return to;
    return std::nullopt;
}

// Learns which sizes the window manager changes and corrects the current placement for them. An
// answer that teaches nothing new returns before the placement at the end; without that, placing
// and being answered could follow each other without end.
void PetCompanion::size_answered(const platform::CompanionSizeAnswer& answer) {
    // A screenshot question holds the window at the size it took.
    if (outlets_.quick_ask_active && outlets_.quick_ask_active()) return;
    // Sizes arrive unsigned and are capped at the largest signed 32-bit value, so the cast cannot
    // turn a huge one negative.
    const auto physical = [](std::uint32_t v) {
        return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
    };
    const PhysicalSize asked{physical(answer.asked_width), physical(answer.asked_height)};
    const PhysicalSize given{physical(answer.given_width), physical(answer.given_height)};
    {
        std::lock_guard lock(given_mutex_);
        auto known = std::find_if(given_sizes_.begin(), given_sizes_.end(),
                                  [&](const auto& entry) { return entry.first == asked; });
        // The size was granted exactly as asked. An earlier difference for it is no longer true
        // and goes; if there was none, the placement already stands right.
        if (given == asked) {
            if (known == given_sizes_.end()) return;
            given_sizes_.erase(known);
        } else if (known != given_sizes_.end()) {
            if (known->second == given) return;
            known->second = given;
        } else {
            // The presentations ask for a handful of sizes; a content-sized panel for more.
            constexpr std::size_t kKeptSizes = 16;
            // The entry added first makes room, which keeps the list short enough to search in
            // order.
            if (given_sizes_.size() == kKeptSizes) given_sizes_.erase(given_sizes_.begin());
            given_sizes_.emplace_back(asked, given);
        }
        // Set under the same lock as the list, so the flag agrees with whether the list has
        // entries once the lock is released.
        any_given_size_.store(!given_sizes_.empty(), std::memory_order_release);
    }
    // The logical size last sent to the window. The answer speaks in physical pixels, while the
    // placement below starts from a logical size and applies the monitor's scale itself.
    const LogicalSize size{last_width_.load(std::memory_order_relaxed), last_height_.load(std::memory_order_relaxed)};
    ORVANE_LOG_INFO(kPetWindowLog, "[Dorvik] The window manager gave the companion {}x{} where {}x{} was asked",
                    given.width, given.height, asked.width, asked.height);
    // Only the placement this answers is placed again; a later one has asked anew.
    const auto last = cache_.last(companion_place_);
    if (!last || last->width != asked.width || last->height != asked.height) return;
    const PetFloatingConfig config = config_->normalized();
    if (!config.enabled) return;
    ensure_companion_window(config, size);
}

// A fixed monitor is looked for by its id when the mode asks for one and the id is not blank. If
// the list cannot be read or the id is not in it, the choice falls to the pointer's monitor and
// then to the primary one.
std::optional<CompanionMonitor> PetCompanion::select_pet_monitor(const PetFloatingConfig& config) const {
    if (std::string_view(config.display_mode) == kFixedMonitorMode &&
        !utf8::trim_white_space(config.monitor_id).empty()) {
        auto listed = window_->monitors();
        if (listed) {
            if (auto found = find_monitor_by_id(*listed, config.monitor_id)) {
                // Finding the monitor clears the flag, so a later disappearance is logged again.
                fixed_monitor_missing_told_.store(false, std::memory_order_relaxed);
                return found;
            }
        }
        // The watcher asks on its ticks while the monitor is gone; the exchange lets the warning
        // through once for each disappearance.
        if (!fixed_monitor_missing_told_.exchange(true, std::memory_order_relaxed))
            ORVANE_LOG_WARN(kPetWindowLog, "[Dorvik] Pet fixed monitor not found, falling back: monitor_id={}",
                            config.monitor_id);
    }
    return monitor_at_cursor_or_primary();
}

std::optional<CompanionMonitor> PetCompanion::monitor_at_cursor_or_primary() const {
    std::optional<CompanionMonitor> monitor = window_->monitor_at_cursor();
    if (monitor) return monitor;
    monitor = window_->primary_monitor();
    if (monitor) ORVANE_LOG_DEBUG(kPetWindowLog, "[Dorvik] Pet falling back to primary monitor");
    return monitor;
}

void PetCompanion::show_placed(double scale, std::int32_t x, std::int32_t y, LogicalSize size) {
    // A scale that is zero, negative or not finite counts as 1. At a scale of 1.5, a width of 404
    // is recorded as 606 physical pixels.
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    show_placed_physical({x, y, round_saturated(size.width * s), round_saturated(size.height * s)}, size);
}

void PetCompanion::show_placed_physical(const OverlayGeometryCache::Entry& entry, LogicalSize size) {
    // A geometry already sent is not sent again; the window is shown either way.
    if (cache_.record(companion_place_, entry)) {
        // Kept for size_answered, which must ask for the same logical size when it places again.
        // The cache entry itself holds physical pixels.
        last_width_.store(size.width, std::memory_order_relaxed);
        last_height_.store(size.height, std::memory_order_relaxed);
        window_->place_and_show(size.width, size.height, entry.x, entry.y);
    } else {
        window_->show();
    }
}

// Creates the window on first need and tells whether there is one to place. A failure is not
// remembered, so the next placement tries again.
bool PetCompanion::companion_window_built() {
    if (window_->exists()) return true;
    auto built = window_->create();
    if (built) return true;
    // A platform without such a window is an expected state and is told once, as information.
    // Other failures are logged as errors whenever they occur.
    if (built.error().message() != platform::kCompanionUnavailable) {
        ORVANE_LOG_ERROR(kPetWindowLog, "[Dorvik] Failed to create pet window: {}", built.error().message());
    } else if (!unavailable_told_) {
        unavailable_told_ = true;
        ORVANE_LOG_INFO(kPetWindowLog, "[Dorvik] No pet window: {}", built.error().message());
    }
    return false;
}

// A manual position is used when one is saved and manual_monitor finds a monitor for it. Otherwise
// the placement goes on to the monitor path at the end, so a lost monitor still leaves the pet
// somewhere.
void PetCompanion::ensure_companion_window(const PetFloatingConfig& config, LogicalSize size) {
    if (!companion_window_built()) return;
    if (std::string_view(config.display_mode) == kManualPositionMode && config.manual_position) {
        auto listed = window_->monitors();
        const std::vector<CompanionMonitor> monitors = listed ? std::move(*listed) : std::vector<CompanionMonitor>{};
        if (auto monitor = manual_monitor(config, monitors)) {
            // Worked out as in show_placed, so the size looked up in given_size matches the one
            // recorded in the cache and later compared with the window manager's answer.
            const double s = std::isfinite(monitor->scale) && monitor->scale > 0 ? monitor->scale : 1.0;
            const PhysicalPoint target =
                place_manual(config, *monitor, size,
                             given_size({round_saturated(size.width * s), round_saturated(size.height * s)}));
            ORVANE_LOG_DEBUG(kPetWindowLog,
                             "[Dorvik] Pet manual position selected: saved=({}, {}) monitor={} work_area=({}, {}, "
                             "{}x{}) scale={:.2f} target=({}, {})",
                             config.manual_position->x, config.manual_position->y, monitor->name.value_or("None"),
                             monitor->x, monitor->y, monitor->width, monitor->height, monitor->scale, target.x,
                             target.y);
            show_placed(monitor->scale, target.x, target.y, size);
            return;
        }
    }
    ensure_companion_window_on(config, size, select_pet_monitor(config));
}

namespace {
// Out of the placement's way: the watcher places on every move of the pointer across monitors.
[[gnu::cold, gnu::noinline]] void log_monitor_placement(const PetFloatingConfig& config,
                                                        const CompanionMonitor& monitor, PhysicalPoint target) {
    ORVANE_LOG_DEBUG(kPetWindowLog,
                     "[Dorvik] Pet monitor selected: mode={} monitor_id={} name={} work_area=({}, {}, {}x{}) "
                     "scale={:.2f} target=({}, {})",
                     config.display_mode, config.monitor_id, monitor.name.value_or("None"), monitor.x, monitor.y,
                     monitor.width, monitor.height, monitor.scale, target.x, target.y);
}
}  // namespace

void PetCompanion::ensure_companion_window_on(const PetFloatingConfig& config, LogicalSize size,
                                              const std::optional<CompanionMonitor>& monitor) {
    if (!companion_window_built()) return;
    // Without a monitor there is no work area or scale to place by, so the window gets its size
    // and is centred, and no geometry is recorded.
    if (!monitor) {
        window_->set_size(size.width, size.height);
        window_->centre();
        window_->show();
        return;
    }
    // The physical size comes with the point, at the same scale: worked out once.
    PhysicalPlacement placed = place_on_monitor_sized(config, *monitor, size);
    // A known difference moves just the point. The entry keeps the asked size, because
    // size_answered matches its answers against what was asked.
    if (any_given_size_.load(std::memory_order_acquire)) {
        if (auto given = given_size({placed.width, placed.height}))
            placed.point = place_on_monitor_given(config, *monitor, *given);
    }
    if (log::enabled(log::Level::debug)) log_monitor_placement(config, *monitor, placed.point);
    show_placed_physical({placed.point.x, placed.point.y, placed.width, placed.height}, size);
}

// Sends the presentation as it stands now rather than one handed in, so a change made in the
// meantime reaches the page with its newest revision.
void PetCompanion::request_presentation() {
    if (outlets_.emit)
        outlets_.emit(kPresentationRequestedEvent, presentation_json_text(presentation_.snapshot()), kCompanionLabel);
}

// A held window is released first: the floater it waited for is being replaced, and its drawn
// report may not come. The page is told last, after the window has been given its size.
void PetCompanion::present_collapsed() {
    const PetFloatingConfig config = config_->normalized();
    if (!config.enabled) return;
    show_held_window();
    presentation_.set("status", "collapsed");
    ensure_companion_window(config, companion_size_for_mode("collapsed"));
    request_presentation();
}

// Returns false and changes nothing when the pet is off. If the agent panel is open, that is noted
// before the mode is overwritten, so collapse_voice can bring the panel back.
bool PetCompanion::present_voice() {
    const PetFloatingConfig config = config_->normalized();
    if (!config.enabled) return false;
    if (presentation_.snapshot().mode == kAgentMode) {
        std::lock_guard lock(panel_mutex_);
        panel_under_voice_ = true;
    }
    // Comparing revisions before and after shows whether set() changed anything, for instance 7
    // and 8 for a new floater, or 7 and 7 for one already shown.
    const std::uint64_t before = presentation_.snapshot().revision;
    const PetFloatingPresentation shown = presentation_.set("voice", "voice");
    // The window grows into the floater off screen and comes on it once the page has drawn the
    // floater at that size (or the window's bound has passed): an unchanged presentation is
    // drawn already and is never held.
    if (shown.revision != before) {
        // Stored before the window is held and before the page is told, so that a quick drawn
        // report finds the revision it answers.
        undrawn_revision_.store(shown.revision, std::memory_order_release);
        window_->hold_undrawn();
    }
    ensure_companion_window(config, companion_size_for_mode("voice"));
    request_presentation();
    return true;
}

void PetCompanion::presentation_drawn(std::uint64_t revision, LogicalSize drawn_at) {
    // Drawn at the floater's size: a frame the page drew before the window's new size reached it
    // would show the same black box.
    const LogicalSize voice = companion_size_for_mode("voice");
    // Compared in whole units, since a page may report sizes with fractions: 403.8 and 404.0 both
    // round to 404.
    if (std::lround(drawn_at.width) != std::lround(voice.width) ||
        std::lround(drawn_at.height) != std::lround(voice.height))
        return;
    // The exchange succeeds for the held revision and sets it to 0, so a second report does
    // nothing and an outdated one leaves the hold in place. Revision 0 is refused first, because
    // it would otherwise match the value that means nothing is held.
    std::uint64_t held = revision;
    if (revision == 0 || !undrawn_revision_.compare_exchange_strong(held, 0, std::memory_order_acq_rel)) return;
    ORVANE_LOG_DEBUG(kPetFloatingLog, "[OrvanePet] floater drawn revision={}", revision);
    window_->show_drawn();
}

// Ends a hold without waiting for the page; called before steps that move, resize or hide the
// window for another reason. The exchange lets one caller show the window when several arrive
// together, or when a drawn report gets there first.
void PetCompanion::show_held_window() {
    if (undrawn_revision_.load(std::memory_order_acquire) == 0) return;
    if (undrawn_revision_.exchange(0, std::memory_order_acq_rel) != 0) window_->show_drawn();
}

// Returns true just when a floater was really collapsed, which hide_floater uses to decide whether
// to log. Other modes are left alone.
bool PetCompanion::collapse_voice() {
    const PetFloatingConfig config = config_->normalized();
    if (!config.enabled || normalize_companion_display_mode(presentation_.snapshot().mode) != "voice") return false;
    show_held_window();
    bool reopen = false;
    {
        std::lock_guard lock(panel_mutex_);
        // Read and cleared in one step under the lock, so one floater brings the panel back at
        // most once.
        reopen = std::exchange(panel_under_voice_, false);
    }
    // The agent panel the turn covered comes back as the user left it.
    const PetFloatingPresentation shown = presentation_.set("status", reopen ? kAgentMode : "collapsed");
    ensure_companion_window(config, reopen ? open_panel_size(shown) : companion_size_for_mode("collapsed"));
    request_presentation();
    return true;
}

// The result tells whether the pet is on, not whether a window was hidden: it is true even when no
// window exists yet.
bool PetCompanion::hide_if_enabled() {
    const PetFloatingConfig config = config_->normalized();
    if (config.enabled && window_->exists()) {
        // Clears the hold before hiding. A drawn report arriving later would otherwise match it
        // and call show_drawn on a window that was just hidden.
        show_held_window();
        window_->hide();
    }
    return config.enabled;
}

void PetCompanion::apply_config(const PetFloatingConfig& given) {
    const PetFloatingConfig config = normalize_pet_floating_config(given);
    if (!config.enabled) return;
    place_keeping_open_panel(config);
}

// An open agent panel keeps its mode and size and is just placed anew. The other modes, the
// floater included, go back to collapsed.
void PetCompanion::place_keeping_open_panel(const PetFloatingConfig& config) {
    show_held_window();
    const PetFloatingPresentation shown = presentation_.snapshot();
    if (shown.mode == kAgentMode) {
        ensure_companion_window(config, open_panel_size(shown));
        return;
    }
    presentation_.set("status", "collapsed");
    ensure_companion_window(config, companion_size_for_mode("collapsed"));
}

LogicalSize PetCompanion::open_panel_size(const PetFloatingPresentation& shown) const {
    std::lock_guard lock(panel_mutex_);
    // A measured height counts for the revision it was reported for. With 300 stored for revision
    // 7, the panel is 404 by 300 at revision 7, and at revision 8 it takes the mode's own size.
    if (content_height_ && content_height_->first == shown.revision) return {kContentWidth, content_height_->second};
    return companion_size_for_mode(shown.mode);
}

// The standalone floater window is retired: the Voice presentation lives in the companion.
void PetCompanion::show_floater() {
    ORVANE_LOG_INFO(kPetFloatingLog, "[Dorvik] show_floater called");
    if (present_voice())
        ORVANE_LOG_INFO(kPetFloatingLog, "[Dorvik] Routed Voice presentation to companion anchor");
    else
        ORVANE_LOG_ERROR(kPetFloatingLog,
                         "[Dorvik] Companion Voice surface unavailable; standalone floater is retired");
}

void PetCompanion::hide_floater() {
    if (collapse_voice())
        ORVANE_LOG_INFO(kPetFloatingLog, "[Dorvik] Persistent companion enabled; routed floater hide to Pet drawer");
}

// Without a store, or without a stored configuration, the default one is used. Unlike set_config,
// this neither saves nor broadcasts.
void PetCompanion::load_and_apply_stored_config() {
    auto stored = settings_ ? load_pet_floating_config_setting(*settings_) : std::nullopt;
    config_->replace(stored ? std::move(*stored) : default_pet_floating_config());
    apply_config(config_->normalized());
}

void PetCompanion::read_watched_config() {
    // Read the version first: a change racing this read is seen again at the next tick.
    watched_version_ = config_->version();
    watched_ = config_->normalized_shared();
    // Both flags are false for a pet that is switched off, so the tick stops before it asks for a
    // monitor. A blank monitor id is not watched either, matching the test in select_pet_monitor.
    watched_follows_cursor_ = watched_->enabled && std::string_view(watched_->display_mode) == kFollowCursorMode;
    watched_fixed_monitor_ = watched_->enabled && std::string_view(watched_->display_mode) == kFixedMonitorMode &&
                             !utf8::trim_white_space(watched_->monitor_id).empty();
}

// Twice a second for the life of the program, and on every pointer move across monitors: nothing
// here formats, allocates or takes the configuration's lock unless something changed (a pet on a
// fixed monitor reads the monitor list, to see that monitor go and come back).
void PetCompanion::display_watcher_tick() {
    if (outlets_.quick_ask_active && outlets_.quick_ask_active()) {
        // A question on a monitor switched off could only fail there: it closes.
        if (outlets_.close_quick_ask_on_lost_monitor) outlets_.close_quick_ask_on_lost_monitor();
        return;
    }
    // No size means that the current presentation stays where it opened, as the floater and the
    // agent panel do; these are checked for a lost monitor instead.
    const auto size = presentation_.cursor_following_size();
    if (!size) {
        keep_open_panel_on_a_monitor();
        return;
    }
    const PetFloatingConfig& config = watched_config();
    if (!watched_follows_cursor_ && !watched_fixed_monitor_) return;
    // A cursor-following configuration names no fixed monitor: the pointer's monitor, else the
    // primary one, as `select_pet_monitor` would choose. A fixed monitor is looked for in the list:
    // while it is gone the pet stands where `select_pet_monitor` falls back to (never left as a
    // sliver at the edge of a monitor that is no longer there), and goes back once it returns.
    const auto monitor = watched_follows_cursor_ ? monitor_at_cursor_or_primary() : select_pet_monitor(config);
    // Going on without a monitor would centre and show the window again on every tick.
    if (!monitor) return;
    // Ends the tick while the monitor is the one taken last. With the pointer on A, A and then B,
    // the window is placed on the first and third ticks.
    if (!presentation_.take_display_key(*monitor)) return;
    // A cursor-following pet takes the monitor path: the monitor just selected is the one.
    ensure_companion_window_on(config, *size, monitor);
}

// The floater or the agent panel stays where it opened, unless its monitor is switched off under
// it: it then opens again, at its size, where the pet's configuration places it now (the
// pointer's monitor, or the fixed one's fallback), not left on a monitor nobody sees.
void PetCompanion::keep_open_panel_on_a_monitor() {
    const auto last = cache_.last(companion_place_);
    if (!last) return;
    auto listed = window_->monitors();
    // An unreadable or empty list does not prove that the monitor is gone, so the window stays put
    // until a list names some monitor.
    if (!listed || listed->empty()) return;
    // The window belongs to the monitor that holds its centre: at x 1800 and 404 wide, the centre
    // is 2002, beyond a monitor covering 0 to 1919. The sums use 64 bits, so coordinates near the
    // 32-bit limit do not overflow.
    const std::int64_t cx = std::int64_t{last->x} + last->width / 2, cy = std::int64_t{last->y} + last->height / 2;
    for (const CompanionMonitor& m : *listed)
        if (cx >= m.x && cx < std::int64_t{m.x} + m.width && cy >= m.y && cy < std::int64_t{m.y} + m.height) return;
    const PetFloatingPresentation shown = presentation_.snapshot();
    // The mode may have changed since the tick read the size. These two follow the configuration,
    // and the next tick places them.
    if (shown.mode == "collapsed" || shown.mode == "peek") return;
    ORVANE_LOG_INFO(kPetWindowLog, "[Dorvik] Companion's monitor is gone: placed again mode={}", shown.mode);
    ensure_companion_window(watched_config(), open_panel_size(shown));
}

// Saved before it is used: if saving fails, the running configuration, the window and the
// listeners stay as they were. The caller gets the normalized form, which may differ from what was
// given.
Result<PetFloatingConfig> PetCompanion::set_config(const PetFloatingConfig& given) {
    const PetFloatingConfig config = normalize_pet_floating_config(given);
    if (!settings_) return fail("Failed to write config: no settings store");
    if (auto saved = save_pet_floating_config_setting(*settings_, config); !saved)
        return std::unexpected(saved.error());
    config_->replace(config);
    apply_config(config);
    broadcast_config(config);
    return config;
}

void PetCompanion::broadcast_config(const PetFloatingConfig& config) {
    const std::string payload = write_pet_floating_config(config);
    // When the config_changed outlet is set, it takes the place of the unaddressed event. The
    // event addressed to the companion is sent in both cases.
    if (outlets_.config_changed) {
        outlets_.config_changed(pet_floating_config_value(config));
    } else if (outlets_.emit) {
        outlets_.emit(kConfigChangedEvent, payload, std::nullopt);
    }
    if (outlets_.emit) outlets_.emit(kConfigChangedEvent, payload, kCompanionLabel);
    if (!outlets_.publish) {
        ORVANE_LOG_WARN(kPetFloatingLog, "[OrvanePet] cannot broadcast Pet config reason=missing_event_bus");
        return;
    }
    // The bus gets a summary, while the outlets above get the whole configuration.
    const nlohmann::json summary = build_pet_config_summary(config);
    ORVANE_LOG_INFO(kPetFloatingLog,
                    "[OrvanePet] broadcasting Pet config ws_clients={} enabled={} render_engine={} active_pet_id={}",
                    outlets_.stream_clients ? outlets_.stream_clients() : 0, config.enabled, config.render_engine,
                    summary.at("activePetId").get<std::string>());
    outlets_.publish(kConfigChangedBusEvent, summary);
}

// Turns a point into a saved manual position on a monitor's edge or corner, switching the display
// mode to manual whatever it was before. As in set_config, nothing running changes unless the save
// succeeds.
Result<nlohmann::json> PetCompanion::snap_anchor(std::int32_t x, std::int32_t y) {
    auto listed = window_->monitors();
    if (!listed) return fail("Failed to list monitors for companion anchor: " + listed.error().message());
    // The namespace must be written out: inside this class, the plain name would find this member
    // function and not the free one.
    const auto snap = pet_floating::snap_anchor(*listed, x, y);
    if (!snap) return fail("No monitor is available for companion anchor");
    PetFloatingConfig config = config_->normalized();
    config.display_mode = "manual_position";
    config.monitor_id = format_monitor_id(snap->monitor);
    config.manual_position = PetFloatingManualPosition{snap->point.x, snap->point.y};
    config.anchor_edge = snap->edge;
    config.anchor_offset = snap->offset;
    config.position = snap->corner;
    config = normalize_pet_floating_config(std::move(config));
    if (!settings_) return fail("Failed to write config: no settings store");
    if (auto saved = save_pet_floating_config_setting(*settings_, config); !saved)
        return std::unexpected(saved.error());
    config_->replace(config);
    if (config.enabled) place_keeping_open_panel(config);
    broadcast_config(config);
    nlohmann::json answer = nlohmann::json::object();
    answer["monitorId"] = config.monitor_id;
    // A snap without an edge or an offset answers null for it, so the keys are present in each
    // successful answer.
    answer["edge"] = snap->edge ? nlohmann::json(std::string(anchor_edge_word(*snap->edge))) : nlohmann::json(nullptr);
    answer["offset"] = snap->offset ? nlohmann::json(*snap->offset) : nlohmann::json(nullptr);
    answer["x"] = snap->point.x;
    answer["y"] = snap->point.y;
    return answer;
}

void PetCompanion::move_window(std::int32_t x, std::int32_t y) {
    if (!window_->exists()) return;
    show_held_window();
    // The cache still holds the old geometry. Left there, it would make a later placement at that
    // same spot look already sent, and the window would stay where it was moved to.
    cache_.forget(kCompanionLabel);
    window_->set_position(x, y);
    window_->show();
}

// While a screenshot question is active, the request changes nothing and the present state is
// returned, so the caller must read the mode from the answer rather than assume its own.
PetFloatingPresentation PetCompanion::set_presentation_mode(std::string_view mode) {
    if (outlets_.quick_ask_active && outlets_.quick_ask_active()) {
        ORVANE_LOG_DEBUG(kPetFloatingLog,
                         "[OrvanePet] presentation resize deferred while Screenshot Quick Ask is active");
        return presentation_.snapshot();
    }
    const std::string_view word = normalize_companion_display_mode(mode);
    show_held_window();
    const PetFloatingPresentation presentation = presentation_.set(word == "voice" ? "voice" : "status", word);
    {
        // The user's own choice: a floater shown now does not bring the panel back after it.
        std::lock_guard lock(panel_mutex_);
        panel_under_voice_ = false;
    }
    const PetFloatingConfig config = config_->normalized();
    const LogicalSize size = companion_size_for_mode(word);
    ORVANE_LOG_INFO(kPetFloatingLog,
                    "[OrvanePet] presentation mode requested mode={} normalized_mode={} enabled={} display_mode={} "
                    "position={} render_engine={} size={}x{}",
                    mode, word, config.enabled, config.display_mode, config.position, config.render_engine, size.width,
                    size.height);
    // With the pet off, the new presentation is still recorded and returned; just the window is
    // left alone.
    if (config.enabled) {
        // Called on the main thread already; the resize still goes after the answer, as a page
        // that asked for a mode reads its answer before the window changes.
        if (outlets_.post_main)
            outlets_.post_main([this, config, size] { ensure_companion_window(config, size); });
        else
            ensure_companion_window(config, size);
    }
    return presentation;
}

nlohmann::json PetCompanion::list_monitors() const {
    std::optional<std::string> primary_id;
    if (auto primary = window_->primary_monitor()) primary_id = format_monitor_id(*primary);
    auto listed = window_->monitors();
    nlohmann::json out = nlohmann::json::array();
    // A list that cannot be read gives an empty array, not an error.
    if (!listed) return out;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const auto& m = (*listed)[i];
        const std::string id = format_monitor_id(m);
        nlohmann::json entry = nlohmann::json::object();
        entry["id"] = id;
        // Unnamed monitors are numbered by their place in the list, counting from 1: the second
        // entry becomes "Monitor 2".
        entry["name"] = m.name ? *m.name : "Monitor " + std::to_string(i + 1);
        // If there is no primary monitor, the empty optional equals no id, and every entry says
        // false.
        entry["isPrimary"] = primary_id == id;
        entry["workArea"] = {{"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}};
        entry["scaleFactor"] = m.scale;
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {
// Answers once: with the task's report, or "cancelled" when the task is dropped without running.
class ContentSizeReport {
public:
    using Reply = std::function<void(std::expected<ContentSizeAnswer, std::string>)>;
    explicit ContentSizeReport(Reply reply) : reply_(std::move(reply)) {}
    // A copy would hold the same reply and could answer a second time.
    ContentSizeReport(const ContentSizeReport&) = delete;
    ~ContentSizeReport() {
        if (reply_) reply_(std::unexpected(std::string("Pet content-size update was cancelled")));
    }
    void answer(ContentSizeAnswer a) {
        // The reply is taken out and cleared before it is called, so the destructor finds nothing
        // left to cancel. Clearing is explicit because a moved-from std::function need not be
        // empty.
        auto reply = std::move(reply_);
        reply_ = nullptr;
        if (reply) reply(a);
    }

private:
    Reply reply_;
};
}  // namespace

// Fits the window to a height the page measured. The request must name the mode and revision now
// shown; one for an older presentation, a mode without measured content, or a pet that is off gets
// a default answer and leaves the window alone.
void PetCompanion::sync_content_size(const PetFloatingContentSizeRequest& request,
                                     std::function<void(std::expected<ContentSizeAnswer, std::string>)> reply) {
    const PetFloatingPresentation now = presentation_.snapshot();
    const PetFloatingConfig config = config_->normalized();
    if ((outlets_.quick_ask_active && outlets_.quick_ask_active()) ||
        (request.mode != "voice" && request.mode != "agent") || now.mode != request.mode ||
        now.revision != request.revision || !config.enabled) {
        reply(ContentSizeAnswer{});
        return;
    }
    // Shared with the posted task: if that task is dropped without running, releasing the last
    // reference runs the destructor, and the page still gets an answer.
    auto report = std::make_shared<ContentSizeReport>(std::move(reply));
    if (!outlets_.post_main) {
        report->answer(ContentSizeAnswer{});
        return;
    }
    outlets_.post_main([this, report, request, config] {
        std::optional<double> logical_height;
        // The monitor's height is physical and is divided by its scale: 600 at 1.5 is 400, which
        // limits the content to 384. Scales below 1 count as 1, which also rules out dividing by
        // zero.
        if (auto monitor = select_pet_monitor(config))
            logical_height = static_cast<double>(monitor->height) / std::max(monitor->scale, 1.0);
        const double height = clamp_companion_content_height(request.height, logical_height);
        // Checked again because the presentation may have changed while the task waited; a height
        // measured for the old one must not resize the new one.
        const PetFloatingPresentation still = presentation_.snapshot();
        if (still.mode != request.mode || still.revision != request.revision) {
            report->answer(ContentSizeAnswer{});
            return;
        }
        {
            std::lock_guard lock(panel_mutex_);
            // Remembered with its revision, so that open_panel_size gives this height again when
            // the same panel has to be placed anew.
            content_height_ = std::pair{request.revision, height};
        }
        ensure_companion_window(config, LogicalSize{kContentWidth, height});
        report->answer(ContentSizeAnswer{true, height});
    });
}

}  // namespace orvane::pet_floating
