/*
 * Answers the procedures that read and switch the integration settings, detect a command-line
 * program and discover the agents' surfaces. The handlers share one switchboard, which holds the
 * neighbours and the lock. A switch normalizes the names it was given, takes the lock, loads the
 * config, changes it in memory, brings the hooks in line where a provider is concerned, and saves.
 * Follow-up work such as the Codex runtime and the quota cache comes only after a successful save.
 * Reads load the config without the lock, and failures travel back as results that the answer
 * functions turn into procedure errors.
 */
#include "agent_runtime/agent_integrations_domain.hpp"

#include <algorithm>

#include "agent_integration/integration_settings.hpp"
#include "agent_integration/surface_status.hpp"
#include "base/error.hpp"
#include "surfaces/procedure_forms.hpp"
#include "base/async/async_mutex.hpp"
#include "surfaces/declared_types.hpp"
#include "agent_runtime/agent_quota_domain.hpp"
#include "agent_integration/integration_forms.hpp"

namespace orvane::agent_runtime {

using surfaces::input_decoded_as;
using surfaces::internal_failure;
using surfaces::read_checked_input;

// Shared by the detection of Claude Code, the detection of Codex and the discovery of surfaces,
// which need nothing but the force flag.
BOOST_DESCRIBE_STRUCT(DetectCliInput, (), (force))
inline json::RecordSpec json_spec(const DetectCliInput*) {
    // With force marked as defaulted a request may leave it out: an empty object reads as force =
    // false, which lets a kept discovery answer.
    return json::RecordSpec("DetectCliInput").camel_case().field("force", {.defaulted = true});
}
BOOST_DESCRIBE_STRUCT(DetectProviderInput, (), (provider, force))
inline json::RecordSpec json_spec(const DetectProviderInput*) {
    return json::RecordSpec("DetectProviderInput").camel_case().field("force", {.defaulted = true});
}
BOOST_DESCRIBE_STRUCT(SetProviderEnabledInput, (), (provider, enabled))
inline json::RecordSpec json_spec(const SetProviderEnabledInput*) {
    return json::RecordSpec("SetProviderEnabledInput").camel_case();
}
BOOST_DESCRIBE_STRUCT(SetSurfaceEnabledInput, (), (provider, surface, enabled))
inline json::RecordSpec json_spec(const SetSurfaceEnabledInput*) {
    return json::RecordSpec("SetSurfaceEnabledInput").camel_case();
}
BOOST_DESCRIBE_STRUCT(SetTerminalEnabledInput, (), (integration_id, enabled))
inline json::RecordSpec json_spec(const SetTerminalEnabledInput*) {
    return json::RecordSpec("SetTerminalEnabledInput").camel_case();
}

namespace {

using agent_integration::AgentProviderIntegrationConfig;
using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;

// The switches' shared part: the neighbours and the one lock of the read-change-save cycle.
struct IntegrationSwitchboard {
    // Held by reference, so the runtime has to outlive the procedures built on this switchboard.
    Runtime& runtime;
    AgentIntegrationNeighbours neighbours;
    // Held from before the load until the save has ended. Without it two switches could load the
    // same record, and the later save would undo the earlier one.
    async::AsyncMutex cycle_lock;

    // Reads the settings store on a blocking thread, so the coroutine's own thread stays free. The
    // work holds its own shared pointer, which keeps the store alive while it runs.
    asio::awaitable<AgentProviderIntegrationConfig> load() {
        auto settings = neighbours.settings;
        auto work = [settings] { return agent_integration::load_agent_provider_integration_config(*settings); };
        co_return co_await runtime.spawn_blocking(std::move(work));
    }
    // Takes the config by value because the work needs its own copy on the blocking thread, while
    // the caller keeps the one it will answer with.
    asio::awaitable<Result<void>> save(AgentProviderIntegrationConfig config) {
        auto settings = neighbours.settings;
        auto work = [settings, config = std::move(config)] {
            return agent_integration::save_agent_provider_integration_config(*settings, config);
        };
        co_return co_await runtime.spawn_blocking(std::move(work));
    }
    // The switch's answer; a saved one is told to the pages first.
    surfaces::ProcedureOutcome answer_switch(const Result<AgentProviderIntegrationConfig>& config) const;

    // The follow-up of a saved provider switch. The runtime callback concerns Codex alone, while
    // the cached quota is dropped for either provider, since an entry there also says whether the
    // provider is enabled.
    asio::awaitable<void> after_switch(const std::string& provider, bool enabled) {
        if (provider == "codex" && neighbours.set_codex_runtime_enabled)
            co_await neighbours.set_codex_runtime_enabled(enabled);
        if (neighbours.invalidate_quota) neighbours.invalidate_quota();
    }

