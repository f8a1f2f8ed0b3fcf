/*
 * Describes the pet's configuration to the JSON layer, repairs a configuration into one the
 * placement code can rely on, and holds the current one for concurrent readers. Reading from text
 * or a value tree only decodes; normalize_pet_floating_config is the separate step that replaces
 * unknown words, drops anchor data the display mode does not use and fills in the menu.
 * PetFloatingConfigState runs that step once per replace and publishes the result behind a mutex
 * as a shared pointer to const, so a reader keeps a consistent snapshot while a later replace
 * swaps in another.
 */
#include "pet_floating/pet_config.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace orvane::pet_floating {

using json::FieldRule;
using json::RecordSpec;

json::RecordSpec json_spec(const PetCircleMenuItem*) { return RecordSpec("PetCircleMenuItem"); }
json::RecordSpec json_spec(const PetFloatingManualPosition*) { return RecordSpec("PetFloatingManualPosition"); }
json::EnumSpec json_spec(const PetFloatingAnchorEdge*) { return json::EnumSpec("PetFloatingAnchorEdge"); }
json::RecordSpec json_spec(const PetFloatingContentSizeRequest*) { return RecordSpec("PetFloatingContentSizeRequest"); }

// size and margin need no alias because a single word is spelled alike in both styles. enabled and
// position have no entry, so they are not marked defaulted as the other twelve keys are.
json::RecordSpec json_spec(const PetFloatingConfig*) {
    // The snake_case spellings are accepted on reading; only camelCase is written.
    return RecordSpec("PetFloatingConfig")
        .camel_case()
        .field("display_mode", {.aliases = {"display_mode"}, .defaulted = true})
        .field("monitor_id", {.aliases = {"monitor_id"}, .defaulted = true})
        .field("size", {.defaulted = true})
        .field("margin", {.defaulted = true})
        .field("render_engine", {.aliases = {"render_engine"}, .defaulted = true})
        .field("pixel_companion", {.aliases = {"pixel_companion"}, .defaulted = true})
        .field("video_companion", {.aliases = {"video_companion"}, .defaulted = true})
        .field("spritesheet_companion", {.aliases = {"spritesheet_companion"}, .defaulted = true})
        .field("circle_menu_items", {.aliases = {"circle_menu_items"}, .defaulted = true})
        .field("manual_position", {.aliases = {"manual_position"}, .defaulted = true})
        .field("anchor_edge", {.aliases = {"anchor_edge"}, .defaulted = true})
        .field("anchor_offset", {.aliases = {"anchor_offset"}, .defaulted = true});
}

