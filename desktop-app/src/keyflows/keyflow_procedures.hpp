#pragma once

// The `keyflows` domain of the local API: list, create, update, delete and validate, over the
// keyflow store. A failure past the input's decoding answers with the failure's text and the code
// of its kind: a broken rule or blank field "BAD_REQUEST" (400), an unknown id "NOT_FOUND" (404),
// a built-in keyflow or a full store "CONFLICT" (409), the program's own failure
// "INTERNAL_SERVER_ERROR" (500).
//
//     router.provide("keyflows", keyflow_procedures(store));
//
// Create and update take the new steps through their whole round trip (local API form, stored
// form, back) before the store is called, and answer from that converted form with the store's
// id, name and times: a keyflow the store has saved is never answered with an error.

#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "keyflows/keyflow_codec.hpp"
#include "keyflows/keyflow_store.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::keyflows {

using surfaces::ProcedureSpec;

// The two step conversions the procedures run; tests replace one to make it fail.
struct KeyflowStepConversions {
    std::function<Result<std::vector<KeyflowStep>>(std::vector<api::KeyflowStep>)> to_stored =
        api::convert_api_keyflow_steps;
    std::function<Result<std::vector<api::KeyflowStep>>(std::vector<KeyflowStep>)> to_api =
        api::convert_stored_keyflow_steps;
};

std::vector<ProcedureSpec> keyflow_procedures(std::shared_ptr<KeyflowStore> store,
                                              KeyflowStepConversions conversions = {});

// The answer to create and update: the store's record with the steps as the round trip gave them
// (an empty category list and a false "builtIn" read as none, as the stored form leaves them out).
api::Keyflow keyflow_answer(const Keyflow& saved, std::vector<api::KeyflowStep> steps);

}  // namespace orvane::keyflows
