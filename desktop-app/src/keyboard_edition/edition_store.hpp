#pragma once

// The keyboard edition's profile as the pages read and save it, stored under
// "standalone_keyboard_profile", and the one-time import of a profile the page handed over
// through the hand-off file (".orvane/keyboard-migrations/dudor-v1.json" under the home folder,
// also read under its earlier names "mirel-v1" and "velk-v1").
//
//     KeyboardEditionStore store({.settings = settings, .home_dir = home, .keyflows = library});
//     auto profile = store.get_keyboard_edition_profile();   // never fails
//
// The hand-off is read only when the user alone could have written it (a regular file of theirs,
// not a link, writable by nobody else, at most 1 MiB): another hand-off is left where it is,
// logged, and never marked. Its keyflows are kept only when every one passes the library's check;
// otherwise they are dropped with a warning and the profile is imported without them. One lock is
// held from reading the hand-off to writing its completion marker, and around every write of the
// profile, so two reads never import one hand-off twice.

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "keyboard_edition/edition_profile.hpp"
#include "keyflows/keyflow_forms.hpp"

namespace orvane::settings_store {
class SettingsStore;
}
namespace orvane::keyflows {
class KeyflowLibrary;
}

namespace orvane::keyboard_edition {

// The file names the hand-off has gone by, the one the export writes first.
inline constexpr std::array<std::string_view, 3> kLegacyHandoffNames = {"dudor-v1", "mirel-v1", "velk-v1"};

// What the edition needs of the keyflow library.
class EditionKeyflows {
public:
    virtual ~EditionKeyflows() = default;
    // The whole library: the built-in keyflows, then the user's.
    virtual std::vector<keyflows::Keyflow> seed_default_keyflows() = 0;
    // The user's saved keyflows.
    virtual std::vector<keyflows::Keyflow> list_keyflows() = 0;
    virtual bool is_builtin_keyflow_id(std::string_view id) = 0;
    // The library's check of one keyflow, its text on failure.
    virtual Result<void> validate_keyflow(const keyflows::Keyflow& keyflow) = 0;
    // Replaces the user's saved keyflows.
    virtual Result<void> save_keyflows(std::vector<keyflows::Keyflow> list) = 0;
};

// The program's keyflow library as the edition uses it.
std::shared_ptr<EditionKeyflows> library_edition_keyflows(std::shared_ptr<keyflows::KeyflowLibrary> library);

// One agent session as the set check compares it: provider id and session id, byte for byte.
struct EditionAgentSession {
    std::string provider;
    std::string session_id;
};

struct EditionStoreParts {
    std::shared_ptr<settings_store::SettingsStore> settings;
    // The user's home folder, or why it cannot be found.
    std::function<std::expected<std::filesystem::path, std::string>()> home_dir;
    std::shared_ptr<EditionKeyflows> keyflows;
};

class KeyboardEditionStore {
public:
    explicit KeyboardEditionStore(EditionStoreParts parts);

    // The stored profile when one reads and passes the check (the hand-off then marked
    // complete), else the imported hand-off, else the default profile (not stored). Blocks on
    // files: run it off the async workers.
    KeyboardEditionProfile get_keyboard_edition_profile();

    // The profile's own check, before anything else is looked at.
    Result<KeyboardEditionProfile> check_profile(KeyboardEditionProfile profile) const;
    // Stores a checked profile once each "select_agent" slot names one of `sessions` and each
    // "keyflow" slot a keyflow of the library: "<id> no longer references an enabled local Agent
    // session", "<id> references a Ziviz Eva that is no longer available", or the settings
    // file's error; nothing is stored on a failure.
    Result<KeyboardEditionProfile> store_checked_profile(KeyboardEditionProfile checked,
                                                         const std::vector<EditionAgentSession>& sessions);

    // Writes the completion marker ("completed") and removes every hand-off name. The first
    // failure's text: "Failed to find home directory: ", "Failed to create migration directory: ",
    // "Failed to mark migration complete: ", "Failed to remove migration handoff: ".
    Result<void> mark_legacy_migration_complete();

private:
    std::optional<KeyboardEditionProfile> stored_profile() const;
    std::optional<KeyboardEditionProfile> legacy_keyboard_profile_import();
    // The user's keyflows with the handed-over ones whose ids are new appended (none when nothing
    // is new), or the first that does not read or pass the library's check.
    Result<std::optional<std::vector<keyflows::Keyflow>>> legacy_keyflows_to_save(
        const std::vector<nlohmann::json>& legacy);
    void unassign_dangling_keyflow_slots(KeyboardEditionProfile& profile);
    Result<void> save_profile(const KeyboardEditionProfile& profile);

    EditionStoreParts parts_;
    std::mutex lock_;
};

}  // namespace orvane::keyboard_edition
