/*
 * Merges the installed applications with the catalog's common presets into one list: an entry for
 * each preset in catalog order, then the installed applications that no preset matched. Preset
 * names are trimmed once and indexed by kind, each application is looked up in that index, and a
 * matched preset takes its identity from one of its applications, filling gaps with its own names.
 * The remaining functions serialise such a list, find a preset by its key and derive voice
 * activation options. The trimmed names are views, so the strings behind them must stay in place
 * while they are compared.
 */
#include "config/desktop_apps.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <unordered_map>

#include "base/json/record.hpp"
#include "base/utf8.hpp"

namespace orvane::config {
namespace {

// Changes only A to Z; bytes of non-ASCII characters pass through as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // ASCII folding keeps the byte length, so different sizes settle the matter. Accented letters
    // that differ in case count as different.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::string> first_of(const std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<std::string> take_first(std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    // Moves the string out of the list, so the caller must not read that element afterwards.
    return std::move(list.front());
}

KeyflowDesktopApp candidate_of(InstalledDesktopApp&& installed) {
    KeyflowDesktopApp entry;
    entry.id = std::move(installed.id);
    entry.label = std::move(installed.label);
    entry.icon_cache_key = std::move(installed.icon_cache_key);
    // Only the first name of each kind survives. Names further down the inventory's lists take no
    // part in preset matching later on.
    entry.app.macos_bundle_id = take_first(installed.macos_bundle_ids);
    entry.app.macos_app_name = take_first(installed.macos_app_names);
    entry.app.windows_exe = take_first(installed.windows_exes);
    entry.app.windows_app_user_model_id = take_first(installed.windows_app_user_model_ids);
    entry.app.display_name = std::move(installed.display_name);
    entry.available = true;
    entry.common = false;
    return entry;
}

// The application as a listed row names it to the pages: the four platform identities, each
// written, and no display name.
struct ListedAppTarget {
    std::optional<std::string> macos_bundle_id;
    std::optional<std::string> macos_app_name;
    std::optional<std::string> windows_exe;
    std::optional<std::string> windows_app_user_model_id;
};
// The serialiser works from the members described here, so a field added to the struct has to be
// added to this list too.
BOOST_DESCRIBE_STRUCT(ListedAppTarget, (), (macos_bundle_id, macos_app_name, windows_exe, windows_app_user_model_id))
json::RecordSpec json_spec(const ListedAppTarget*) { return json::RecordSpec("KeyflowShortcutAppTarget").camel_case(); }

struct ListedDesktopApp {
    std::string id;
    std::string label;
    std::optional<std::string> logo_id;
    std::optional<std::string> icon_cache_key;
    ListedAppTarget app;
    bool available = false;
    bool common = false;
};
BOOST_DESCRIBE_STRUCT(ListedDesktopApp, (), (id, label, logo_id, icon_cache_key, app, available, common))
json::RecordSpec json_spec(const ListedDesktopApp*) {
    // A reader has to take a missing common as false, while available is written in both cases.
    return json::RecordSpec("KeyflowDesktopApp")
        .camel_case()
        .field("logo_id", {.omit = json::Omit::when_none})
        .field("icon_cache_key", {.omit = json::Omit::when_none})
        .field("common", {.omit = json::Omit::when_false});
}

}  // namespace

std::string write_keyflow_desktop_apps(const std::vector<KeyflowDesktopApp>& apps) {
    std::vector<ListedDesktopApp> rows;
    rows.reserve(apps.size());
    for (const KeyflowDesktopApp& app : apps) {
        const ShortcutAppTarget& target = app.app;
        rows.push_back({app.id, app.label, app.logo_id, app.icon_cache_key,
                        ListedAppTarget{target.macos_bundle_id, target.macos_app_name, target.windows_exe,
                                        target.windows_app_user_model_id},
                        app.available, app.common});
    }
    return json::to_text(rows);
}

bool matches_any_alias(std::optional<std::string_view> candidate, const std::vector<std::string>& aliases) {
    if (!candidate) return false;
    auto trimmed = utf8::trim_white_space(*candidate);
    // A blank candidate matches nothing, not even a blank alias. Otherwise " Code.exe " matches
    // the alias "code.EXE", since both sides are trimmed and compared without ASCII case.
    if (trimmed.empty() || aliases.empty()) return false;
    for (const auto& alias : aliases)
        if (equals_ignoring_ascii_case(utf8::trim_white_space(alias), trimmed)) return true;
    return false;
}

