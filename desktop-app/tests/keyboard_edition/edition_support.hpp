#pragma once

// What the keyboard edition's tests share: profiles written as the pages send them, and an in-memory keyflow library.

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "keyboard_edition/edition_profile.hpp"
#include "keyboard_edition/edition_store.hpp"

namespace orvane::keyboard_edition::testing {

using Json = nlohmann::json;

// Sixteen slots in canonical order, each unassigned unless `actions` gives it one.
inline Json edition_profile_json(const std::map<std::string, Json>& actions = {}) {
    Json slots = Json::array();
    for (const auto id : kEditionSlotIds) {
        auto found = actions.find(std::string(id));
        slots.push_back({{"id", std::string(id)},
                         {"action", found == actions.end() ? Json{{"type", "unassigned"}} : found->second}});
    }
    return {{"slots", slots}};
}

inline KeyboardEditionProfile edition_profile(const std::map<std::string, Json>& actions = {}) {
    return json::from_value<KeyboardEditionProfile>(edition_profile_json(actions)).value();
}

inline keyflows::Keyflow edition_keyflow(std::string id, std::string name = "A keyflow") {
    keyflows::Keyflow keyflow;
    keyflow.id = std::move(id);
    keyflow.name = std::move(name);
    return keyflow;
}

// Built-in ids begin with "builtin-"; a keyflow with an empty name fails the check.
class MemoryEditionKeyflows final : public EditionKeyflows {
public:
    std::vector<keyflows::Keyflow> builtins = {edition_keyflow("builtin-copy")};
    std::vector<keyflows::Keyflow> user;
    bool fail_save = false;
    int saves = 0;

    std::vector<keyflows::Keyflow> seed_default_keyflows() override {
        std::lock_guard lock(mutex_);
        auto all = builtins;
        all.insert(all.end(), user.begin(), user.end());
        return all;
    }
    std::vector<keyflows::Keyflow> list_keyflows() override {
        std::lock_guard lock(mutex_);
        return user;
    }
    bool is_builtin_keyflow_id(std::string_view id) override { return id.starts_with("builtin-"); }
    Result<void> validate_keyflow(const keyflows::Keyflow& keyflow) override {
        if (keyflow.name.empty()) return fail("name is required");
        return {};
    }
    Result<void> save_keyflows(std::vector<keyflows::Keyflow> list) override {
        std::lock_guard lock(mutex_);
        if (fail_save) return fail("Failed to write config: disk full");
        ++saves;
        user = std::move(list);
        return {};
    }

private:
    std::mutex mutex_;
};

}  // namespace orvane::keyboard_edition::testing
