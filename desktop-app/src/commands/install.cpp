/*
 * Connects the program's services to the page command dispatcher and the RPC table. Small adapters
 * let the command surface reach the shortcut service, the event channel and the main window
 * through its own interfaces. The damage and reset commands start a coroutine on the runtime's
 * executor and reply from its completion handler, while RPC bodies are coroutines that return
 * their result. Handlers keep references to the registry, settings and runtime, so these must
 * outlive both tables and the work they have started. Registry entries fetched during installation
 * are taken as they stand, so their providers have to run first.
 */
#include "commands/install.hpp"

#include "polish/polish_program.hpp"

#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "app_core/app_events.hpp"
#include "app_core/event_bus.hpp"
#include "commands/damage_notices.hpp"
#include "commands/local_data_reset.hpp"
#include "database/app_db.hpp"
#include "commands/own_commands.hpp"
#include "app_core/app_identity.hpp"
#include "llm/llm_service.hpp"
#include "delivery/profiles.hpp"
#include "platform/directories.hpp"
#include "platform/secret_store.hpp"
#include <boost/asio/co_spawn.hpp>
#include "surfaces/rpc.hpp"
#include "commands/shell_commands.hpp"
#include "platform/environment.hpp"
#include "session_store/hook_forwarder.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut/shortcut_reconcile.hpp"
#include "shortcut/voice_seams.hpp"
#include "voice_input/status_snapshot.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::commands {

using surfaces::CommandInvocation;
using surfaces::InAppRpcError;
using surfaces::Json;
using surfaces::kRpcInternalError;
using surfaces::PageCommandDispatcher;
using surfaces::ReplyFn;
using surfaces::RpcCallContext;
using surfaces::RpcDispatcher;
using surfaces::RpcResult;

namespace {

// Carries the shortcut commands to the registry's services and the settings store. It holds both
// by reference and goes to the registry at each call, not when it is built.
class ProgramShortcutPort final : public ShortcutActionsPort {
public:
    ProgramShortcutPort(StateRegistry& registry, settings_store::SettingsStore& settings)
        : registry_(registry), settings_(settings) {}

    // Needs `SoftwareRemapRules` in the registry by the time a page command checks its actions.
    Result<void> check_software_remap_conflicts(const std::vector<shortcut::ShortcutAction>& actions) override {
        return registry_.get<shortcut::SoftwareRemapRules>()->check_shortcut_actions(actions);
    }

    // The inner call yields a reconciler, which is run on the spot; the reset command keeps such a
    // callable in its options instead.
    void reconcile_global_shortcuts() override { shortcut::global_shortcut_reconciler(registry_)(); }

    // The page command runs on the main thread, where the shortcut service's registry lives.
    std::vector<std::pair<std::string, std::string>> register_global_shortcuts_now() override {
        return shortcut::register_global_shortcuts_now(registry_);
    }

    // Entries that could not be read are passed along beside the readable ones, so the save has
    // both to work with.
    Result<void> save_shortcut_actions(const config::StoredShortcutActions& actions) override {
        return config::save_shortcut_actions(settings_, config::shortcut_action_records(), actions.actions,
                                             actions.unreadable);
    }

private:
    StateRegistry& registry_;
    settings_store::SettingsStore& settings_;
};

// The main window through the shell's window operations; its requests' failures are dropped.
class BridgeNavigator final : public MainWindowNavigator {
public:
    explicit BridgeNavigator(surfaces::PagePort& pages) : pages_(pages) {}
    void open_main_window() override {
        // Asked for at each call; a program without windows gives null, which is logged and not
        // treated as an error.
        surfaces::WindowHost* host = pages_.windows();
        if (!host) {
            ORVANE_LOG_INFO("app_lib", "[Window] open main: this program has no window");
            return;
        }
        surfaces::WindowHost& windows = *host;
        // Gives "true" or "false" only for a boolean answer; a failed request or a value of
        // another type becomes "unknown", so a failure here cannot stop the window from being
        // opened.
        auto shown = [&](std::string_view op) {
            auto answer = windows.window_op("main", op, Json::object());
            return answer && answer->is_boolean() ? std::string(answer->get<bool>() ? "true" : "false")
                                                  : std::string("unknown");
        };
        // Logged before the requests below, so the line shows the state the window was found in.
        // Focus is requested last, after the window has been asked to show and to leave its
        // minimized state.
        ORVANE_LOG_INFO("app_lib", "[Window] open main existing visible={} minimized={}", shown("is_visible"),
                        shown("is_minimized"));
        (void)windows.window_op("main", "show", Json::object());
        (void)windows.window_op("main", "unminimize", Json::object());
        (void)windows.window_op("main", "set_focus", Json::object());
    }
    // Success means only that the event was handed over; whether the page received it is not known
    // here.
    Result<void> emit_to_main(std::string_view event, const Json& payload) override {
        pages_.emit(event, payload, std::string_view("main"));
        return {};
    }

private:
    surfaces::PagePort& pages_;
};

}  // namespace

