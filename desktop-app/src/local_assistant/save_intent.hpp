#pragma once

// Whether a request about selected text asks to keep that text ("帮我记录一下", "save this"): a
// pure test over built-in Chinese and English phrase lists, on the request lower-cased (full
// Unicode mapping) with every White_Space character removed. A negation wins over everything, a
// question about saving over every save phrase, an ability question without a request marker
// likewise.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::local_assistant {

// Trimmed, fully lower-cased, White_Space removed.
std::string normalize_save_request(std::string_view request);

bool detect_save_request_intent(std::string_view request, const std::optional<std::string>& selected_text,
                                bool result_revision);

}  // namespace orvane::local_assistant
