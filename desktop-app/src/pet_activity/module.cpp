#include "pet_activity/module.hpp"

#include "base/json/record.hpp"
#include "config/stored_forms.hpp"
#include "pet_activity/activity_tracker.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::pet_activity {

PetActivityModule::PetActivityModule(PetActivityNeeds needs) : needs_(std::move(needs)) {}

namespace {

// A record in its JSON value form; a record that does not convert fails the call with -32603.
template <class T>
surfaces::RpcResult pet_read_answer(const T& record) {
    return surfaces::pet_procedure_reply(json::try_to_value(record));
}

}  // namespace

void PetActivityModule::install(surfaces::Surfaces& surfaces) {
    surfaces::RpcDispatcher& rpc = surfaces.in_app_rpc;
    rpc.provide(
        "pet.companion_feed",
        [tracker = needs_.tracker](surfaces::RpcCallContext, nlohmann::json) -> asio::awaitable<surfaces::RpcResult> {
            co_return pet_read_answer(config::CompanionFeed{tracker->companion_feed_snapshot()});
        });
    rpc.provide(
        "pet.activity_context",
        [tracker = needs_.tracker](surfaces::RpcCallContext, nlohmann::json) -> asio::awaitable<surfaces::RpcResult> {
            co_return pet_read_answer(tracker->current_pet_activity());
        });
}

}  // namespace orvane::pet_activity
