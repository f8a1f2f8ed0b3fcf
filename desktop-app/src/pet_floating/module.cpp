#include "pet_floating/module.hpp"

#include "app_core/app_identity.hpp"
#include "pet_floating/companion.hpp"
#include "pet_floating/pet_domain.hpp"
#include "pet_floating/spritesheet_packs.hpp"
#include "platform/directories.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::pet_floating {

namespace {

using surfaces::CommandInvocation;
using surfaces::CommandResult;
using surfaces::Json;

Json presentation_json(const PetFloatingPresentation& p) {
    return Json{{"mode", p.mode}, {"reason", p.reason}, {"revision", p.revision}};
}

}  // namespace

PetFloatingModule::PetFloatingModule(PetFloatingNeeds needs) : needs_(std::move(needs)) {}

void PetFloatingModule::install(surfaces::Surfaces& surfaces) {
    surfaces::PageCommandDispatcher& dispatcher = surfaces.page_commands;
    auto companion = needs_.companion;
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
    dispatcher.provide_now("list_user_spritesheet_pet_packs", [](const CommandInvocation&) -> CommandResult {
        auto data_dir = platform::make_app_directories(std::string(app::kAppIdentifier))->data_dir();
        if (!data_dir) return std::unexpected(Json("resolve app data dir: " + data_dir.error().message()));
        auto packs = list_user_spritesheet_packs(*data_dir);
        if (!packs) return std::unexpected(Json(packs.error().message()));
        Json out = Json::array();
        for (const auto& pack : *packs) out.push_back(user_spritesheet_pack_json(pack));
        return out;
    });
    dispatcher.provide_task(
        "sync_pet_floating_content_size", [companion](CommandInvocation call, surfaces::ReplyFn reply) {
            auto request = surfaces::read_argument<PetFloatingContentSizeRequest>(call, "request");
            if (!request) return reply(std::unexpected(request.error()));
            companion->sync_content_size(*request, [reply](std::expected<ContentSizeAnswer, std::string> answer) {
                if (!answer) return reply(std::unexpected(Json(answer.error())));
                reply(Json{{"applied", answer->applied},
                           {"height", answer->height ? Json(*answer->height) : Json(nullptr)}});
            });
        });
    surfaces.local_api.provide("pet",
                               pet_procedures(needs_.runtime, {.companion = companion, .post_main = needs_.post_main}));
    surfaces.local_api.describe("pet", pet_procedure_types());
}

}  // namespace orvane::pet_floating
