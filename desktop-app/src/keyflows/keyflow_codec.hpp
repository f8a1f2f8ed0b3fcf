#pragma once

// Between the two keyflow families. Each conversion writes one form into a JSON value (leaving out
// what the writer leaves out) and reads the other form from it, so the stored defaults fill what
// the local API left none, and stored defaults come back as none. A failed write gives
// "serialize Keyflow API value: " and its cause, a failed read "deserialize Keyflow API value: "
// and its cause. Inputs are consumed.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "keyflows/keyflow_forms.hpp"
#include "keyflows/keyflow_records.hpp"

namespace orvane::keyflows::api {

Result<std::vector<keyflows::KeyflowStep>> convert_api_keyflow_steps(std::vector<KeyflowStep> steps);
Result<std::vector<KeyflowStep>> convert_stored_keyflow_steps(std::vector<keyflows::KeyflowStep> steps);
Result<Keyflow> convert_stored_keyflow(keyflows::Keyflow keyflow);
Result<std::vector<Keyflow>> convert_stored_keyflows(std::vector<keyflows::Keyflow> list);

// A list of local API keyflows from a value tree, its room reserved up to the cap.
Result<std::vector<Keyflow>> read_api_keyflows_from_value(const nlohmann::json& value);

}  // namespace orvane::keyflows::api
