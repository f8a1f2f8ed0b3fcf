#include "keyflows/keyflow_procedures.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::keyflows {

namespace asio = boost::asio;

using surfaces::LocalApiContext;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;
using surfaces::rpc_error;
using surfaces::RpcError;

namespace {

// A caller's mistake answers its own 4xx; only the program's own failures are 500.
std::string_view keyflow_failure_code(KeyflowFailure::Kind kind) {
    switch (kind) {
        case KeyflowFailure::Kind::invalid: return "BAD_REQUEST";
        case KeyflowFailure::Kind::not_found: return "NOT_FOUND";
        case KeyflowFailure::Kind::read_only:
        case KeyflowFailure::Kind::full: return "CONFLICT";
        case KeyflowFailure::Kind::fault: break;
    }
    return "INTERNAL_SERVER_ERROR";
}

ProcedureOutcome keyflow_failure(KeyflowFailure failure) {
    return std::unexpected(rpc_error(keyflow_failure_code(failure.kind), std::move(failure.message)));
}

template <class Input>
std::expected<Input, RpcError> decode_keyflow_input(const nlohmann::json& input) {
    auto decoded = json::decode_procedure_input<Input>(input);
    if (!decoded) return std::unexpected(rpc_error("BAD_REQUEST", "Bad request: " + decoded.error().message));
    return std::move(*decoded);
}

// The new steps in both forms: stored for the store, and back in the local API form for the
// answer, or the conversion's text.
struct ConvertedKeyflowSteps {
    std::vector<KeyflowStep> stored;
    std::vector<api::KeyflowStep> answered;
};

// Steps the stored form cannot take are the caller's; a stored form that does not come back is
// the program's.
KeyflowResult<ConvertedKeyflowSteps> convert_keyflow_steps_both_ways(const KeyflowStepConversions& conversions,
                                                                     std::vector<api::KeyflowStep> steps) {
    auto stored = conversions.to_stored(std::move(steps));
    if (!stored) return std::unexpected(KeyflowFailure::invalid(stored.error().message()));
    auto answered = conversions.to_api(*stored);
    if (!answered) return std::unexpected(KeyflowFailure::fault(answered.error().message()));
    return ConvertedKeyflowSteps{std::move(*stored), std::move(*answered)};
}

ProcedureOutcome list_keyflows_outcome(KeyflowStore& store) {
    auto converted = api::convert_stored_keyflows(store.seed_default_keyflows());
    if (!converted) return keyflow_failure(KeyflowFailure::fault(converted.error().message()));
    return json::to_text(*converted);
}

ProcedureOutcome create_keyflow_outcome(KeyflowStore& store, const KeyflowStepConversions& conversions,
                                        const nlohmann::json& raw) {
    auto input = decode_keyflow_input<api::CreateKeyflowInput>(raw);
    if (!input) return std::unexpected(std::move(input).error());
    auto steps = convert_keyflow_steps_both_ways(conversions, std::move(input->steps));
    if (!steps) return keyflow_failure(std::move(steps).error());
    auto created = store.create_keyflow(std::move(input->name), std::move(input->description),
                                        std::move(input->logo_id), std::move(steps->stored));
    if (!created) return keyflow_failure(std::move(created).error());
    return json::to_text(keyflow_answer(*created, std::move(steps->answered)));
}

ProcedureOutcome update_keyflow_outcome(KeyflowStore& store, const KeyflowStepConversions& conversions,
                                        const nlohmann::json& raw) {
    auto input = decode_keyflow_input<api::UpdateKeyflowInput>(raw);
    if (!input) return std::unexpected(std::move(input).error());
    auto steps = convert_keyflow_steps_both_ways(conversions, std::move(input->steps));
    if (!steps) return keyflow_failure(std::move(steps).error());
    auto updated =
        store.update_keyflow(std::move(input->keyflow_id), std::move(input->name), std::move(input->description),
                             std::move(input->logo_id), std::move(steps->stored));
    if (!updated) return keyflow_failure(std::move(updated).error());
    return json::to_text(keyflow_answer(*updated, std::move(steps->answered)));
}

ProcedureOutcome delete_keyflow_outcome(KeyflowStore& store, const nlohmann::json& raw) {
    auto input = decode_keyflow_input<api::DeleteKeyflowInput>(raw);
    if (!input) return std::unexpected(std::move(input).error());
    auto deleted = store.delete_keyflow(std::move(input->keyflow_id));
    if (!deleted) return keyflow_failure(std::move(deleted).error());
    return std::string("null");
}

ProcedureOutcome validate_keyflow_outcome(KeyflowStore& store, const KeyflowStepConversions& conversions,
                                          const nlohmann::json& raw) {
    auto input = decode_keyflow_input<api::ValidateKeyflowInput>(raw);
    if (!input) return std::unexpected(std::move(input).error());
    auto stored = conversions.to_stored(std::move(input->steps));
    if (!stored) return keyflow_failure(KeyflowFailure::invalid(stored.error().message()));
    auto checked = store.validate_keyflow_input(std::move(input->name), std::move(*stored));
    if (!checked) return keyflow_failure(std::move(checked).error());
    return std::string("null");
}

}  // namespace

api::Keyflow keyflow_answer(const Keyflow& saved, std::vector<api::KeyflowStep> steps) {
    api::Keyflow answer;
    answer.id = saved.id;
    answer.name = saved.name;
    answer.description = saved.description;
    answer.logo_id = saved.logo_id;
    if (!saved.library_categories.empty()) answer.library_categories = saved.library_categories;
    if (saved.built_in) answer.built_in = true;
    answer.steps = std::move(steps);
    answer.created_at_ms = saved.created_at_ms;
    answer.updated_at_ms = saved.updated_at_ms;
    return answer;
}

// Each body runs its conversions and the store's call to completion on the task's thread: the
// store serialises its own changes.
std::vector<ProcedureSpec> keyflow_procedures(std::shared_ptr<KeyflowStore> store, KeyflowStepConversions conversions) {
    auto shared = std::make_shared<const KeyflowStepConversions>(std::move(conversions));
    std::vector<ProcedureSpec> procedures;
    procedures.push_back({"list",
                          [store](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                              co_return list_keyflows_outcome(*store);
                          },
                          nullptr});
    procedures.push_back({"create",
                          [store, shared](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                              co_return create_keyflow_outcome(*store, *shared, input);
                          },
                          nullptr});
    procedures.push_back({"update",
                          [store, shared](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                              co_return update_keyflow_outcome(*store, *shared, input);
                          },
                          nullptr});
    procedures.push_back({"delete",
                          [store](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                              co_return delete_keyflow_outcome(*store, input);
                          },
                          nullptr});
    procedures.push_back({"validate",
                          [store, shared](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                              co_return validate_keyflow_outcome(*store, *shared, input);
                          },
                          nullptr});
    return procedures;
}

}  // namespace orvane::keyflows
