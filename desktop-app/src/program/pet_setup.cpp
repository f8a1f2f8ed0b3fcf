#include "program/pet_setup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>

#include "agent_runtime/agent_sessions_domain.hpp"
#include "app_core/app_events.hpp"
#include "app_core/app_identity.hpp"
#include "app_core/event_bus.hpp"
#include "app_core/startup_services.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "pet_floating/module.hpp"
#include "pet_floating/pet_config.hpp"
#include "pet_floating/spritesheet_packs.hpp"
#include "platform/directories.hpp"
#include "screenshot_quick_ask/quick_ask_session.hpp"
#include "session_store/hook_forwarder.hpp"
#include "shell/command_bridge.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/rpc.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view kPetSetupLog = "pet_floating";
constexpr std::string_view kCompanionPageLabel = "companion";

using surfaces::Json;

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Page events leave through the application events' channel; none reach a program without pages.
void emit_page_event(const StateRegistry& registry, std::string_view name, const std::string& payload_json,
                     std::optional<std::string_view> target) {
    auto payload = json::parse_tree_or_discarded(payload_json);
    if (payload.is_discarded()) return;
    (void)commands::emit_window_event(registry, name, payload, target);
}

std::function<void(std::string_view, const nlohmann::json&)> bus_publisher(const StateRegistry& registry) {
    auto bus = registry.try_get<commands::EventBus>();
    if (!bus) return {};
    return [bus](std::string_view name, const nlohmann::json& payload) {
        bus->broadcast(commands::EventBus::bus_notification(std::string(name), payload));
    };
}

std::function<std::size_t()> bus_stream_clients(const StateRegistry& registry) {
    auto bus = registry.try_get<commands::EventBus>();
    if (!bus) return {};
    return [bus] { return bus->stream_client_count(); };
}

}  // namespace

std::shared_ptr<PetParts> register_pet(StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread,
                                       std::shared_ptr<settings_store::SettingsStore> settings) {
    auto pet = std::make_shared<PetParts>();
    pet->config = std::make_shared<pet_floating::PetFloatingConfigState>();
    // The held configuration is the stored one from the start, in both programs: `--headless`,
    // which never applies it to a window, answers it to "pet.getConfig" too. The window program
    // reads it again when it applies it.
    if (settings) {
        if (auto stored = pet_floating::load_pet_floating_config_setting(*settings)) pet->config->replace(*stored);
    }
    pet->window = std::make_shared<pet_floating::CompanionWindowSlot>();
    const StateRegistry& events = registry;
    pet->companion = std::make_shared<pet_floating::PetCompanion>(
        pet->config, pet->window, std::move(settings),
        pet_floating::CompanionOutlets{
            .emit = [&events](
                        std::string_view name, const std::string& payload,
                        std::optional<std::string_view> target) { emit_page_event(events, name, payload, target); },
            .config_changed =
                [&events](const Json& config) {
                    // The pages hear of it or not; the stored configuration stands.
                    (void)commands::emit_app_event(events, commands::event::PetFloatingConfigChanged{config});
                },
            .publish = bus_publisher(registry),
            .stream_clients = bus_stream_clients(registry),
            .post_main = [main_thread](std::function<void()> task) { main_thread->post(std::move(task)); },
            // A screenshot question shown in the companion window keeps its size and place.
            .quick_ask_active =
                [&events] {
                    auto questions = events.try_get<screenshot_quick_ask::QuickAskSession>();
                    return questions && questions->open();
                },
            .close_quick_ask_on_lost_monitor =
                [&events] {
                    if (auto questions = events.try_get<screenshot_quick_ask::QuickAskSession>())
                        (void)questions->close_if_monitor_gone();
                }});
    pet->tracker = std::make_shared<pet_activity::PetActivityTracker>(pet_activity::ActivityOutlets{
        .emit = [&events](std::string_view name,
                          const std::string& payload) { emit_page_event(events, name, payload, std::nullopt); },
        .publish = bus_publisher(registry),
        .now_ms = wall_clock_ms});
    pet->hook_targets = std::make_shared<pet_activity::PetHookForwardTargets>(
        pet->tracker, [config = pet->config] { return config->normalized().enabled; });
    registry.manage(pet->config);
    registry.manage(pet->companion);
    registry.manage(pet->tracker);
    return pet;
}