namespace {

// A preset's names and an application's identity trimmed once, so that a listing compares every
// application with every preset without trimming the same texts again each time.
struct TrimmedPresetNames {
    // Views into the preset's strings: the preset must outlive them unchanged.
    std::string_view display_name, label;
    std::vector<std::string_view> bundle_ids, app_names, exes, aumids;
};
struct TrimmedAppTarget {
    std::string_view display_name, bundle_id, app_name, exe, aumid;  // empty: absent or blank
};

std::vector<std::string_view> trimmed_all(const std::vector<std::string>& texts) {
    std::vector<std::string_view> out;
    out.reserve(texts.size());
    // A blank alias stays in the result as an empty view; the comparisons and the index both pass
    // over it.
    for (const auto& text : texts) out.push_back(utf8::trim_white_space(text));
    return out;
}

TrimmedPresetNames trimmed_preset_names(const CommonDesktopAppPreset& preset) {
    return {utf8::trim_white_space(preset.display_name),
            utf8::trim_white_space(preset.label),
            trimmed_all(preset.macos_bundle_ids),
            trimmed_all(preset.macos_app_names),
            trimmed_all(preset.windows_exes),
            trimmed_all(preset.windows_app_user_model_ids)};
}

// Absent and blank become the same empty view, so later code has a single case to test.
std::string_view trimmed_or_empty(const std::optional<std::string>& text) {
    return text ? utf8::trim_white_space(*text) : std::string_view();
}

TrimmedAppTarget trimmed_app_target(const ShortcutAppTarget& app) {
    return {trimmed_or_empty(app.display_name), trimmed_or_empty(app.macos_bundle_id),
            trimmed_or_empty(app.macos_app_name), trimmed_or_empty(app.windows_exe),
            trimmed_or_empty(app.windows_app_user_model_id)};
}

bool equals_one_of(std::string_view candidate, const std::vector<std::string_view>& aliases) {
    // Without this an application lacking a name would match a preset that has a blank alias of
    // that kind.
    if (candidate.empty()) return false;
    for (const auto alias : aliases)
        if (equals_ignoring_ascii_case(alias, candidate)) return true;
    return false;
}

// The display name is compared with the preset's display name and label, the other names only with
// aliases of their own kind: an executable name equal to a bundle id is no match. The index below
// has to follow the same rule, or a listing and a single comparison would disagree.
bool trimmed_preset_matches(const TrimmedPresetNames& preset, const TrimmedAppTarget& app) {
    if (!app.display_name.empty() && (equals_ignoring_ascii_case(app.display_name, preset.display_name) ||
                                      equals_ignoring_ascii_case(app.display_name, preset.label)))
        return true;
    return equals_one_of(app.bundle_id, preset.bundle_ids) || equals_one_of(app.app_name, preset.app_names) ||
           equals_one_of(app.exe, preset.exes) || equals_one_of(app.aumid, preset.aumids);
}

// Every preset's trimmed names by kind, looked up by an application's name of the same kind
// (ASCII case aside): a listing finds the presets of each application with a few lookups, rather
// than comparing it with every preset in turn. Views into the presets, which outlive it.
struct AsciiCaseHash {
    // Folds each byte just as the equality below does, because keys that compare equal must hash
    // alike. Hashing the raw bytes would separate "Code.exe" from "code.exe" and lookups would
    // miss.
    std::size_t operator()(std::string_view text) const {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : text) hash = (hash ^ static_cast<unsigned char>(ascii_lower(c))) * 1099511628211ull;
        return static_cast<std::size_t>(hash);
    }
};
struct AsciiCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const { return equals_ignoring_ascii_case(a, b); }
};

class PresetNameIndex {
public:
    explicit PresetNameIndex(const std::vector<TrimmedPresetNames>& presets) {
        // The stored number is the preset's place in the vector, which the listing uses to index
        // the catalog's presets, so both must keep the same order.
        for (std::uint32_t p = 0; p < presets.size(); ++p) {
            const auto& names = presets[p];
            // Display name and label share one kind. A preset where both are the same is entered
            // twice and reported twice for one application.
            add(kName, names.display_name, p);
            add(kName, names.label, p);
            for (const auto alias : names.bundle_ids) add(kBundleId, alias, p);
            for (const auto alias : names.app_names) add(kAppName, alias, p);
            for (const auto alias : names.exes) add(kExe, alias, p);
            for (const auto alias : names.aumids) add(kAumid, alias, p);
        }
    }

