/*
 * Keeps the user's keyflows as one JSON array in the settings and serves them together with the
 * built-in catalog. Reading decodes the array entry by entry and drops what does not decode; one
 * filter then removes blank, built-in and reserved ids, both after a read and before a write. The
 * changing methods hold `changes_` from the read to the save, so two changes cannot overwrite each
 * other. Checks that need only the caller's input run before the lock where possible.
 */
#include "keyflows/library.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "keyflows/catalog.hpp"
#include "keyflows/validation.hpp"
#include "settings_store/settings_keys.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::keyflows {

namespace {

constexpr std::string_view kKeyflowLibraryLog = "keyflows";
constexpr std::string_view kRemovedKeyflowStepKind = "activate_agent_binding";

// Whether the value, or any object or array inside it at any depth, is an object whose "type" is
// the removed step kind. Walked with a stack of its own, so no nesting can exhaust the thread's.
bool holds_removed_keyflow_step(const nlohmann::json& value) {
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* here = pending.back();
        pending.pop_back();
        if (here->is_object()) {
            if (auto type = here->find("type"); type != here->end() && type->is_string() &&
                                                type->get_ref<const std::string&>() == kRemovedKeyflowStepKind)
                return true;
        }
        // An object that does not match is still opened, so a removed step nested in the steps of
        // a repeat is found too. Strings, numbers and other plain values have nothing inside and
        // are simply dropped from the stack.
        if (here->is_object() || here->is_array()) {
            for (const auto& inner : *here) pending.push_back(&inner);
        }
    }
    return false;
}

// The filter runs again here, so no caller can put a built-in or blank-id keyflow into the
// settings. Conversion comes before the write: if it fails, the saved setting stays as it was.
std::expected<void, std::string> write_saved_keyflows(settings_store::SettingsStore& settings,
                                                      std::vector<Keyflow> list) {
    auto value = json::try_to_value(retain_user_keyflows(std::move(list)));
    if (!value) return std::unexpected(value.error().message());
    auto written = settings.write_setting(settings_store::keys::kKeyflows, *value);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

constexpr std::string_view kBuiltinKeyflowsReadOnly = "System Smart Keys are read-only";
// The refusals name their bound.
std::string keyflow_count_bound_text() {
    return "At most " + std::to_string(kMostSavedKeyflows) +
           " keyflows can be saved; delete one before creating another";
}
// The division is on whole numbers: 2097152 / 1048576 gives "2 MB". A bound that is not a whole
// number of megabytes would be shown rounded down.
std::string keyflow_text_bound_text() {
    return "Keyflows can hold at most " + std::to_string(kMostSavedKeyflowBytes / (1024 * 1024)) +
           " MB of saved text in all; this change would pass it";
}

// The bytes a keyflow takes in the saved list, as compact JSON text.
std::size_t stored_keyflow_bytes(const Keyflow& keyflow) {
    // A keyflow that does not convert counts as 0 bytes here, so it is not refused for size; the
    // save converts the list again and reports the failure.
    auto value = json::try_to_value(keyflow);
    return value ? json::dump_tree_replacing_invalid(*value).size() : 0;
}

// Adds up the keyflows alone, without the array's brackets and commas: three keyflows of 100 bytes
// give 300, though their compact array text takes 304.
std::size_t stored_keyflows_bytes(const std::vector<Keyflow>& list) {
    std::size_t total = 0;
    for (const auto& keyflow : list) total += stored_keyflow_bytes(keyflow);
    return total;
}

}  // namespace

// Drops a keyflow whose id is blank or reserved or that calls itself built-in, and keeps the order
// of the rest. Two user keyflows with the same id both stay.
std::vector<Keyflow> retain_user_keyflows(std::vector<Keyflow> list) {
    const auto reserved = reserved_builtin_keyflow_ids();
    std::vector<Keyflow> kept;
    kept.reserve(list.size());
    for (auto& keyflow : list) {
        if (utf8::is_blank(keyflow.id) || keyflow.built_in || reserved.contains(keyflow.id)) continue;
        keyflow.built_in = false;
        kept.push_back(std::move(keyflow));
    }
    return kept;
}

