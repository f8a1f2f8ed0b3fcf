/*
 * Keeps the stored integration switches in line with a built-in catalogue and answers whether a
 * provider, surface or terminal integration is on. A check first normalises the ids it was given,
 * then loads the record, which comes from a process-wide memo when the settings file looks
 * unchanged and is otherwise read, decoded and normalised. Saving normalises as well, so both
 * directions apply the same rules. Surfaces are the deciding switches: a provider's own flag is
 * worked out from them, except in a record without surfaces, where the provider flags seed them
 * first.
 */
#include "agent_integration/integration_settings.hpp"

#include <sys/stat.h>

#include <mutex>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "settings_store/settings_keys.hpp"

namespace orvane::agent_integration {
namespace {

// Trimming and lowering come before every id comparison below, so " Codex " and "codex" count as
// the same id.
std::string trimmed_ascii_lower(std::string_view text) { return utf8::ascii_lowered(utf8::trim_white_space(text)); }

// Step 1 of the normalisation, for providers and terminal integrations alike: each catalogue entry
// takes over the first stored entry that normalises to its id (keeping only its switch) or comes
// after the stored ones; then the entries whose ids do not normalise go.
template <class Entry, class IdOf, class Normalise>
std::vector<Entry> align_with_catalogue(std::vector<Entry> stored, const std::vector<Entry>& catalogue, IdOf id_of,
                                        Normalise normalise) {
    // Stored entries keep their positions and missing ones go to the end in catalogue order. With
    // just "tmux" stored, the result is tmux, cmux, iterm2, wezterm.
    for (const Entry& known : catalogue) {
        // An unknown id normalises to none, which never equals a catalogue id, so such an entry
        // cannot be taken over by mistake.
        auto found = std::find_if(stored.begin(), stored.end(),
                                  [&](const Entry& entry) { return normalise(id_of(entry)) == id_of(known); });
        if (found == stored.end()) {
            stored.push_back(known);
        } else {
            // The switch is saved first because copying the catalogue entry overwrites it with the
            // catalogue's "off".
            const bool enabled = found->enabled;
            *found = known;
            found->enabled = enabled;
        }
    }
    // Removal tests whether the id normalises, not whether it is spelled as in the catalogue.
    std::erase_if(stored, [&](const Entry& entry) { return !normalise(id_of(entry)); });
    return stored;
}

}  // namespace

// Ids here must be the exact strings the normalize functions return. An entry whose id did not
// normalise would be added during alignment and then dropped again by the final removal.
AgentProviderIntegrationConfig default_agent_provider_integration_config() {
    AgentProviderIntegrationConfig config;
    config.providers = {
        {"claude-code", "Claude Code", false, "Enable Claude Code hook-driven companion activity."},
        {"codex", "Codex", false, "Enable Codex hook-driven companion activity."},
    };
    config.surfaces = {
        {"claude-code", "cli", "Claude Code CLI", false, "Standalone Claude Code command-line integration."},
        {"claude-code", "desktop", "Claude Desktop Code", false,
         "Claude Desktop navigation and observed local sessions."},
        {"codex", "cli", "Codex CLI", false, "Codex headless and App Server integration (automatic target selection)."},
        {"codex", "desktop", "Codex Desktop", false, "Codex Desktop navigation, sessions, and bundled CLI fallback."},
    };
    config.terminal_integrations = {
        {"cmux", "cmux", false, "Use the cmux control API to select the exact workspace and surface."},
        {"tmux", "tmux", false, "Use the tmux control API to select the exact pane."},
        {"iterm2", "iTerm2", false, "Use iTerm2 automation to select and verify the exact session."},
        {"wezterm", "WezTerm", false, "Use the WezTerm control API to select the exact Hook pane."},
    };
    return config;
}

// Callers compare the result with catalogue ids directly, so a new provider needs both a branch
// here and a catalogue entry.
std::optional<std::string> normalize_coding_agent_provider_id(std::string_view id) {
    const std::string text = trimmed_ascii_lower(id);
    if (text == "claude" || text == "claudecode" || text == "claude-code") return "claude-code";
    if (text == "codex") return "codex";
    return std::nullopt;
}

std::optional<std::string> normalize_agent_surface_kind(std::string_view surface) {
    const std::string text = trimmed_ascii_lower(surface);
    if (text == "cli" || text == "desktop") return text;
    return std::nullopt;
}

std::optional<std::string> normalize_terminal_integration_id(std::string_view id) {
    const std::string text = trimmed_ascii_lower(id);
    if (text == "cmux" || text == "tmux" || text == "iterm2" || text == "wezterm") return text;
    return std::nullopt;
}

// The steps depend on their order: provider ids are aligned first, surfaces are then completed or
// seeded from them, unknown surfaces go, and finally the provider flags are recomputed. Terminal
// integrations are independent of the rest.
AgentProviderIntegrationConfig normalize_agent_provider_integration_config(AgentProviderIntegrationConfig config) {
    const AgentProviderIntegrationConfig catalogue = default_agent_provider_integration_config();
    config.providers = align_with_catalogue(
        std::move(config.providers), catalogue.providers,
        [](const AgentProviderIntegration& entry) -> const std::string& { return entry.provider; },
        normalize_coding_agent_provider_id);

    // Any stored surface, even an unknown one, makes this a current record. The provider flags are
    // then not consulted, and catalogue surfaces that are missing are added as off.
    if (!config.surfaces.empty()) {
        for (const AgentSurfaceIntegration& known : catalogue.surfaces) {
            auto found = std::find_if(config.surfaces.begin(), config.surfaces.end(), [&](const auto& entry) {
                // Both halves must match after normalising: "Claude" with "CLI" takes the
                // claude-code/cli entry, while "claude" with an unknown surface matches nothing.
                return normalize_coding_agent_provider_id(entry.provider) == known.provider &&
                       normalize_agent_surface_kind(entry.surface) == known.surface;
            });
            if (found == config.surfaces.end()) {
                config.surfaces.push_back(known);
            } else {
                const bool enabled = found->enabled;
                *found = known;
                found->enabled = enabled;
            }
        }
    } else {
        // Written before surfaces existed: a provider that was on keeps its command-line surface.
        std::set<std::string> enabled;
        // The providers were aligned above, so a stored "Claude" that was on enters the set as
        // "claude-code", the spelling the catalogue surfaces use.
        for (const auto& provider : config.providers) {
            if (provider.enabled) enabled.insert(provider.provider);
        }
        config.surfaces = catalogue.surfaces;
        for (auto& surface : config.surfaces) {
            // With claude-code on and codex off, claude-code/cli comes out on and the other three
            // surfaces off.
            surface.enabled = surface.surface == "cli" && enabled.contains(surface.provider);
        }
    }
    // This has to happen before the provider flags are worked out. An enabled entry for
    // claude-code with an unknown surface would otherwise switch the provider on and then vanish.
    std::erase_if(config.surfaces, [](const AgentSurfaceIntegration& entry) {
        return !normalize_coding_agent_provider_id(entry.provider) || !normalize_agent_surface_kind(entry.surface);
    });
    // The stored provider flag is overwritten here. A record with codex on but both codex surfaces
    // off ends with codex off, so switching a provider on means switching on one of its surfaces.
    for (auto& provider : config.providers) {
        provider.enabled = std::any_of(config.surfaces.begin(), config.surfaces.end(), [&](const auto& surface) {
            return surface.enabled && surface.provider == provider.provider;
        });
    }

    config.terminal_integrations = align_with_catalogue(
        std::move(config.terminal_integrations), catalogue.terminal_integrations,
        [](const TerminalApiIntegration& entry) -> const std::string& { return entry.integration_id; },
        normalize_terminal_integration_id);
    return config;
}

namespace {

// A missing setting and one that does not decode both give the all-off catalogue, so callers get a
// complete record and no error. The stored value arrives as a JSON tree and is turned back into
// text because the record reader takes text.
AgentProviderIntegrationConfig read_stored_integration_config(const settings_store::SettingsStore& settings) {
    auto stored = settings.read_setting<nlohmann::json>(settings_store::keys::kAgentProviderIntegrationConfig);
    if (!stored) return default_agent_provider_integration_config();
    auto decoded = read_agent_provider_integration_config(json::dump_tree(*stored));
    if (!decoded) return default_agent_provider_integration_config();
    return normalize_agent_provider_integration_config(std::move(*decoded));
}

// The settings file as one stat shows it: a rewrite (a new file renamed over it) or an edit in
// place changes one of these.
struct SettingsFileIdentity {
    // The path is part of the identity so that stores with different settings files do not answer
    // from each other's record.
    std::string path;
    ::dev_t device = 0;
    ::ino_t inode = 0;
    ::off_t size = 0;
    std::int64_t modified_ns = 0;
    // The change time also moves when a program sets the modification time back to an earlier
    // value, which modified_ns alone would miss.
    std::int64_t changed_ns = 0;
    friend bool operator==(const SettingsFileIdentity&, const SettingsFileIdentity&) = default;
};

// None means the file cannot be identified, for lack of a path or because stat failed, for example
// when the file does not exist yet. The loader then bypasses the memo.
std::optional<SettingsFileIdentity> settings_file_identity(const settings_store::SettingsStore& settings) {
    auto path = settings.settings_file_path();
    if (!path) return std::nullopt;
    struct ::stat facts {};
    if (::stat(path->c_str(), &facts) != 0) return std::nullopt;
    // Widening to 64 bits before multiplying keeps the product from overflowing where time_t is
    // narrower. 2 s and 5 ns become 2000000005.
    const auto ns = [](const ::timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return SettingsFileIdentity{path->string(), facts.st_dev,      facts.st_ino,
                                facts.st_size,  ns(facts.st_mtim), ns(facts.st_ctim)};
}

// The last record read, with the file it was read from: the pages poll the switches many times a
// second, and the record is read again only when the file changed (another process's change
// included), so every check still sees the file as it is now.
struct IntegrationConfigMemo {
    // Guards the two members below, which must change together: config is meaningful only for the
    // file state in identity.
    std::mutex mutex;
    // Empty until the first successful store, so it cannot equal a real identity and the first
    // load reads the file.
    std::optional<SettingsFileIdentity> identity;
    AgentProviderIntegrationConfig config;
};
// One memo serves all settings stores in the process and holds a single record, so loading from
// another file replaces it. Initialising a function-local static is thread-safe.
IntegrationConfigMemo& integration_config_memo() {
    static IntegrationConfigMemo memo;
    return memo;
}

}  // namespace

// The lock is held for the comparison and the copies, not while the file is read. Threads that
// miss at the same moment may therefore each read the file, which costs time but not correctness.
AgentProviderIntegrationConfig load_agent_provider_integration_config(const settings_store::SettingsStore& settings) {
    const auto before = settings_file_identity(settings);
    auto& memo = integration_config_memo();
    if (before) {
        std::lock_guard lock(memo.mutex);
        // The copy is made before the lock is released, so the caller's record is not affected by
        // a later replacement.
        if (memo.identity == before) return memo.config;
    }
    auto config = read_stored_integration_config(settings);
    // Kept only when the file did not change while it was read.
    if (before && settings_file_identity(settings) == before) {
        std::lock_guard lock(memo.mutex);
        memo.identity = before;
        memo.config = config;
    }
    return config;
}

Result<void> save_agent_provider_integration_config(settings_store::SettingsStore& settings,
                                                    const AgentProviderIntegrationConfig& config) {
    // What lands in the file may differ from what was passed in: provider flags follow the
    // surfaces, and unknown ids are gone. The memo is not touched here; the next load notices the
    // file's new identity.
    const auto normalised = normalize_agent_provider_integration_config(config);
    return settings.write_setting(settings_store::keys::kAgentProviderIntegrationConfig,
                                  json::parse_tree(write_agent_provider_integration_config(normalised)));
}

// An unknown provider is answered as off before the settings are looked at. "claude" and
// "claude-code" give the same answer, because the id is normalised before it is compared.
bool is_agent_provider_enabled(const settings_store::SettingsStore& settings, std::string_view provider) {
    const auto id = normalize_coding_agent_provider_id(provider);
    if (!id) return false;
    const auto config = load_agent_provider_integration_config(settings);
    auto found = std::find_if(config.providers.begin(), config.providers.end(),
                              [&](const auto& entry) { return entry.provider == *id; });
    return found != config.providers.end() && found->enabled;
}

bool is_agent_surface_integration_enabled(const settings_store::SettingsStore& settings, std::string_view provider,
                                          std::string_view surface) {
    const auto id = normalize_coding_agent_provider_id(provider);
    const auto kind = normalize_agent_surface_kind(surface);
    if (!id || !kind) return false;
    const auto config = load_agent_provider_integration_config(settings);
    // The surface's own switch decides. The provider flag needs no separate check, since
    // normalisation derives it from these entries.
    return std::any_of(config.surfaces.begin(), config.surfaces.end(), [&](const auto& entry) {
        return entry.enabled && entry.provider == *id && entry.surface == *kind;
    });
}

// Terminal switches stand alone: one can be on while all providers are off.
bool is_terminal_integration_enabled(const settings_store::SettingsStore& settings, std::string_view integration_id) {
    const auto id = normalize_terminal_integration_id(integration_id);
    if (!id) return false;
    const auto config = load_agent_provider_integration_config(settings);
    return std::any_of(config.terminal_integrations.begin(), config.terminal_integrations.end(),
                       [&](const auto& entry) { return entry.enabled && entry.integration_id == *id; });
}

}  // namespace orvane::agent_integration