    // Calls `found(p)` for each preset `app` matches, as `trimmed_preset_matches` decides; a
    // preset matched by several names may be called more than once.
    template <class Found>
    void each_match(const TrimmedAppTarget& app, Found&& found) const {
        // The order must follow the kind constants below, since the position in this array selects
        // the map and the length set.
        const std::array<std::string_view, kKinds> texts{app.display_name, app.bundle_id, app.app_name, app.exe,
                                                         app.aumid};
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            // Most names have a length no preset name of their kind has: no hash to take then.
            if (texts[kind].empty() || !has_length(kind, texts[kind].size())) continue;
            // Several presets may share a name, and each of them is reported.
            const auto [from, to] = by_kind_[kind].equal_range(texts[kind]);
            for (auto it = from; it != to; ++it) found(it->second);
        }
    }

private:
    static constexpr std::size_t kName = 0, kBundleId = 1, kAppName = 2, kExe = 3, kAumid = 4, kKinds = 5;
    static constexpr std::size_t kLengthsKept = 128;
    void add(std::size_t kind, std::string_view text, std::uint32_t preset) {
        if (text.empty()) return;
        by_kind_[kind].emplace(text, preset);
        // With 128 slots, names of 127 bytes and of 200 bytes both mark slot 127. A marked slot
        // only lets the lookup go ahead, and the map still decides; an unmarked one rules out a
        // match, because equal names have equal lengths.
        lengths_[kind][std::min(text.size(), kLengthsKept - 1)] = true;
    }
    // Whether a name of this kind has `size` bytes (the last slot counts every longer one).
    bool has_length(std::size_t kind, std::size_t size) const {
        return lengths_[kind][std::min(size, kLengthsKept - 1)];
    }
    std::array<std::bitset<kLengthsKept>, kKinds> lengths_{};
    std::array<std::unordered_multimap<std::string_view, std::uint32_t, AsciiCaseHash, AsciiCaseEqual>, kKinds>
        by_kind_;
};

}  // namespace

// Trims both sides on each call, which suits a single check; the listing uses the index instead.
bool common_app_preset_matches(const CommonDesktopAppPreset& preset, const ShortcutAppTarget& app) {
    return trimmed_preset_matches(trimmed_preset_names(preset), trimmed_app_target(app));
}

