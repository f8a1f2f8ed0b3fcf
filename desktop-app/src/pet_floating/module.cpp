/*
 * Connects the companion to its callers: page commands and the local API's "pet" domain go into
 * the surfaces, and two start-up steps into the setup owners. Command handlers read their
 * arguments, call the companion and turn its answer, or its error text, into JSON. The display
 * watcher is a coroutine that waits on the runtime's executor and posts each tick to the main
 * thread, so the companion's window is not touched from the timer's thread.
 */
#include "pet_floating/module.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>

#include "app_core/app_identity.hpp"
#include "base/runtime.hpp"
#include "pet_floating/companion.hpp"
#include "pet_floating/pet_domain.hpp"
#include "pet_floating/spritesheet_packs.hpp"
#include "platform/directories.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/setup_steps.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::pet_floating {

namespace {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;

Json presentation_json(const PetFloatingPresentation& p) {
    return Json{{"mode", p.mode}, {"reason", p.reason}, {"revision", p.revision}};
}

constexpr std::chrono::milliseconds kDisplayWatchInterval{500};

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// weak pointer keeps the loop from holding the companion alive; once the companion is gone, the
// loop ends at its next wake-up.
asio::awaitable<void> watch_pet_display(std::function<void(std::function<void()>)> post_main,
                                        std::weak_ptr<PetCompanion> companion) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    // Counted from the previous post, not from the end of the tick it posted.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // Deadlines advance by a fixed step, so delays do not add up: started at 0 ms and woken at
        // 530 instead of 500, the loop still waits for 1000. Deadlines already past complete at
        // once, so a long stall is followed by several posts in quick succession.
        next += kDisplayWatchInterval;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        if (companion.expired()) co_return;
        // The companion can go between the post and the run, so the task locks the pointer again
        // and does nothing when that fails.
        post_main([companion] {
            if (auto held = companion.lock()) held->display_watcher_tick();
        });
    }
}

}  // namespace

PetFloatingModule::PetFloatingModule(PetFloatingNeeds needs) : needs_(std::move(needs)) {}

// The handlers capture the shared companion and not `this`, so they stay usable after the module
// object is gone.
void PetFloatingModule::install(surfaces::Surfaces& surfaces) {
    surfaces::PageCommandDispatcher& dispatcher = surfaces.page_commands;
    auto companion = needs_.companion;
    // A missing key or a string value throws out of the handler instead of becoming an error
    // answer. A fraction is cut toward zero, 12.7 to 12.
    auto coordinate = [](const CommandInvocation& call, const char* key) {
        return call.args.at(key).get<std::int32_t>();
    };
    dispatcher.provide_now("get_pet_floating_presentation", [companion](const CommandInvocation&) -> CommandResult {
        return presentation_json(companion->presentation().snapshot());
    });
    dispatcher.provide_now(
        "set_pet_floating_presentation_mode", [companion](const CommandInvocation& call) -> CommandResult {
            return presentation_json(companion->set_presentation_mode(call.args.at("mode").get<std::string>()));
        });
    dispatcher.provide_now("snap_pet_floating_anchor",
                           [companion, coordinate](const CommandInvocation& call) -> CommandResult {
                               auto snap = companion->snap_anchor(coordinate(call, "x"), coordinate(call, "y"));
                               if (!snap) return std::unexpected(Json(snap.error().message()));
                               return *snap;
                           });
    dispatcher.provide_now("move_pet_floating_window",
                           [companion, coordinate](const CommandInvocation& call) -> CommandResult {
                               companion->move_window(coordinate(call, "x"), coordinate(call, "y"));
                               return Json(nullptr);
                           });
    dispatcher.provide_now("list_pet_floating_monitors", [companion](const CommandInvocation&) -> CommandResult {
        return companion->list_monitors();
    });
    // Needs no companion. A failed directory lookup gets a prefix that tells it apart from a
    // failed pack listing; having no packs is a success with an empty array.
    dispatcher.provide_now("list_user_spritesheet_pet_packs", [](const CommandInvocation&) -> CommandResult {
        auto data_dir = platform::make_app_directories(std::string(app::kAppIdentifier))->data_dir();
        if (!data_dir) return std::unexpected(Json("resolve app data dir: " + data_dir.error().message()));
        auto packs = list_user_spritesheet_packs(*data_dir);
        if (!packs) return std::unexpected(Json(packs.error().message()));
        Json out = Json::array();
        for (const auto& pack : *packs) out.push_back(user_spritesheet_pack_json(pack));
        return out;
    });
    // Registered as a task because the answer comes later, through a callback. An unreadable
    // request is answered at once and never reaches the companion, so each path replies through
    // just one place.
    dispatcher.provide_task(
        "sync_pet_floating_content_size", [companion](CommandInvocation call, surfaces::ReplyFn reply) {
            auto request = surfaces::read_argument<PetFloatingContentSizeRequest>(call, "request");
            if (!request) return reply(std::unexpected(request.error()));
            companion->sync_content_size(*request, [reply](std::expected<ContentSizeAnswer, std::string> answer) {
                if (!answer) return reply(std::unexpected(Json(answer.error())));
                // Both keys are always present: an answer without a height carries null, one with
                // 248 carries the number.
                reply(Json{{"applied", answer->applied},
                           {"height", answer->height ? Json(*answer->height) : Json(nullptr)}});
            });
        });
    surfaces.local_api.provide("pet",
                               pet_procedures(needs_.runtime, {.companion = companion, .post_main = needs_.post_main}));
    surfaces.local_api.describe("pet", pet_procedure_types());
}

void install_pet_window_steps(surfaces::SetupOwners& setup, Runtime& runtime,
                              std::function<void(std::function<void()>)> post_main,
                              std::shared_ptr<PetCompanion> companion) {
    // The runtime is held by reference and must outlive this step. The stored step owns a share of
    // the companion, so the watcher cannot end while the setup owners keep it.
    setup.start_pet_active_display_watcher = [companion, &runtime, post_main]() -> Result<void> {
        // The flag is one per process, not per companion: running the step again, even after an
        // install with another companion, starts no second watcher and still reports success.
        static std::once_flag started;
        std::call_once(started, [&] {
            asio::co_spawn(runtime.executor(), watch_pet_display(post_main, companion), asio::detached);
        });
        return {};
    };
    // Loading and applying returns no result, so this step has no failure of its own to report.
    setup.apply_pet_floating_config = [companion]() -> Result<void> {
        companion->load_and_apply_stored_config();
        return {};
    };
}

}  // namespace orvane::pet_floating
