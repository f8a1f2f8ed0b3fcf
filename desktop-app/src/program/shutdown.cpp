#include "program/shutdown.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "base/logging.hpp"
#include "database/app_db.hpp"
#include "quor_pallo_core/hook_daemon.hpp"
#include "session_store/hook_forwarder.hpp"

namespace orvane::app {

std::shared_ptr<quor::core::HookDaemon> running_hook_daemon(const StateRegistry& registry, Runtime& runtime) {
    auto slot = registry.try_get<quor::core::HookDaemonSlot>();
    if (!slot) return nullptr;
    auto daemon = asio::co_spawn(
        runtime.executor(),
        [](std::shared_ptr<quor::core::HookDaemonSlot> held)
            -> asio::awaitable<std::shared_ptr<quor::core::HookDaemon>> {
            auto guard = co_await held->daemon->lock();
            co_return guard ? **guard : nullptr;
        }(slot),
        asio::use_future);
    return daemon.get();
}

void stop_hook_daemon(const std::shared_ptr<quor::core::HookDaemon>& daemon, Runtime& runtime) {
    if (!daemon) return;
    auto stopped = asio::co_spawn(runtime.executor(), daemon->stop(), asio::use_future);
    if (stopped.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ORVANE_LOG_WARN("app_lib", "[App] hook daemon did not stop in time");
    }
}

void run_exit_tasks(const ExitTasks& tasks, const StateRegistry& registry, Runtime& runtime) {
    if (auto clipboard = registry.try_get<ClipboardAtExit>(); clipboard && clipboard->hand_over) {
        clipboard->hand_over(kClipboardHandoverBound);
    }
    if (tasks.software_remap) tasks.software_remap->stop_software_remap_runtime();
    if (tasks.codex) {
        auto codex = tasks.codex;
        auto done = asio::co_spawn(runtime.executor(), codex->shutdown_codex_runtime(), asio::use_future);
        if (done.wait_for(tasks.codex_bound) != std::future_status::ready) {
            ORVANE_LOG_WARN("app_lib", "[App] Codex runtime did not shut down in time; exiting without it");
        }
    }
    // The repairs first: the supervisor's stop releases the subscription they would prepare.
    if (tasks.keyboard_microphone_repairs) {
        tasks.keyboard_microphone_repairs->stop_keyboard_microphone_repairs(
            surfaces::kKeyboardMicrophoneRepairStopBound);
    }
    if (tasks.keyboard_audio) tasks.keyboard_audio->stop_keyboard_audio_supervisor(surfaces::kKeyboardAudioStopBound);
    // Whatever the user was still being asked goes back to its agent before the socket closes.
    auto handed = asio::co_spawn(
        runtime.executor(), session_store::hand_back_shown_approvals(registry, "the program ends"), asio::use_future);
    if (handed.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ORVANE_LOG_WARN("app_lib", "[App] waiting hook approvals were not handed back in time");
    }
    stop_hook_daemon(running_hook_daemon(registry, runtime), runtime);
    // Last: the database's connections close, the last one folding its write-ahead log back into
    // dorvik.db, so no -wal is left beside it.
    auto closed = asio::co_spawn(runtime.executor(), database::close_app_database(registry, runtime), asio::use_future);
    if (closed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ORVANE_LOG_WARN("app_lib", "[App] the database did not close in time; its write-ahead log stays beside it");
    }
}

}  // namespace orvane::app