Result<std::vector<KeyflowDesktopApp>> list_keyflow_desktop_apps(InstalledAppInventory& inventory,
                                                                 const CommonAppPresetCatalog& catalog) {
    // If the inventory fails, its error is returned and there is no list, not even one of presets
    // alone.
    auto installed = ORVANE_TRY(inventory.installed_desktop_apps());
    const auto& presets = catalog.presets();

    std::vector<TrimmedPresetNames> preset_names;
    preset_names.reserve(presets.size());
    for (const auto& preset : presets) preset_names.push_back(trimmed_preset_names(preset));

    const PresetNameIndex index(preset_names);

    std::vector<KeyflowDesktopApp> candidates;
    candidates.reserve(installed.size());
    // The candidates each preset matches, in list order (each once).
    std::vector<std::vector<std::uint32_t>> matches(presets.size());
    for (auto& app : installed) {
        auto candidate = candidate_of(std::move(app));
        // The index this candidate will have if it is kept. One dropped below has matched no
        // preset, so no entry in matches refers to its index and the next candidate can take it
        // over.
        const auto i = static_cast<std::uint32_t>(candidates.size());
        bool any = false;
        // The views made here point into the candidate, so they must be done with before it is
        // moved into the vector.
        index.each_match(trimmed_app_target(candidate.app), [&](std::uint32_t p) {
            any = true;
            // Candidates come in ascending order, so a repeat for the same one can only be the
            // last entry; comparing with back() is enough to keep each once.
            if (matches[p].empty() || matches[p].back() != i) matches[p].push_back(i);
        });
        // Known only by an AppUserModelID: usable only through a preset that recognises it.
        const bool aumid_only = !candidate.app.windows_exe && candidate.app.windows_app_user_model_id;
        if (aumid_only && !any) continue;
        candidates.push_back(std::move(candidate));
    }

    std::vector<bool> matched(candidates.size(), false);
    std::vector<KeyflowDesktopApp> list;
    list.reserve(presets.size() + candidates.size());
    for (std::size_t p = 0; p < presets.size(); ++p) {
        const auto& preset = presets[p];
        // Takes the first match that has an icon key, or else the first match. With matches 2 and
        // 5 where only 5 has an icon, 5 is chosen. These pointers lead into candidates, which must
        // not grow or be moved from before this loop ends.
        const KeyflowDesktopApp* chosen = nullptr;
        const KeyflowDesktopApp* first_match = nullptr;
        for (const auto i : matches[p]) {
            // Marks every match, not just the chosen one, so that a second installation of the
            // same application does not reappear as a row of its own.
            matched[i] = true;
            if (!first_match) first_match = &candidates[i];
            if (!chosen && candidates[i].icon_cache_key) chosen = &candidates[i];
        }
        if (!chosen) chosen = first_match;

        KeyflowDesktopApp entry;
        entry.id = "common:" + preset.id;
        entry.label = preset.label;
        entry.logo_id = preset.logo_id;
        entry.common = true;
        // Each identity is filled separately: a candidate with an executable but no bundle id
        // gives its executable, and the bundle id comes from the preset's first alias. The values
        // are copied, not moved, since one candidate may match several presets.
        auto pick = [&](const std::optional<std::string>& from_candidate, const std::vector<std::string>& from_preset) {
            if (chosen && from_candidate) return from_candidate;
            return first_of(from_preset);
        };
        entry.app.macos_bundle_id = pick(chosen ? chosen->app.macos_bundle_id : std::nullopt, preset.macos_bundle_ids);
        entry.app.macos_app_name = pick(chosen ? chosen->app.macos_app_name : std::nullopt, preset.macos_app_names);
        entry.app.windows_exe = pick(chosen ? chosen->app.windows_exe : std::nullopt, preset.windows_exes);
        entry.app.windows_app_user_model_id =
            pick(chosen ? chosen->app.windows_app_user_model_id : std::nullopt, preset.windows_app_user_model_ids);
        entry.app.display_name = chosen && chosen->app.display_name ? chosen->app.display_name
                                                                    : std::optional<std::string>(preset.display_name);

        // The catalog is asked about the executables only when no installed application matched.
        entry.available = chosen != nullptr || catalog.common_app_exe_available(preset.windows_exes);
        // Only a key with this prefix is taken over from the candidate. Any other available entry
        // gets a key made from the preset's id, and an unavailable one gets none.
        if (chosen && chosen->icon_cache_key && chosen->icon_cache_key->starts_with("windows-icon:")) {
            entry.icon_cache_key = chosen->icon_cache_key;
        } else if (chosen || entry.available) {
            entry.icon_cache_key = "common:" + preset.id;
        }
        list.push_back(std::move(entry));
    }
    // Runs after the presets are done, because it moves candidates out. The unmatched ones keep
    // the inventory's order.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!matched[i]) list.push_back(std::move(candidates[i]));
    return list;
}

std::optional<CommonDesktopAppPreset> find_common_app_preset(const CommonAppPresetCatalog& catalog,
                                                             std::string_view key) {
    auto trimmed = utf8::trim_white_space(key);
    // 7 is the length of "common:". The prefix must match in case, the id after it need not:
    // "common:ABC" finds a preset with the id "abc". Space between the prefix and the id is not
    // trimmed and prevents a match.
    if (trimmed.size() < 7 || !trimmed.starts_with("common:")) return std::nullopt;
    auto id = trimmed.substr(7);
    for (const auto& preset : catalog.presets())
        if (equals_ignoring_ascii_case(preset.id, id)) return preset;
    return std::nullopt;
}

std::vector<VoiceActivationApplicationOption> voice_activation_application_options(
    const std::vector<KeyflowDesktopApp>& apps) {
    std::vector<VoiceActivationApplicationOption> options;
    for (const auto& app : apps) {
        // These two ids are left out even when available; the comparison is exact, case included.
        if (!app.available || app.id == "common:codex" || app.id == "common:claude") continue;
        // The prefix goes in front of the whole entry id, so a preset's entry becomes
        // "application:common:<id>".
        options.push_back(VoiceActivationApplicationOption{"application:" + app.id, app.label, app.logo_id,
                                                           app.icon_cache_key, app.app.display_name,
                                                           KeyboardVoiceActivationTarget{ApplicationTarget{app.app}}});
    }
    return options;
}

}  // namespace orvane::config
