#pragma once

// The desktop pet's configuration: where the companion window sits (corner, monitor, manual
// position, anchor edge) and what its page draws. One record, held once and stored in the
// settings file under "pet_floating_config"; every reader normalises its copy before use.

#include <boost/describe.hpp>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace orvane::settings_store {
class SettingsStore;
}

namespace orvane::pet_floating {

inline constexpr std::string_view kPetFloatingConfigKey = "pet_floating_config";

struct PetCircleMenuItem {
    std::string id;
    std::string label;
    std::string icon;
    friend bool operator==(const PetCircleMenuItem&, const PetCircleMenuItem&) = default;
};
BOOST_DESCRIBE_STRUCT(PetCircleMenuItem, (), (id, label, icon))
json::RecordSpec json_spec(const PetCircleMenuItem*);

struct PetFloatingManualPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PetFloatingManualPosition&, const PetFloatingManualPosition&) = default;
};
BOOST_DESCRIBE_STRUCT(PetFloatingManualPosition, (), (x, y))
json::RecordSpec json_spec(const PetFloatingManualPosition*);

enum class PetFloatingAnchorEdge { left, right, top, bottom };
BOOST_DESCRIBE_ENUM(PetFloatingAnchorEdge, left, right, top, bottom)
json::EnumSpec json_spec(const PetFloatingAnchorEdge*);
std::string_view anchor_edge_word(PetFloatingAnchorEdge edge);

struct PetFloatingConfig {
    bool enabled = true;
    std::string position = "bottom_right";
    std::string display_mode = "follow_cursor";
    std::string monitor_id;
    std::string size = "small";
    std::string margin = "tight";
    std::string render_engine = "pixel";
    std::string pixel_companion = "cube";
    std::string video_companion = "milo";
    std::string spritesheet_companion;
    std::vector<PetCircleMenuItem> circle_menu_items;
    std::optional<PetFloatingManualPosition> manual_position;
    std::optional<PetFloatingAnchorEdge> anchor_edge;
    std::optional<double> anchor_offset;
    friend bool operator==(const PetFloatingConfig&, const PetFloatingConfig&) = default;
};
BOOST_DESCRIBE_STRUCT(PetFloatingConfig, (),
                      (enabled, position, display_mode, monitor_id, size, margin, render_engine, pixel_companion,
                       video_companion, spritesheet_companion, circle_menu_items, manual_position, anchor_edge,
                       anchor_offset))
json::RecordSpec json_spec(const PetFloatingConfig*);

// What the page reports of its content's height; only read.
struct PetFloatingContentSizeRequest {
    std::string mode;
    std::uint64_t revision = 0;
    double height = 0;
};
BOOST_DESCRIBE_STRUCT(PetFloatingContentSizeRequest, (), (mode, revision, height))
json::RecordSpec json_spec(const PetFloatingContentSizeRequest*);

PetFloatingConfig default_pet_floating_config();
PetFloatingConfig normalize_pet_floating_config(PetFloatingConfig config);
// The summary published with a changed configuration.
nlohmann::json build_pet_config_summary(const PetFloatingConfig& config);
// The presentation-mode word in use for any word given ("expanded" is "agent"; unknown: collapsed).
std::string_view normalize_companion_display_mode(std::string_view mode);

// The JSON forms: text (strict: a key given twice fails) or a value tree; written in camelCase
// with all fourteen keys.
Result<PetFloatingConfig> read_pet_floating_config(std::string_view text);
Result<PetFloatingConfig> read_pet_floating_config(const nlohmann::json& value);
std::string write_pet_floating_config(const PetFloatingConfig& config);
nlohmann::json pet_floating_config_value(const PetFloatingConfig& config);

// The stored configuration, as read (not normalised); none when missing or unreadable.
std::optional<PetFloatingConfig> load_pet_floating_config_setting(const settings_store::SettingsStore& settings);
// Written through the one settings store (its lock, temp file and rename), so no other writer
// of settings.json loses a key to this one.
Result<void> save_pet_floating_config_setting(settings_store::SettingsStore& settings, const PetFloatingConfig& config);

// The managed configuration: held as given (a stored value is kept as read) and in its normalised
// form, computed once per change, so that the display watcher's reads twice a second cost no copy.
class PetFloatingConfigState {
public:
    PetFloatingConfigState();
    PetFloatingConfig normalized() const;
    std::shared_ptr<const PetFloatingConfig> normalized_shared() const;
    void replace(PetFloatingConfig config);
    // Advances on every replace: a reader that kept a normalised copy knows, without the lock,
    // whether it is still the managed one.
    std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> version_{0};
    mutable std::mutex mutex_;
    PetFloatingConfig config_;
    std::shared_ptr<const PetFloatingConfig> normalized_;
};

}  // namespace orvane::pet_floating
