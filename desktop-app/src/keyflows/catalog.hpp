#pragma once

// The built-in keyflows ("System Smart Keys"): the Ziviz Eva Library catalog compiled into the
// program, and the ids no user keyflow may carry (the catalog's and those of retired built-ins).
// The catalog is read and checked anew on each call; nothing is cached.

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keyflows/keyflow_forms.hpp"

namespace orvane::keyflows {

// The catalog's keyflows in catalog order, each checked; or the first problem's text.
std::expected<std::vector<Keyflow>, std::string> builtin_keyflow_catalog();
// Reads and checks a catalog text (the compiled-in one, or a test's).
std::expected<std::vector<Keyflow>, std::string> parse_builtin_keyflow_catalog(std::string_view text);

// The catalog's ids and the retired built-in ids; the retired ones alone when the catalog does
// not read.
std::set<std::string> reserved_builtin_keyflow_ids();
// Exact comparison: callers trim first.
bool is_builtin_keyflow_id(std::string_view id);

}  // namespace orvane::keyflows