void snap_dragged_pet(PetParts& pet, std::int32_t x, std::int32_t y) {
    auto snapped = pet.companion->snap_anchor(x, y);
    if (!snapped) {
        ORVANE_LOG_WARN(kPetSetupLog, "[OrvanePet] dragged pet not snapped x={} y={}: {}", x, y,
                        snapped.error().message());
        return;
    }
    ORVANE_LOG_INFO(kPetSetupLog, "[OrvanePet] dragged pet snapped from x={} y={} to {}", x, y,
                    json::dump_tree(*snapped));
}

std::shared_ptr<pet_floating::VoiceSurfaceGenerations> create_voice_surface_generations(
    StateRegistry& registry, std::shared_ptr<platform::MainThreadPoster> main_thread,
    std::function<void(std::string_view name, const std::string& payload_json)> emit_window_event,
    std::function<Result<bool>(std::uint64_t surface_generation)> release_voice_shortcut_ownership) {
    // Without the pet (an assembly of the voice road alone) the floater has nowhere to show.
    const StateRegistry& events = registry;
    auto surface = pet_floating::make_companion_voice_surface(
        registry.try_get<pet_floating::PetCompanion>(),
        [main_thread](std::function<void()> task) { main_thread->post(std::move(task)); }, std::move(emit_window_event),
        [&events](std::uint64_t generation) {
            auto sent =
                commands::emit_app_event(events, commands::event::VoiceFloaterDismissed{std::to_string(generation)});
            if (!sent)
                ORVANE_LOG_WARN(
                    kPetSetupLog,
                    "[Dorvik] Failed to notify frontend of Voice surface dismissal surface_generation={}: {}",
                    generation, sent.error().message());
        },
        std::move(release_voice_shortcut_ownership));
    registry.manage(surface);
    return surface;
}

std::function<void(std::uint64_t)> pet_floater_show(const StateRegistry& registry) {
    auto surface = registry.get<pet_floating::VoiceSurfaceGenerations>();
    return [surface](std::uint64_t generation) { surface->show_floater_for_generation(generation); };
}

void provide_pet_active_sessions(surfaces::RpcDispatcher& rpc, const StateRegistry& registry) {
    rpc.provide("pet.active_sessions",
                [active = agent_runtime::make_tracked_active_agent_sessions(registry)](
                    surfaces::RpcCallContext, Json) -> asio::awaitable<surfaces::RpcResult> {
                    const auto sessions = co_await active->active_sessions(agent_runtime::ProviderListings::fetched);
                    // A value tree, so the answer's keys come in byte order like every other.
                    auto value = json::parse_tree_or_discarded(agent_runtime::write_active_agent_sessions(sessions));
                    if (value.is_discarded())
                        co_return std::unexpected(surfaces::InAppRpcError{surfaces::kRpcInternalError,
                                                                          "the active sessions did not convert"});
                    co_return value;
                });
}

