#include "keyboard_edition/module.hpp"

#include "agent_runtime/agent_sessions_domain.hpp"
#include "base/json/record.hpp"
#include "config/desktop_apps.hpp"
#include "keyboard/voice_activation_groups.hpp"
#include "keyboard_edition/edition_store.hpp"
#include "surfaces/blocking_job.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::keyboard_edition {

namespace {

namespace asio = boost::asio;
using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;
using surfaces::ReplyFn;

template <class T>
CommandResult edition_answer(const T& value) {
    auto tree = json::try_to_value(value);
    if (!tree) return std::unexpected(Json(tree.error().message()));
    return std::move(*tree);
}

asio::awaitable<CommandResult> set_profile(Runtime& runtime, std::shared_ptr<KeyboardEditionStore> store,
                                           std::shared_ptr<agent_runtime::UnifiedAgentSessionSource> sources,
                                           KeyboardEditionProfile checked) {
    auto listed = co_await sources->unified_agent_sessions_refresh();
    std::vector<EditionAgentSession> sessions;
    sessions.reserve(listed.size());
    for (auto& session : listed) sessions.push_back({std::move(session.provider), std::move(session.session_id)});
    auto store_it = [store, checked = std::move(checked), sessions = std::move(sessions)]() mutable {
        return store->store_checked_profile(std::move(checked), sessions);
    };
    auto stored = co_await runtime.spawn_blocking(std::move(store_it));
    if (!stored) co_return std::unexpected(Json(stored.error().message()));
    co_return edition_answer(*stored);
}

asio::awaitable<CommandResult> list_activation_options(
    Runtime& runtime, std::function<Result<std::vector<config::KeyflowDesktopApp>>()> desktop_apps,
    std::shared_ptr<agent_runtime::UnifiedAgentSessionSource> sources) {
    auto listing = surfaces::await_blocking_job(runtime, "Desktop app discovery", std::move(desktop_apps));
    auto apps = co_await std::move(listing);
    if (!apps) co_return std::unexpected(Json("Desktop application discovery failed: " + apps.error().message()));
    auto sessions = co_await sources->unified_agent_sessions_refresh();
    co_return surfaces::written_in_order(voice_keyboard::write_keyboard_voice_activation_options(
        voice_keyboard::build_voice_activation_groups(*apps, sessions)));
}

}  // namespace

KeyboardEditionModule::KeyboardEditionModule(KeyboardEditionNeeds needs) : needs_(std::move(needs)) {}

void KeyboardEditionModule::install(surfaces::Surfaces& surfaces) {
    auto store = needs_.store;
    auto sessions = needs_.sessions;
    Runtime& runtime = needs_.runtime;
    surfaces.page_commands.provide_now("get_keyboard_edition_profile",
                                       [store](const CommandInvocation&) -> CommandResult {
                                           return edition_answer(store->get_keyboard_edition_profile());
                                       });
    surfaces.page_commands.provide_task(
        "set_keyboard_edition_profile", [store, sessions, &runtime](CommandInvocation call, ReplyFn reply) {
            auto profile = surfaces::read_argument<KeyboardEditionProfile>(call, "profile");
            if (!profile) return reply(std::unexpected(profile.error()));
            auto checked = store->check_profile(std::move(*profile));
            if (!checked) return reply(std::unexpected(Json(checked.error().message())));
            surfaces::reply_from_task(runtime.executor(), "set_keyboard_edition_profile", std::move(reply),
                                      set_profile(runtime, store, sessions, std::move(*checked)));
        });
    surfaces.page_commands.provide_task(
        "list_keyboard_voice_activation_options",
        [apps = needs_.desktop_apps, sessions, &runtime](CommandInvocation, ReplyFn reply) {
            surfaces::reply_from_task(runtime.executor(), "list_keyboard_voice_activation_options", std::move(reply),
                                      list_activation_options(runtime, apps, sessions));
        });
}

}  // namespace orvane::keyboard_edition
