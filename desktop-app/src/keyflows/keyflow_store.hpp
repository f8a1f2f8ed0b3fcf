#pragma once

// What the keyflow procedures ask of the keyflow store. The store holds the user's keyflows in the
// stored form, under one lock for every read-change-write of the list; listing never writes.
// Failures are the store's own texts ("name is required", "Keyflow not found", "System Smart Keys
// are read-only", the validation rules' texts, the settings file's errors).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "keyflows/keyflow_forms.hpp"

namespace orvane::keyflows {

class KeyflowStore {
public:
    virtual ~KeyflowStore() = default;

    // The built-in catalog, then the user's saved keyflows in saved order. Never fails.
    virtual std::vector<Keyflow> seed_default_keyflows() = 0;
    // A new keyflow with a fresh "keyflow-<uuid>" id, trimmed name and description, checked and
    // saved; the saved record.
    virtual std::expected<Keyflow, std::string> create_keyflow(std::string name, std::string description,
                                                               std::optional<std::string> logo_id,
                                                               std::vector<KeyflowStep> steps) = 0;
    // The keyflow whose id equals the trimmed `keyflow_id`, its editable fields replaced and
    // "updatedAtMs" moved; the saved record.
    virtual std::expected<Keyflow, std::string> update_keyflow(std::string keyflow_id, std::string name,
                                                               std::string description,
                                                               std::optional<std::string> logo_id,
                                                               std::vector<KeyflowStep> steps) = 0;
    // Removes every user keyflow of that id (none matching is no error).
    virtual std::expected<void, std::string> delete_keyflow(std::string keyflow_id) = 0;
    // Checks a trial keyflow of `name` and `steps`; stores nothing.
    virtual std::expected<void, std::string> validate_keyflow_input(std::string name,
                                                                    std::vector<KeyflowStep> steps) = 0;
};

}  // namespace orvane::keyflows