// Every call shares one `deps`. The handler is a coroutine that reads `deps` from its closure, so
// the closure has to stay in the dispatcher until a running call ends.
void provide_llm_polish(RpcDispatcher& rpc, std::shared_ptr<const polish::PolishRunDeps> deps) {
    rpc.provide("llm.polish", [deps](RpcCallContext, Json params) -> asio::awaitable<RpcResult> {
        auto polishing = polish::run_llm_polish(*deps, std::move(params));
        auto polished = co_await std::move(polishing);
        // A polishing error of whatever sort reaches the caller as an internal RPC error carrying
        // its message.
        if (!polished) co_return std::unexpected(InAppRpcError{kRpcInternalError, polished.error().message()});
        co_return std::move(*polished);
    });
}

void provide_program_procedures(RpcDispatcher& rpc_table, StateRegistry& registry, Runtime& runtime,
                                const platform::AppDirectories& directories) {
    RpcDispatcher* rpc = &rpc_table;
    rpc->provide("hook.resolve_approval",
                 [&registry, &runtime](RpcCallContext, Json params) -> asio::awaitable<RpcResult> {
                     auto resolving = session_store::resolve_hook_approval(registry, runtime, std::move(params));
                     auto resolved = co_await std::move(resolving);
                     if (!resolved) co_return std::unexpected(InAppRpcError{kRpcInternalError, resolved.error()});
                     co_return std::move(*resolved);
                 });
    rpc->provide("system.info", [&runtime](RpcCallContext, Json) -> asio::awaitable<RpcResult> {
        auto collecting = voice_input::collect_companion_status_snapshot(runtime.executor());
        auto snapshot = co_await std::move(collecting);
        // The snapshot is rendered as JSON text first, then parsed, because the RPC result carries
        // a tree.
        co_return orvane::json::parse_tree(voice_input::companion_status_snapshot_json(snapshot));
    });
    // Built once, during installation: the voice surface is fetched from the registry now and not
    // at each polish call, so it must be registered earlier.
    provide_llm_polish(
        *rpc,
        std::make_shared<polish::PolishRunDeps>(polish::program_polish_run_deps(
            registry, runtime, std::make_shared<polish::AppEventPolishSurface>(registry.get<shortcut::VoiceSurface>()),
            std::make_shared<delivery::UserDeliveryProfiles>(directories))));
    // The voice session core and the companion provide their other methods beside these.
}

namespace {
// The application events' sink as the shell binds it: the page commands are installed before the
// shell's page bridge exists, so each event asks the channel for the sink it holds by then (taken at
// install, it was none, and "shortcut-changed" never reached a page).
class SinkBoundLater final : public AppEventSink {
public:
    explicit SinkBoundLater(std::shared_ptr<AppEventChannel> channel) : channel_(std::move(channel)) {}
    Result<void> emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) override {
        // The sink is fetched for each event, so a page bridge bound after installation is used
        // from the next event on. A missing channel fails in the same way as a missing sink.
        auto sink = channel_ ? channel_->sink() : nullptr;
        if (!sink) return fail("no page is connected");
        return sink->emit(event, payload, target);
    }

private:
    std::shared_ptr<AppEventChannel> channel_;
};
}  // namespace

// Gathers what the command surface needs, then installs four groups of commands. `procedures`,
// `places`, `own` and `key_label` are moved on, so each can be used only once here.
void install_dispatcher_page_commands(PageCommandDispatcher& dispatcher, StateRegistry& registry,
                                      surfaces::PagePort& pages, settings_store::SettingsStore& settings,
                                      Runtime& runtime, std::shared_ptr<RpcDispatcher> procedures,
                                      LocalDataPlaces places, OwnCommandsOptions own, KeyLabel key_label) {
    ShellCommandsDeps deps;
    deps.shortcut_actions = registry.get<config::ShortcutActionsState>();
    deps.shortcut_port = std::make_shared<ProgramShortcutPort>(registry, settings);
    // The channel itself is taken now; only the sink inside it may come later.
    deps.events = std::make_shared<SinkBoundLater>(registry.get<AppEventChannel>());
    deps.bus = registry.get<EventBus>();
    deps.rpc = std::move(procedures);
    deps.navigator = std::make_shared<BridgeNavigator>(pages);
    deps.executable_probe = [](std::string_view name) { return is_program_on_path(name); };
    deps.executor = runtime.executor();
    deps.key_label = std::move(key_label);
    install_command_surface_page_commands(dispatcher, std::move(deps));
    install_local_data_reset_page_command(dispatcher, registry, runtime, settings, std::move(places));
    install_own_page_commands(dispatcher, registry, std::move(own));
    install_damage_notices_page_command(dispatcher, registry, settings, runtime);
}