void install_pet_setup_steps(SetupOwners& owners, const StateRegistry& registry, Runtime& runtime,
                             std::shared_ptr<PetParts> pet, std::function<void()> reconcile) {
    pet_floating::install_pet_window_steps(
        owners, runtime,
        [main_thread = registry.get<platform::MainThreadPoster>()](std::function<void()> task) {
            main_thread->post(std::move(task));
        },
        pet->companion);
    owners.install_floater_ready_listener = [pet, &registry, reconcile]() -> Result<void> {
        set_startup_service_status(registry, "floater", "Companion Voice Surface", StartupServiceStatus::pending,
                                   "Waiting for companion listeners");
        if (!pet->listen_page_event) return {};
        // The global shortcuts, which start dictations, are registered only once the companion page
        // listens: a reloaded page says so again, and they are registered again.
        pet->listen_page_event("floater-ready", [&registry, reconcile] {
            set_startup_service_status(registry, "floater", "Companion Voice Surface", StartupServiceStatus::ready,
                                       "Companion listeners ready");
            ORVANE_LOG_INFO(kPetSetupLog, "[Dorvik] Companion listeners ready: registering the global shortcuts");
            if (reconcile) reconcile();
        });
        return {};
    };
}

Result<shell::UserPageFile> pet_pack_page_file(std::string_view pack_key) {
    auto data_dir = platform::make_app_directories(std::string(kAppIdentifier))->data_dir();
    if (!data_dir) return fail("resolve app data dir: " + data_dir.error().message());
    auto image = pet_floating::find_user_spritesheet_image(*data_dir, pack_key);
    if (!image) return fail("pet pack image: " + image.error().message());
    return shell::UserPageFile{image->real_path.string(), image->content_type, pet_floating::kPetImageLimit};
}

void bind_pet_to_bridge(PetParts& pet, shell::CommandBridge& bridge, const StateRegistry& registry, Runtime& runtime) {
    pet.listen_page_event = [&bridge](std::string event, std::function<void()> heard) {
        bridge.listen_native(std::move(event), [heard](const Json&, std::string_view) { heard(); });
    };
    // The companion page shows the agents' approvals once it says it listens. When it goes away
    // (its window closed, the page reloaded or its process crashed) nobody sees them any more:
    // each one waiting goes back to its agent, which asks in its own terminal.
    auto targets = pet.hook_targets;
    targets->serve_pages();
    bridge.listen_native("floater-ready", [targets](const Json&, std::string_view source) {
        if (source == kCompanionPageLabel) targets->set_page_listening(true);
    });
    // The companion window never takes the focus, but an answer typed in the feed needs it: while
    // the user works in the answer field the page asks for it, and gives it back after (the
    // window the user worked in takes it again).
    bridge.listen_native(
        std::string(kAnswerFocusEvent), [window = pet.window](const Json& payload, std::string_view source) {
            if (source != kCompanionPageLabel || !window) return;
            if (payload.is_object() && payload.value("focused", false) == true) {
                if (auto focused = window->focus(); !focused)
                    ORVANE_LOG_WARN(kPetSetupLog, "[Pet] the answer field could not take the focus: {}",
                                    focused.error().message());
            } else {
                window->refuse_focus();
            }
        });
    // The companion page drew a presentation: a floater held for its first frame comes on screen.
    bridge.listen_native(std::string(pet_floating::kPresentationDrawnEvent), [companion = pet.companion](
                                                                                 const Json& payload,
                                                                                 std::string_view source) {
        if (source != kCompanionPageLabel || !payload.is_object()) return;
        const auto revision = payload.find("revision");
        const auto width = payload.find("width"), height = payload.find("height");
        if (revision == payload.end() || !revision->is_number_unsigned() || width == payload.end() ||
            !width->is_number() || height == payload.end() || !height->is_number())
            return;
        companion->presentation_drawn(revision->get<std::uint64_t>(), {width->get<double>(), height->get<double>()});
    });
    // Hidden or gone alike, the companion page shows the user nothing more.
    bridge.on_page_gone([targets, &registry, &runtime](std::string_view label, surfaces::PageLeave) {
        if (label != kCompanionPageLabel) return;
        targets->set_page_listening(false);
        asio::co_spawn(
            runtime.executor(),
            [](const StateRegistry& held) -> asio::awaitable<void> {
                (void)co_await session_store::hand_back_shown_approvals(held, "the companion page went away");
            }(registry),
            asio::detached);
    });
}

}  // namespace orvane::app
