// The pet's configuration in the settings file, through the one settings store.

#include <nlohmann/json.hpp>

#include "pet_floating/pet_config.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::pet_floating {

// The result stays empty unless the visitor is called and the decoding succeeds, so a caller
// cannot tell a missing key from a malformed value.
std::optional<PetFloatingConfig> load_pet_floating_config_setting(const settings_store::SettingsStore& settings) {
    std::optional<PetFloatingConfig> out;
    settings.visit_setting(kPetFloatingConfigKey, [&out](const nlohmann::json& value) {
        auto read = read_pet_floating_config(value);
        if (read) out = std::move(*read);
    });
    return out;
}

Result<void> save_pet_floating_config_setting(settings_store::SettingsStore& settings,
                                              const PetFloatingConfig& config) {
    std::vector<settings_store::SettingWrite> writes;
    // The JSON value is built here, when the capture is initialised, so the write holds no
    // reference to config. Assigning it replaces the whole stored value: a key under it that the
    // record does not know is dropped.
    writes.push_back(settings_store::SettingWrite{std::string(kPetFloatingConfigKey),
                                                  [value = pet_floating_config_value(config)](nlohmann::json& out) {
                                                      out = value;
                                                      return Result<void>{};
                                                  }});
    return settings.write_settings(std::move(writes));
}

}  // namespace orvane::pet_floating
