#pragma once

// Decoding a local-API procedure's input (one parsed JSON value) into its input form.
//
//     auto input = orvane::json::decode_procedure_input<SetThemeInput>(value);
//     if (!input) return bad_request(input.error().message);
//
// A call without input hands null; procedures that take none decode `NoInput`. The error holds one
// message text and no position. The two families of input forms render two details differently,
// so each decoder names its family's options:
//   - `procedure_form_options` (the default): a float inside an error as "1e+16";
//   - `record_form_options`: a float as "1e16", and content given to a case without data expecting
//     "unit variant".

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/json/record.hpp"

namespace orvane::json {

inline constexpr ReadOptions procedure_form_options{.float_in_errors = FloatForm::signed_exponent};
inline constexpr ReadOptions record_form_options{.float_in_errors = FloatForm::plain_exponent,
                                                 .unit_content_expected = "unit variant"};

struct ProcedureInputError {
    std::string message;
    friend bool operator==(const ProcedureInputError&, const ProcedureInputError&) = default;
};

// The input of a procedure that takes none: null only.
struct NoInput {
    friend bool operator==(NoInput, NoInput) = default;
};
bool json_read(Reader& r, NodeRef n, NoInput& out);
void json_write(Sink& s, const NoInput& v);

template <class T>
std::expected<T, ProcedureInputError> decode_procedure_input(const nlohmann::json& input,
                                                             const ReadOptions& options = procedure_form_options) {
    auto r = from_value<T>(input, options);
    if (!r) return std::unexpected(ProcedureInputError{r.error().message()});
    return std::move(*r);
}

}  // namespace orvane::json