// The catalog goes first, in front of the user's keyflows. If it cannot be built, its error is
// dropped and the result holds the user's keyflows alone.
std::vector<Keyflow> merge_with_builtin_keyflows(std::vector<Keyflow> list) {
    std::vector<Keyflow> merged;
    if (auto catalog = builtin_keyflow_catalog()) merged = std::move(*catalog);
    for (auto& keyflow : retain_user_keyflows(std::move(list))) merged.push_back(std::move(keyflow));
    return merged;
}

std::set<std::string> collect_keyflow_ids(std::vector<Keyflow> list) {
    std::set<std::string> ids;
    for (auto& keyflow : list) ids.insert(std::move(keyflow.id));
    return ids;
}

std::string new_keyflow_id() {
    // One generator per thread, because a single generator must not be called from two threads at
    // once. The resulting id has 44 characters: 8 of prefix and 36 of UUID text.
    thread_local boost::uuids::random_generator generate;
    return "keyflow-" + boost::uuids::to_string(generate());
}

std::uint64_t keyflow_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
    // huge time stamp; it reads as 0 instead.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The methods use the settings, the clock and the id maker without checking them, so all three
// must be set.
KeyflowLibrary::KeyflowLibrary(Parts parts) : parts_(std::move(parts)) {}

std::optional<SavedKeyflows> KeyflowLibrary::load_saved_keyflows() const {
    return saved_keyflows_in(parts_.settings->snapshot_of(settings_store::keys::kKeyflows));
}

// None means the setting is absent or not an array, which differs from an empty list. `discarded`
// records that at least one entry was dropped, so that `ensure_default_keyflows` knows the saved
// array no longer matches what was loaded.
std::optional<SavedKeyflows> KeyflowLibrary::saved_keyflows_in(
    const settings_store::SettingsFileSnapshot& snapshot) const {
    const nlohmann::json* saved = snapshot.member(settings_store::keys::kKeyflows);
    if (!saved || !saved->is_array()) return std::nullopt;
    SavedKeyflows loaded;
    for (const auto& element : *saved) {
        // Tested on the raw JSON before decoding, so this case gets its own warning. The whole
        // keyflow goes, not just the step, since running the rest without it would be a different
        // keyflow.
        if (holds_removed_keyflow_step(element)) {
            log::write(log::Level::warn, kKeyflowLibraryLog,
                       "[Keyflow] discarded saved Keyflow containing removed activate_agent_binding step");
            loaded.discarded = true;
            continue;
        }
        // A bad entry costs only itself; the loop goes on with the next. As the changing methods
        // start from this result, their next save writes the array without the dropped entries.
        auto keyflow = json::from_value<Keyflow>(element, kStoredKeyflowReadOptions);
        if (!keyflow) {
            log::write(log::Level::warn, kKeyflowLibraryLog,
                       "[Keyflow] discarded invalid saved Keyflow: " + keyflow.error().message());
            loaded.discarded = true;
            continue;
        }
        loaded.keyflows.push_back(std::move(*keyflow));
    }
    return loaded;
}

// For showing and looking up only: it takes no lock, and a missing setting is just an empty list.
// A change must start from `list_for_change`, which refuses a file that did not read.
std::vector<Keyflow> KeyflowLibrary::list_keyflows() const {
    auto loaded = load_saved_keyflows();
    if (!loaded) return {};
    return retain_user_keyflows(std::move(loaded->keyflows));
}

// Call with `changes_` held, and keep it until the save, or another change could slip in between
// and be lost.
std::expected<std::vector<Keyflow>, std::string> KeyflowLibrary::list_for_change() const {
    // A file that exists but did not read would be replaced by a list built from nothing: the
    // user's keyflows in it would be lost to the next save. One read serves both the check and the
    // list.
    const auto snapshot = parts_.settings->snapshot_of(settings_store::keys::kKeyflows);
    using State = settings_store::SettingsFileSnapshot::State;
    if (snapshot.state == State::path_failed || snapshot.state == State::read_failed)
        return std::unexpected("Failed to read config: " + snapshot.error);
    if (snapshot.state == State::unparsable)
        return std::unexpected(std::string("Failed to read config: the settings file does not parse"));
    auto loaded = saved_keyflows_in(snapshot);
    // The file read well but holds no keyflow array yet, so a first create starts from an empty
    // list.
    if (!loaded) return std::vector<Keyflow>{};
    return retain_user_keyflows(std::move(loaded->keyflows));
}

