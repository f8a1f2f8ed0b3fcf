#pragma once

// What the keyflow procedures ask of the keyflow store. The store holds the user's keyflows in the
// stored form, under one lock for every read-change-write of the list; listing never writes.
// Failures are the store's own texts ("name is required", "Keyflow not found", "System Smart Keys
// are read-only", the validation rules' texts, the bounds of what is kept, the settings file's
// errors), each with the kind of refusal it is, so the caller's mistakes are told from the
// program's own failures.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "keyflows/keyflow_forms.hpp"

namespace orvane::keyflows {

// At most this many user keyflows are kept (the built-ins are not counted), and at most this many
// bytes of their stored JSON text in all: a keyflow is bounded by its steps, the list by these.
inline constexpr std::size_t kMostSavedKeyflows = 200;
inline constexpr std::size_t kMostSavedKeyflowBytes = 2 * 1024 * 1024;

struct KeyflowFailure {
    enum class Kind {
        invalid,    // the caller's keyflow breaks a rule, or a field it must give is blank
        not_found,  // no user keyflow has that id
        read_only,  // a built-in keyflow
        full,       // saving it would pass a bound of what is kept
        fault,      // the program's own failure (the settings file, a conversion)
    };
    Kind kind = Kind::fault;
    std::string message;

    static KeyflowFailure invalid(std::string text) { return {Kind::invalid, std::move(text)}; }
    static KeyflowFailure not_found(std::string text) { return {Kind::not_found, std::move(text)}; }
    static KeyflowFailure read_only(std::string text) { return {Kind::read_only, std::move(text)}; }
    static KeyflowFailure full(std::string text) { return {Kind::full, std::move(text)}; }
    static KeyflowFailure fault(std::string text) { return {Kind::fault, std::move(text)}; }
    friend bool operator==(const KeyflowFailure&, const KeyflowFailure&) = default;
};

template <class T>
using KeyflowResult = std::expected<T, KeyflowFailure>;

class KeyflowStore {
public:
    virtual ~KeyflowStore() = default;

    // The built-in catalog, then the user's saved keyflows in saved order. Never fails.
    virtual std::vector<Keyflow> seed_default_keyflows() = 0;
    // A new keyflow with a fresh "keyflow-<uuid>" id, trimmed name and description, checked and
    // saved; the saved record. Refused as full, with nothing written, past either bound above.
    virtual KeyflowResult<Keyflow> create_keyflow(std::string name, std::string description,
                                                  std::optional<std::string> logo_id,
                                                  std::vector<KeyflowStep> steps) = 0;
    // The keyflow whose id equals the trimmed `keyflow_id`, its editable fields replaced and
    // "updatedAtMs" moved; the saved record. Refused as full when the new form would pass the
    // bound of stored text.
    virtual KeyflowResult<Keyflow> update_keyflow(std::string keyflow_id, std::string name, std::string description,
                                                  std::optional<std::string> logo_id,
                                                  std::vector<KeyflowStep> steps) = 0;
    // Removes every user keyflow of that id (none matching is no error).
    virtual KeyflowResult<void> delete_keyflow(std::string keyflow_id) = 0;
    // Checks a trial keyflow of `name` and `steps`; stores nothing.
    virtual KeyflowResult<void> validate_keyflow_input(std::string name, std::vector<KeyflowStep> steps) = 0;
};

}  // namespace orvane::keyflows