std::string_view anchor_edge_word(PetFloatingAnchorEdge edge) {
    switch (edge) {
        case PetFloatingAnchorEdge::left: return "left";
        case PetFloatingAnchorEdge::right: return "right";
        case PetFloatingAnchorEdge::top: return "top";
        case PetFloatingAnchorEdge::bottom: return "bottom";
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast. With no
    // default label above, a compiler's switch warning can point out a newly added edge.
    return "left";
}

namespace {

constexpr std::array<std::string_view, 12> kPixelCompanionIds = {
    "pup", "fox", "owl", "byte", "nova", "cube", "pallo", "ghost", "slime", "spark", "calico", "dragon"};
constexpr std::size_t kMaxCircleMenuItems = 8;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Serves both the initial configuration and any normalised one whose menu turns out empty.
std::vector<PetCircleMenuItem> default_circle_menu() {
    return {{"agent", "Activity", "bot"},
            {"voice", "Voice", "mic"},
            {"actions", "Actions", "sparkles"},
            {"settings", "Settings", "settings-2"}};
}

}  // namespace

PetFloatingConfig default_pet_floating_config() {
    PetFloatingConfig config;
    config.circle_menu_items = default_circle_menu();
    return config;
}

// Works on its own copy, so the caller's configuration stays as given. Words are matched exactly,
// case included: "Bottom_Left" becomes "bottom_right".
PetFloatingConfig normalize_pet_floating_config(PetFloatingConfig config) {
    if (!is_one_of(config.position, {"top_left", "top_right", "bottom_left", "bottom_right"}))
        config.position = "bottom_right";
    // The two automatic modes take no saved point, so leftovers of an earlier manual placement are
    // cleared. monitor_id is kept in all modes.
    if (config.display_mode == "follow_cursor" || config.display_mode == "fixed_monitor") {
        config.manual_position.reset();
        config.anchor_edge.reset();
        config.anchor_offset.reset();
    } else if (config.display_mode == "manual_position") {
        // NaN clamps to 0: std::clamp would keep it, and it would reach the placement arithmetic.
        if (config.anchor_offset)
            config.anchor_offset =
                std::isnan(*config.anchor_offset) ? 0.0 : std::clamp(*config.anchor_offset, 0.0, 1.0);
        // Manual placement needs a saved point; without one the mode falls back to following the
        // cursor.
        if (!config.manual_position) config.display_mode = "follow_cursor";
    } else {
        config.display_mode = "follow_cursor";
        config.manual_position.reset();
        config.anchor_edge.reset();
        config.anchor_offset.reset();
    }
    // Overwritten whatever was given: the normalised form knows one size and one margin, and the
    // same goes for video_companion and enabled below.
    config.size = "small";
    config.margin = "tight";
    if (!is_one_of(config.render_engine, {"pixel", "video", "spritesheet", "circle_menu"}))
        config.render_engine = "pixel";
    if (std::find(kPixelCompanionIds.begin(), kPixelCompanionIds.end(), config.pixel_companion) ==
        kPixelCompanionIds.end())
        config.pixel_companion = "cube";
    config.video_companion = "milo";
    config.spritesheet_companion = utf8::trimmed(config.spritesheet_companion);
    // Cut before the entries are cleaned, so the ninth and later ones are dropped even when an
    // earlier one is blank.
    if (config.circle_menu_items.size() > kMaxCircleMenuItems) config.circle_menu_items.resize(kMaxCircleMenuItems);
    for (std::size_t i = 0; i < config.circle_menu_items.size(); ++i) {
        auto& item = config.circle_menu_items[i];
        item.id = utf8::trimmed(item.id);
        item.label = utf8::trimmed(item.label);
        item.icon = utf8::trimmed(item.icon);
        // Runs after trimming, so an id of spaces counts as empty. The number is the one-based
        // position: a blank id in the third entry becomes "item-3".
        if (item.id.empty()) item.id = "item-" + std::to_string(i + 1);
        if (item.label.empty()) item.label = "Menu item";
        if (item.icon.empty()) item.icon = "wand";
    }
    if (config.circle_menu_items.empty()) config.circle_menu_items = default_circle_menu();
    config.enabled = true;
    return config;
}

// activePetId follows the render engine: "video" reports video_companion, while an unknown engine
// reports the pixel companion. The configuration is summarised as passed, without normalising it.
nlohmann::json build_pet_config_summary(const PetFloatingConfig& config) {
    std::string active;
    if (config.render_engine == "spritesheet")
        active = config.spritesheet_companion;
    else if (config.render_engine == "circle_menu")
        active = "circle_menu";
    else if (config.render_engine == "video")
        active = config.video_companion;
    else
        active = config.pixel_companion;
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : config.circle_menu_items)
        items.push_back({{"id", item.id}, {"label", item.label}, {"icon", item.icon}});
    return nlohmann::json{{"enabled", config.enabled},
                          {"renderEngine", config.render_engine},
                          {"activePetId", active},
                          {"pixelCompanion", config.pixel_companion},
                          {"videoCompanion", config.video_companion},
                          {"spritesheetCompanion", config.spritesheet_companion},
                          {"circleMenuItems", std::move(items)}};
}

// The returned view points at a literal, never into the argument, so it outlives the caller's
// string.
std::string_view normalize_companion_display_mode(std::string_view mode) {
    if (mode == "peek") return "peek";
    if (mode == "voice") return "voice";
    if (mode == "agent" || mode == "expanded") return "agent";
    if (mode == "launcher") return "launcher";
    return "collapsed";
}

Result<PetFloatingConfig> read_pet_floating_config(std::string_view text) {
    return json::from_text<PetFloatingConfig>(text);
}

Result<PetFloatingConfig> read_pet_floating_config(const nlohmann::json& value) {
    return json::from_value<PetFloatingConfig>(value);
}

std::string write_pet_floating_config(const PetFloatingConfig& config) { return json::to_text(config); }

nlohmann::json pet_floating_config_value(const PetFloatingConfig& config) { return json::to_value(config); }

// config_ is declared before normalized_ in the class and so is built first; swapping the
// declarations would normalise an unconstructed object.
PetFloatingConfigState::PetFloatingConfigState()
    : config_(default_pet_floating_config()),
      normalized_(std::make_shared<const PetFloatingConfig>(normalize_pet_floating_config(config_))) {}

// The temporary pointer keeps the snapshot alive while it is copied, and that copy is made after
// the lock is released.
PetFloatingConfig PetFloatingConfigState::normalized() const { return *normalized_shared(); }

// Only the pointer is copied under the lock. The configuration behind it is const and is replaced
// rather than edited, so it can be read afterwards without locking.
std::shared_ptr<const PetFloatingConfig> PetFloatingConfigState::normalized_shared() const {
    std::lock_guard lock(mutex_);
    return normalized_;
}

// Normalises a copy before taking the lock, so readers wait only for the swap. The version
// advances last, still under the lock: a reader that sees the new number and then calls
// normalized_shared gets that configuration or a later one.
void PetFloatingConfigState::replace(PetFloatingConfig config) {
    auto normalized = std::make_shared<const PetFloatingConfig>(normalize_pet_floating_config(config));
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
    normalized_ = std::move(normalized);
    version_.fetch_add(1, std::memory_order_release);
}

}  // namespace orvane::pet_floating