    // Hooks in line with `enabled`, then the save; a failed save gives the hooks back `before`.
    asio::awaitable<Result<void>> apply_hooks_and_save(std::string provider, bool enabled, bool before,
                                                       AgentProviderIntegrationConfig& config) {
        // The hooks go first: when they cannot be changed, the switch ends here with the stored
        // settings untouched.
        ORVANE_CO_TRY_VOID(co_await neighbours.hooks->install_agent_hooks(provider, enabled));
        // The provider's own flag is set here for both kinds of switch, so callers change only the
        // surface flags beforehand.
        for (auto& entry : config.providers)
            if (entry.provider == provider) entry.enabled = enabled;
        auto saved = co_await save(config);
        if (!saved) {
            // Hooks need putting back only when the switch really changed them. Going from off to
            // on, a failed save removes them again; going from on to on, they already stand as
            // before.
            if (enabled != before) {
                auto restored = co_await neighbours.hooks->install_agent_hooks(provider, before);
                (void)restored;  // the save's failure is what the caller hears
            }
            co_return std::unexpected(saved.error());
        }
        co_return Result<void>{};
    }
};

// A provider, surface or terminal the caller named that the program does not know.
constexpr surfaces::CallerFault kSwitchCallerFaults[] = {
    {"Unsupported agent provider integration: ", "BAD_REQUEST"},
    {"Unsupported agent surface integration: ", "BAD_REQUEST"},
    {"Unsupported terminal API integration: ", "BAD_REQUEST"},
};

// Writes a loaded or switched config as JSON. A failure is classified with the table above, whose
// texts are the opening words of the failures the switches raise for unknown names, so the two
// must be reworded together.
surfaces::ProcedureOutcome answer_config(const Result<AgentProviderIntegrationConfig>& config) {
    if (!config) return std::unexpected(surfaces::classified_failure(config.error(), kSwitchCallerFaults));
    return agent_integration::write_agent_provider_integration_config(*config);
}

surfaces::ProcedureOutcome IntegrationSwitchboard::answer_switch(
    const Result<AgentProviderIntegrationConfig>& config) const {
    // Told only on success, and also for a switch that set a flag to the value it already had,
    // because that one was saved too.
    if (config && neighbours.changed) neighbours.changed();
    return answer_config(config);
}

// Gives the state the hooks return to if a save fails. A provider with no entry in the config
// counts as off.
bool provider_enabled_in(const AgentProviderIntegrationConfig& config, const std::string& provider) {
    return std::any_of(config.providers.begin(), config.providers.end(),
                       [&](const auto& entry) { return entry.provider == provider && entry.enabled; });
}

// Switches a provider as a whole: its surfaces all take the same flag, then the hooks and the
// provider's own flag follow. Turning codex off with "cli" on and "desktop" off leaves both off,
// and turning it on again puts both on.
asio::awaitable<Result<AgentProviderIntegrationConfig>> set_provider_enabled(IntegrationSwitchboard& board,
                                                                             SetProviderEnabledInput input) {
    const auto provider = agent_integration::normalize_coding_agent_provider_id(input.provider);
    // Unknown names are refused before the lock is taken, so they never wait for another switch.
    // The caller's own spelling goes into the message.
    if (!provider) co_return fail("Unsupported agent provider integration: " + input.provider);
    auto held = co_await board.cycle_lock.lock();
    if (!held) co_return fail("agent integration settings lock failed");
    AgentProviderIntegrationConfig config = co_await board.load();
    // Read before anything is changed, since this is what the hooks are restored to.
    const bool before = provider_enabled_in(config, *provider);
    for (auto& surface : config.surfaces)
        if (surface.provider == *provider) surface.enabled = input.enabled;
    auto applied = co_await board.apply_hooks_and_save(*provider, input.enabled, before, config);
    // Released before the follow-up, so a slow start or stop of the Codex runtime does not hold up
    // other switches. By now the save, or the restoring of the hooks after a failed one, is over.
    held->unlock();
    if (!applied) co_return std::unexpected(applied.error());
    co_await board.after_switch(*provider, input.enabled);
    co_return config;
}

// Switches one surface and derives the provider's state from all its surfaces. The provider stays
// on, with its hooks installed, as long as at least one of them is on.
asio::awaitable<Result<AgentProviderIntegrationConfig>> set_surface_enabled(IntegrationSwitchboard& board,
                                                                            SetSurfaceEnabledInput input) {
    const auto provider = agent_integration::normalize_coding_agent_provider_id(input.provider);
    if (!provider) co_return fail("Unsupported agent provider integration: " + input.provider);
    const auto surface = agent_integration::normalize_agent_surface_kind(input.surface);
    if (!surface) co_return fail("Unsupported agent surface integration: " + input.surface);
    auto held = co_await board.cycle_lock.lock();
    if (!held) co_return fail("agent integration settings lock failed");
    AgentProviderIntegrationConfig config = co_await board.load();
    auto found = std::find_if(config.surfaces.begin(), config.surfaces.end(), [&](const auto& entry) {
        return entry.provider == *provider && entry.surface == *surface;
    });
    // A surface kind can be well known and still have no entry for this provider. That is a
    // different failure from an unknown name and has its own text, which is not in the caller
    // fault table.
    if (found == config.surfaces.end())
        co_return fail("Agent surface " + *provider + "/" + *surface + " is unavailable");
    // Taken from the provider's flag and not from the surface's, because hooks belong to the whole
    // provider.
    const bool before = provider_enabled_in(config, *provider);
    found->enabled = input.enabled;
    // Counted after the change above. With codex "cli" and "desktop" both on, turning "cli" off
    // still gives true and the hooks stay; turning "desktop" off as well gives false and they are
    // removed.
    const bool any_on = std::any_of(config.surfaces.begin(), config.surfaces.end(),
                                    [&](const auto& entry) { return entry.provider == *provider && entry.enabled; });
    auto applied = co_await board.apply_hooks_and_save(*provider, any_on, before, config);
    held->unlock();
    if (!applied) co_return std::unexpected(applied.error());
    // The runtime follows the provider's derived state: turning off one of two enabled Codex
    // surfaces passes true here, not the requested false.
    if (*provider == "codex" && board.neighbours.set_codex_runtime_enabled)
        co_await board.neighbours.set_codex_runtime_enabled(any_on);
    // The next discovery asks the connectors again after a surface switch, even when it is not
    // forced.
    co_await board.neighbours.discovery->clear_surface_cache();
    if (board.neighbours.invalidate_quota) board.neighbours.invalidate_quota();
    co_return config;
}

// Switches one terminal's control interface. No agent hooks depend on it, so the changed record is
// saved directly, with nothing to restore on failure and no runtime or quota follow-up.
asio::awaitable<Result<AgentProviderIntegrationConfig>> set_terminal_enabled(IntegrationSwitchboard& board,
                                                                             SetTerminalEnabledInput input) {
    const auto id = agent_integration::normalize_terminal_integration_id(input.integration_id);
    if (!id) co_return fail("Unsupported terminal API integration: " + input.integration_id);
    auto held = co_await board.cycle_lock.lock();
    if (!held) co_return fail("agent integration settings lock failed");
    AgentProviderIntegrationConfig config = co_await board.load();
    for (auto& entry : config.terminal_integrations)
        if (entry.integration_id == *id) entry.enabled = input.enabled;
    ORVANE_CO_TRY_VOID(co_await board.save(config));
    co_return config;
}

// Finds a provider's command-line status through the shared discovery of all surfaces, so unforced
// detections in a row can reuse one kept result. An unknown provider is refused before any
// discovery runs.
asio::awaitable<Result<agent_integration::CliStatus>> detect_cli(IntegrationSwitchboard& board, std::string provider,
                                                                 bool force) {
    const auto canonical = agent_integration::normalize_coding_agent_provider_id(provider);
    if (!canonical) co_return fail("Unsupported hook provider: " + provider);
    ORVANE_CO_TRY(auto surfaces, co_await board.neighbours.discovery->discover_agent_surfaces(force));
    co_return agent_integration::cli_status_of(surfaces, *canonical);
}

// Joins what the connectors found with what the user has switched on. The discovery supplies the
// surfaces, and the stored config alone decides their enabled flags.
asio::awaitable<Result<std::vector<agent_integration::AgentSurfaceStatus>>> discover_surfaces(
    IntegrationSwitchboard& board, bool force) {
    ORVANE_CO_TRY(auto surfaces, co_await board.neighbours.discovery->discover_agent_surfaces(force));
    // Loaded after the discovery, which can take a while, so a switch saved in the meantime
    // already shows in the flags.
    const AgentProviderIntegrationConfig config = co_await board.load();
    for (auto& status : surfaces) {
        const auto provider = agent_integration::normalize_coding_agent_provider_id(status.provider);
        const auto surface = agent_integration::normalize_agent_surface_kind(status.surface);
        // Overwrites whatever the discovery put there. A surface whose provider or kind is not
        // recognized, or that has no entry in the config, comes out as not enabled.
        status.enabled =
            provider && surface && std::any_of(config.surfaces.begin(), config.surfaces.end(), [&](const auto& entry) {
                return entry.provider == *provider && entry.surface == *surface && entry.enabled;
            });
    }
    co_return std::move(surfaces);
}

// The caller picks the failure code, and it covers an unknown provider and a failed discovery
// alike. A status of "not installed" is a normal answer and not a failure.
ProcedureOutcome answer_cli(const Result<agent_integration::CliStatus>& status, std::string_view failure_code) {
    if (!status) return std::unexpected(surfaces::rpc_error(failure_code, status.error().message()));
    return agent_integration::write_cli_status(*status);
}

}  // namespace

// Builds the handlers by procedure name. A handler that takes input reads the same struct that its
// last member, the input decoder, was made for; the two types have to change together.
std::vector<ProcedureSpec> agent_integration_procedures(Runtime& runtime, AgentIntegrationNeighbours neighbours) {
    // Each handler captures this pointer, so the switchboard and its single lock live as long as
    // any of the handlers do. A board per handler would give each switch its own lock and let
    // their cycles overlap.
    auto board =
        std::shared_ptr<IntegrationSwitchboard>(new IntegrationSwitchboard{runtime, std::move(neighbours), {}});
    std::vector<ProcedureSpec> specs;
    // Takes no input, hence no decoder. The read does not wait for a running switch and shows the
    // record as last saved.
    specs.push_back({"getConfig",
                     [board](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                         co_return answer_config(co_await board->load());
                     },
                     nullptr});
    // The three switches end in answer_switch and not in answer_config, since that is where the
    // pages are told of a saved change.
    specs.push_back({"setProviderEnabled",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<SetProviderEnabledInput>(input);
                         co_return board->answer_switch(co_await set_provider_enabled(*board, std::move(request)));
                     },
                     input_decoded_as<SetProviderEnabledInput>()});
    specs.push_back({"setSurfaceEnabled",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<SetSurfaceEnabledInput>(input);
                         co_return board->answer_switch(co_await set_surface_enabled(*board, std::move(request)));
                     },
                     input_decoded_as<SetSurfaceEnabledInput>()});
    specs.push_back({"setTerminalEnabled",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<SetTerminalEnabledInput>(input);
                         co_return board->answer_switch(co_await set_terminal_enabled(*board, std::move(request)));
                     },
                     input_decoded_as<SetTerminalEnabledInput>()});
    // The provider is fixed here, so a failure cannot be the caller's wrong name and is reported
    // as an internal error.
    specs.push_back({"detectClaudeCode",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<DetectCliInput>(input);
                         std::string provider = "claude-code";
                         co_return answer_cli(co_await detect_cli(*board, std::move(provider), request.force),
                                              "INTERNAL_SERVER_ERROR");
                     },
                     input_decoded_as<DetectCliInput>()});
    specs.push_back({"detectCodex",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<DetectCliInput>(input);
                         std::string provider = "codex";
                         co_return answer_cli(co_await detect_cli(*board, std::move(provider), request.force),
                                              "INTERNAL_SERVER_ERROR");
                     },
                     input_decoded_as<DetectCliInput>()});
    // Here the provider comes from the caller, in any spelling the normalization accepts, and a
    // failure is reported as a bad request.
    specs.push_back({"detectProvider",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<DetectProviderInput>(input);
                         co_return answer_cli(co_await detect_cli(*board, std::move(request.provider), request.force),
                                              "BAD_REQUEST");
                     },
                     input_decoded_as<DetectProviderInput>()});
    // Borrows the detection input for its force flag. The flags in the answer come from the stored
    // settings even when the surfaces themselves come from a kept discovery.
    specs.push_back({"discoverSurfaces",
                     [board](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                         auto request = read_checked_input<DetectCliInput>(input);
                         auto surfaces = co_await discover_surfaces(*board, request.force);
                         if (!surfaces) co_return std::unexpected(internal_failure(surfaces.error()));
                         co_return agent_integration::write_agent_surface_statuses(*surfaces);
                     },
                     input_decoded_as<DetectCliInput>()});
    return specs;
}

std::vector<surfaces::ProcedureTypesSpec> agent_integration_types() {
    using agent_integration::declared_agent_surface_statuses;
    using agent_integration::declared_cli_status;
    using agent_integration::declared_integration_config;
    using surfaces::declared_type;
    // Names and input types repeat those of agent_integration_procedures and must be kept in step
    // with them. The switches declare the whole config as their answer, because they return the
    // record as saved and not just the changed flag.
    return {{"getConfig", nullptr, declared_integration_config()},
            {"setProviderEnabled", declared_type<SetProviderEnabledInput>(), declared_integration_config()},
            {"setSurfaceEnabled", declared_type<SetSurfaceEnabledInput>(), declared_integration_config()},
            {"setTerminalEnabled", declared_type<SetTerminalEnabledInput>(), declared_integration_config()},
            {"detectClaudeCode", declared_type<DetectCliInput>(), declared_cli_status()},
            {"detectCodex", declared_type<DetectCliInput>(), declared_cli_status()},
            {"detectProvider", declared_type<DetectProviderInput>(), declared_cli_status()},
            {"discoverSurfaces", declared_type<DetectCliInput>(), declared_agent_surface_statuses()},
            agent_quota_overview_types()};
}

}  // namespace orvane::agent_runtime
