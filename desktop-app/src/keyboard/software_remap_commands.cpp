/*
 * Saves a new key remap at a page's request and brings the stored one back at start-up. Both paths
 * parse the configuration, compare its rules with the shortcut actions and hand the result to the
 * remap control, which starts or stops the runtime. A save refuses a bad configuration and leaves
 * everything as it was, while start-up keeps it and records the error as its status. A save must
 * write, then apply, while the actions' change lock is held, and only afterwards have the
 * shortcuts registered anew. The settings codec at the end turns the configuration into JSON and
 * back.
 */
#include "keyboard/software_remap_commands.hpp"

#include "base/log.hpp"
#include "config/config.hpp"
#include "settings_store/settings_keys.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::voice_keyboard {

namespace {

constexpr const char* kCommandLog = "software_remap";

// The managed shortcut actions as they are now.
std::vector<shortcut::ShortcutAction> current_shortcut_actions(config::ShortcutActionsState& state) {
    // Copies the list out, so the conflict check works on a vector of its own.
    return state.get().actions;
}

}  // namespace

std::optional<SoftwareRemapConfig> load_software_remap_setting(const settings_store::SettingsStore& settings) {
    return settings.read_setting<SoftwareRemapConfig>(settings_store::keys::kSoftwareRemap);
}

Result<void> save_software_remap_setting(settings_store::SettingsStore& settings, const SoftwareRemapConfig& config) {
    return settings.write_setting(settings_store::keys::kSoftwareRemap, config);
}

surfaces::CommandResult set_software_remap_config(const surfaces::CommandInvocation& call,
                                                  const SoftwareRemapCommandNeeds& needs) {
    // Reading and parsing come before the lock: a malformed request is answered without holding up
    // a save of the shortcut actions.
    auto given = surfaces::read_argument<SoftwareRemapConfig>(call, "config");
    if (!given) return std::unexpected(std::move(given).error());
    auto parsed = parse_software_remap_rules(*given);
    if (!parsed) return std::unexpected(surfaces::Json(parsed.error().message()));
    // A desktop without a key hook does not refuse the save: the configuration is stored and
    // owns its keys, and the status carries the hook's reason once the apply has tried it.
    {
        // A save of the shortcut actions checks them against the stored remap under the same
        // lock, so neither save can slip past the other's check.
        auto changing = needs.shortcut_actions->lock_for_change();
        const auto actions = current_shortcut_actions(*needs.shortcut_actions);
        // Checked before anything is written, so a refused save leaves the stored setting and the
        // running remap untouched.
        if (auto owned = check_remap_shortcut_conflicts(parsed->config.rules, actions); !owned) {
            log::write(log::Level::warn, kCommandLog,
                       "[SoftwareRemap] rejected ownership conflict: " + owned.error().message());
            return std::unexpected(surfaces::Json(owned.error().message()));
        }
        // The write comes before the apply: if it fails, the page gets the error and the runtime
        // keeps its previous rules.
        if (auto saved = save_software_remap_setting(*needs.settings, parsed->config); !saved)
            return std::unexpected(surfaces::Json(saved.error().message()));
        // Logged before the apply, which takes `parsed` by move and leaves nothing to read here.
        // Disabled rules are passed over, and a macro rule is logged as "macro" in place of a
        // target shortcut.
        for (const SoftwareRemapRule& rule : parsed->config.rules) {
            if (!rule.enabled) continue;
            log::write(log::Level::info, kCommandLog,
                       "[SoftwareRemap] rule configured id=" + rule.id + " source=" + rule.source_key +
                           " target=" + (rule.macro ? std::string("macro") : rule.target_shortcut));
        }
        // Stored before the lock goes: the next save of the actions is checked against it.
        needs.remap->apply(std::move(*parsed));
    }
    // Runs once the lock is released and the new configuration is stored in the control, so the
    // registration decides by the new rules which shortcut keys the remap owns.
    if (needs.reconcile_shortcuts) needs.reconcile_shortcuts();
    // Taken right after the apply was posted, so with enabled rules the phase is usually still
    // "starting"; the page learns the outcome from a later status.
    return software_remap_state_json(needs.remap->snapshot());
}

// Nothing is written back to the settings here, whichever way it ends; without a stored
// configuration the remap stays inactive.
void restore_software_remap_config(const SoftwareRemapCommandNeeds& needs) {
    auto stored = load_software_remap_setting(*needs.settings);
    if (!stored) return;
    auto parsed = parse_software_remap_rules(*stored);
    if (!parsed) {
        log::write(log::Level::error, kCommandLog,
                   "[SoftwareRemap] stored configuration is invalid: " + parsed.error().message());
        // The configuration is passed on as it was stored, since there is no parsed form, so the
        // pages can still show it beside the error.
        needs.remap->record_error(std::move(*stored), parsed.error().message());
        return;
    }
    const auto actions = current_shortcut_actions(*needs.shortcut_actions);
    // The actions may have changed since the remap was saved, so a configuration that was accepted
    // then can collide now.
    if (auto owned = check_remap_shortcut_conflicts(parsed->config.rules, actions); !owned) {
        log::write(log::Level::error, kCommandLog,
                   "[SoftwareRemap] stored ownership conflict: " + owned.error().message());
        needs.remap->record_error(std::move(parsed->config), owned.error().message());
        return;
    }
    needs.remap->apply(std::move(*parsed));
}

void install_software_remap(surfaces::Surfaces& surfaces, SoftwareRemapCommandNeeds needs) {
    // The page command and the setup step outlive this call, so both closures share one immutable
    // copy of the needs.
    auto shared = std::make_shared<const SoftwareRemapCommandNeeds>(std::move(needs));
    surfaces.page_commands.provide_now("set_software_remap_config", [shared](const surfaces::CommandInvocation& call) {
        return set_software_remap_config(call, *shared);
    });
    // The step reports success even when the stored remap is refused: the error goes into the
    // remap's status and does not fail the setup.
    surfaces.setup.restore_stored_software_remap = [shared]() -> Result<void> {
        restore_software_remap_config(*shared);
        return {};
    };
    // The exit task shares ownership of the same control the command applies to, so it stops
    // whichever runtime is current at exit.
    surfaces.exit_tasks.software_remap = shared->remap;
}

}  // namespace orvane::voice_keyboard

namespace orvane::settings_store {

std::optional<voice_keyboard::SoftwareRemapConfig> SettingCodec<voice_keyboard::SoftwareRemapConfig>::decode(
    const nlohmann::json& value) {
    // A value that does not convert to a configuration decodes to nothing instead of to a partly
    // filled one.
    auto config = json::from_value<voice_keyboard::SoftwareRemapConfig>(value);
    if (!config) return std::nullopt;
    return std::move(*config);
}

Result<void> SettingCodec<voice_keyboard::SoftwareRemapConfig>::encode(const voice_keyboard::SoftwareRemapConfig& value,
                                                                       nlohmann::json& out) {
    out = json::to_value(value);
    return {};
}

}  // namespace orvane::settings_store