// Takes no lock itself; the callers here already hold `changes_`.
std::expected<void, std::string> KeyflowLibrary::save_keyflows(std::vector<Keyflow> list) {
    return write_saved_keyflows(*parts_.settings, std::move(list));
}

// With nothing saved it returns the catalog, or the catalog's error, and writes nothing. Otherwise
// it also tidies the saved array, under the same lock as the other changes.
std::expected<std::vector<Keyflow>, std::string> KeyflowLibrary::ensure_default_keyflows() {
    std::lock_guard lock(changes_);
    auto loaded = load_saved_keyflows();
    if (!loaded) return builtin_keyflow_catalog();
    // Passes a copy, because the loaded list is compared with the filtered one next.
    auto retained = retain_user_keyflows(loaded->keyflows);
    // Writes only if something was dropped, so an ordinary listing leaves the settings alone. With
    // five entries of which one does not decode, four are written back; with three that decode but
    // one under a reserved id, two are.
    if (loaded->discarded || retained != loaded->keyflows) {
        if (auto saved = save_keyflows(retained); !saved) return std::unexpected(std::move(saved).error());
    }
    return merge_with_builtin_keyflows(std::move(retained));
}

// The id must match exactly; it is not trimmed here. The loop runs over a temporary list, so the
// match is moved out instead of copied.
std::optional<Keyflow> KeyflowLibrary::find_keyflow(const std::string& id) const {
    for (auto& keyflow : merge_with_builtin_keyflows(list_keyflows())) {
        if (keyflow.id == id) return std::move(keyflow);
    }
    return std::nullopt;
}

// When seeding fails, for example because the tidied list could not be saved, the failure is
// logged and the list is built again without writing, so the caller still gets an answer.
std::vector<Keyflow> KeyflowLibrary::seed_default_keyflows() {
    auto all = ensure_default_keyflows();
    if (all) return std::move(*all);
    log::write(log::Level::warn, kKeyflowLibraryLog, "[Keyflow] failed to seed default keyflows: " + all.error());
    return merge_with_builtin_keyflows(list_keyflows());
}

KeyflowResult<Keyflow> KeyflowLibrary::create_keyflow(std::string name, std::string description,
                                                      std::optional<std::string> logo_id,
                                                      std::vector<KeyflowStep> steps) {
    // One clock reading serves both time stamps, so a new keyflow starts with equal created and
    // updated times.
    const std::uint64_t now = parts_.now_ms();
    Keyflow created;
    created.id = parts_.new_id();
    auto trimmed_name = require_trimmed_field(name, "name");
    if (!trimmed_name) return std::unexpected(KeyflowFailure::invalid(std::move(trimmed_name).error()));
    created.name = std::move(*trimmed_name);
    created.description = utf8::trimmed(description);
    created.logo_id = std::move(logo_id);
    created.steps = std::move(steps);
    created.created_at_ms = now;
    created.updated_at_ms = now;
    if (auto ok = validate_keyflow(created); !ok)
        return std::unexpected(KeyflowFailure::invalid(std::move(ok).error()));

    std::lock_guard lock(changes_);
    auto list = list_for_change();
    if (!list) return std::unexpected(KeyflowFailure::fault(std::move(list).error()));
    // With 199 saved, one more is accepted and makes 200; with 200 saved, the next is refused.
    if (list->size() >= kMostSavedKeyflows) return std::unexpected(KeyflowFailure::full(keyflow_count_bound_text()));
    const std::size_t before = stored_keyflows_bytes(*list);
    // A total of exactly 2097152 bytes is still accepted; one byte more is refused.
    const std::size_t after = before + stored_keyflow_bytes(created);
    if (after > kMostSavedKeyflowBytes) return std::unexpected(KeyflowFailure::full(keyflow_text_bound_text()));
    // Copied, not moved, as `created` is also the answer.
    list->push_back(created);
    if (auto saved = save_keyflows(std::move(*list)); !saved)
        return std::unexpected(KeyflowFailure::fault(std::move(saved).error()));
    return created;
}

