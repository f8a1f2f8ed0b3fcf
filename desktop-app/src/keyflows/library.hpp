#pragma once

// The keyflow library: the built-in catalog followed by the user's keyflows, which live in the
// settings file under "keyflows" and nowhere else (nothing is kept in memory). Saved entries with
// a blank or reserved id, or marked built-in, are never the user's and are dropped on every read
// and every write. Listing rewrites the saved list once when it held such entries, unreadable ones
// or ones with the removed "activate_agent_binding" step.
//
//     auto library = std::make_shared<keyflows::KeyflowLibrary>(keyflows::KeyflowLibrary::Parts{
//         .settings = settings, .now_ms = wall_clock_ms, .new_id = new_keyflow_id});
//     auto all = library->seed_default_keyflows();
//
// Changes (create, update, delete, and listing's clean-up) are serialised by one lock around
// their read-change-write, and each write goes through the settings file's own lock and atomic
// replacement. A change never writes over a settings file that could not be read: it answers the
// read's error instead. A change reads only the "keyflows" member of the file into a value tree,
// once; a create past `kMostSavedKeyflows` or a change past `kMostSavedKeyflowBytes` of stored
// text is refused before anything is written.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "keyflows/keyflow_store.hpp"

namespace orvane::settings_store {
class SettingsStore;
struct SettingsFileSnapshot;
}  // namespace orvane::settings_store

namespace orvane::keyflows {

// The saved keyflows as read, and whether entries were discarded on the way.
struct SavedKeyflows {
    std::vector<Keyflow> keyflows;
    bool discarded = false;
};

// The given list without entries that are not the user's, each kept one marked not built-in.
std::vector<Keyflow> retain_user_keyflows(std::vector<Keyflow> list);
// The catalog (none when it does not read), then the retained given keyflows.
std::vector<Keyflow> merge_with_builtin_keyflows(std::vector<Keyflow> list);
std::set<std::string> collect_keyflow_ids(std::vector<Keyflow> list);

// "keyflow-" and a random version-4 UUID in lower case.
std::string new_keyflow_id();
// Milliseconds since the Unix epoch by the system clock; 0 before it.
std::uint64_t keyflow_clock_ms();

class KeyflowLibrary final : public KeyflowStore {
public:
    struct Parts {
        std::shared_ptr<settings_store::SettingsStore> settings;
        std::function<std::uint64_t()> now_ms;
        std::function<std::string()> new_id;
    };
    explicit KeyflowLibrary(Parts parts);

    // None when nothing usable is saved (no value, not an array, or the file did not read).
    std::optional<SavedKeyflows> load_saved_keyflows() const;
    // The user's saved keyflows, retained; empty when nothing is saved.
    std::vector<Keyflow> list_keyflows() const;
    // Replaces the saved list with the retained given one; the settings file's error text.
    std::expected<void, std::string> save_keyflows(std::vector<Keyflow> list);
    // The whole library, rewriting the saved list first when it held what is not the user's.
    std::expected<std::vector<Keyflow>, std::string> ensure_default_keyflows();
    // The first keyflow of the whole library with exactly this id.
    std::optional<Keyflow> find_keyflow(const std::string& id) const;

    std::vector<Keyflow> seed_default_keyflows() override;
    KeyflowResult<Keyflow> create_keyflow(std::string name, std::string description, std::optional<std::string> logo_id,
                                          std::vector<KeyflowStep> steps) override;
    KeyflowResult<Keyflow> update_keyflow(std::string keyflow_id, std::string name, std::string description,
                                          std::optional<std::string> logo_id, std::vector<KeyflowStep> steps) override;
    KeyflowResult<void> delete_keyflow(std::string keyflow_id) override;
    KeyflowResult<void> validate_keyflow_input(std::string name, std::vector<KeyflowStep> steps) override;

private:
    // The user's keyflows for a change, or why the settings file may not be written.
    std::expected<std::vector<Keyflow>, std::string> list_for_change() const;
    std::optional<SavedKeyflows> saved_keyflows_in(const settings_store::SettingsFileSnapshot& snapshot) const;

    Parts parts_;
    std::mutex changes_;
};

}  // namespace orvane::keyflows