namespace {

// A coroutine of its own, not a capturing lambda: the frame keeps its arguments, while a lambda's
// captures would go with the closure as soon as the command has returned.
asio::awaitable<Json> read_damage_notices(StateRegistry* registry, settings_store::SettingsStore* settings,
                                          Runtime* runtime) {
    // The database opens as every reader opens it: once, its failure kept for all of them.
    auto opening = database::open_app_db_pool(*registry, *runtime);
    auto opened = co_await std::move(opening);
    std::optional<std::string> failure;
    // A failed open does not end the command: its message is kept and becomes part of the notices.
    if (!opened) failure = opened.error().message();
    auto files = database::app_database_files(*registry);
    // The first listed file stands for the database. Without a list only the constant is left; as
    // a bare file name it has an empty parent path, and `damage_notices` then skips the folder
    // test.
    const std::filesystem::path database_file =
        files && !files->empty() ? files->front().path : std::filesystem::path(database::kDatabaseFileName);
    auto read_settings = [settings, failure, database_file] {
        return damage_notices(*settings, failure, database_file);
    };
    // Runs on the blocking pool because gathering the notices probes the disk; the coroutine is
    // suspended meanwhile and holds no executor thread.
    auto notices = co_await runtime->spawn_blocking(std::move(read_settings));
    co_return damage_notices_json(notices);
}

}  // namespace

void install_damage_notices_page_command(PageCommandDispatcher& dispatcher, StateRegistry& registry,
                                         settings_store::SettingsStore& settings, Runtime& runtime) {
    dispatcher.provide_task("get_damage_notices", [&registry, &settings, &runtime](CommandInvocation, ReplyFn reply) {
        // The coroutine receives pointers, so the registry, settings and runtime must still exist
        // when it resumes after the database open and after the blocking read.
        asio::co_spawn(runtime.executor(), read_damage_notices(&registry, &settings, &runtime),
                       [reply](std::exception_ptr failure, Json notices) {
                           // Only an exception ends here. A database that cannot be opened is a
                           // normal answer, told as a notice.
                           if (failure) return reply(std::unexpected(Json("the damage notices could not be read")));
                           reply(std::move(notices));
                       });
    });
}

void install_local_data_reset_page_command(PageCommandDispatcher& dispatcher, StateRegistry& registry, Runtime& runtime,
                                           settings_store::SettingsStore& settings, LocalDataPlaces places) {
    // The options are collected when the command runs, not when it is installed, so the folders,
    // HOME and the secret keys are those of that moment. `places` is captured by value because the
    // command is called after this function has returned.
    dispatcher.provide_task(
        "clear_local_data", [&registry, &runtime, &settings, places](CommandInvocation, ReplyFn reply) {
            LocalDataResetOptions options;
            options.settings = &settings;
            // A folder that cannot be determined leaves its option at the default and does not
            // stop the reset.
            if (auto dir = places.directories->config_dir()) options.config_dir = *dir;
            if (auto dir = places.directories->data_dir()) options.data_dir = *dir;
            if (auto dir = places.directories->cache_dir()) options.cache_dir = *dir;
            if (auto dir = places.directories->log_dir()) options.log_dir = *dir;
            if (auto home = platform::env_var("HOME")) options.home_dir = std::filesystem::path(*home);
            options.secrets = places.secrets;
            options.secret_keys = program_reset_secret_keys(registry);
            options.reconcile_global_shortcuts = shortcut::global_shortcut_reconciler(registry);
            options.clear_keyboard_profile_runtime = places.clear_keyboard_profile_runtime;
            // The handler returns while the reset is still to finish, so the completion handler
            // keeps its own copy of `reply`.
            asio::co_spawn(runtime.executor(), clear_local_data(registry, runtime, std::move(options)),
                           [reply](std::exception_ptr failure, Result<LocalDataResetReport> report) {
                               // An exception gives a fixed text, a reported failure its own
                               // message, and success the report parsed from text into JSON; each
                               // path replies once.
                               if (failure) return reply(std::unexpected(Json("clear local data failed")));
                               if (!report) return reply(std::unexpected(Json(report.error().message())));
                               reply(orvane::json::parse_tree(local_data_reset_report_text(*report)));
                           });
        });
}

}  // namespace orvane::commands