KeyflowResult<Keyflow> KeyflowLibrary::update_keyflow(std::string keyflow_id, std::string name, std::string description,
                                                      std::optional<std::string> logo_id,
                                                      std::vector<KeyflowStep> steps) {
    const std::string id = utf8::trimmed(keyflow_id);
    // Built-in ids are refused before the lock and the settings read, which this answer does not
    // need.
    if (is_builtin_keyflow_id(id))
        return std::unexpected(KeyflowFailure::read_only(std::string(kBuiltinKeyflowsReadOnly)));

    std::lock_guard lock(changes_);
    auto list = list_for_change();
    if (!list) return std::unexpected(KeyflowFailure::fault(std::move(list).error()));
    auto found = std::find_if(list->begin(), list->end(), [&id](const Keyflow& k) { return k.id == id; });
    if (found == list->end()) return std::unexpected(KeyflowFailure::not_found("Keyflow not found"));
    // The changes go to a copy, so a refusal below leaves the list as it was. Fields not assigned
    // here, such as the id and the creation time, keep their saved values.
    Keyflow updated = *found;
    auto trimmed_name = require_trimmed_field(name, "name");
    if (!trimmed_name) return std::unexpected(KeyflowFailure::invalid(std::move(trimmed_name).error()));
    updated.name = std::move(*trimmed_name);
    updated.description = utf8::trimmed(description);
    updated.logo_id = std::move(logo_id);
    updated.steps = std::move(steps);
    updated.updated_at_ms = parts_.now_ms();
    if (auto ok = validate_keyflow(updated); !ok)
        return std::unexpected(KeyflowFailure::invalid(std::move(ok).error()));
    // A list already past the bound (written by hand) may still shrink: only growth past it is refused.
    const std::size_t before = stored_keyflows_bytes(*list);
    // The old size is part of `before`, so the unsigned subtraction cannot wrap. For example,
    // 2200000 - 300000 + 250000 gives 2150000: past the bound but smaller than before, so it is
    // accepted. The old record must be measured before it is replaced.
    const std::size_t after = before - stored_keyflow_bytes(*found) + stored_keyflow_bytes(updated);
    if (after > kMostSavedKeyflowBytes && after > before)
        return std::unexpected(KeyflowFailure::full(keyflow_text_bound_text()));
    *found = updated;
    // The list is moved away here, so `found` must not be used afterwards; the answer comes from
    // `updated`.
    if (auto saved = save_keyflows(std::move(*list)); !saved)
        return std::unexpected(KeyflowFailure::fault(std::move(saved).error()));
    return updated;
}

KeyflowResult<void> KeyflowLibrary::delete_keyflow(std::string keyflow_id) {
    const std::string id = utf8::trimmed(keyflow_id);
    if (is_builtin_keyflow_id(id))
        return std::unexpected(KeyflowFailure::read_only(std::string(kBuiltinKeyflowsReadOnly)));
    std::lock_guard lock(changes_);
    auto list = list_for_change();
    if (!list) return std::unexpected(KeyflowFailure::fault(std::move(list).error()));
    std::erase_if(*list, [&id](const Keyflow& k) { return k.id == id; });
    // Saves even when no id matched, so a failing settings write is reported in that case too.
    if (auto saved = save_keyflows(std::move(*list)); !saved)
        return std::unexpected(KeyflowFailure::fault(std::move(saved).error()));
    return {};
}

// Applies the same name and step checks as create, but needs no lock, clock or new id because it
// does not touch the saved list.
KeyflowResult<void> KeyflowLibrary::validate_keyflow_input(std::string name, std::vector<KeyflowStep> steps) {
    auto trimmed_name = require_trimmed_field(name, "name");
    if (!trimmed_name) return std::unexpected(KeyflowFailure::invalid(std::move(trimmed_name).error()));
    Keyflow candidate;
    // `validate_keyflow` takes a whole keyflow, so the trial gets a fixed id that is never saved.
    candidate.id = "keyflow-validation";
    candidate.name = std::move(*trimmed_name);
    candidate.steps = std::move(steps);
    if (auto ok = validate_keyflow(candidate); !ok)
        return std::unexpected(KeyflowFailure::invalid(std::move(ok).error()));
    return {};
}

}  // namespace orvane::keyflows
