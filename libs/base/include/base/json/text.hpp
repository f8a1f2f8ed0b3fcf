#pragma once

// Number and string forms shared by the JSON writer and the reader's error texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::json {

// How a floating-point number is written. Both use the shortest digits that read back exactly and
// plain decimal notation from 1e-5 up to below 1e16, with ".0" on whole numbers (3.0, 0.00001).
enum class FloatForm {
    // Outside that range: "1e16", "1.5e-7" (the JSON writer's form).
    plain_exponent,
    // Outside that range: "1e+16", "1.5e-7" (an explicit sign on positive exponents).
    signed_exponent,
};

// Appends a finite number; NaN and infinities are written as "NaN", "inf" and "-inf" (they never
// reach JSON output: the writer turns them into null first).
void append_double(std::string& out, double value, FloatForm form = FloatForm::plain_exponent);
// The same with the shortest digits that read back to the same 32-bit float (0.1f as "0.1").
void append_float(std::string& out, float value, FloatForm form = FloatForm::plain_exponent);

// Appends `text` as a JSON string with its quotes: \" \\ \b \f \n \r \t, other control characters
// as \u00XX, everything else (all non-ASCII text included) as the UTF-8 given.
void append_json_string(std::string& out, std::string_view text);

// Appends `text` in double quotes the way error texts quote it: \" \\ \t \r \n, and any other
// control character as \u{hex} in lower case.
void append_quoted_for_error(std::string& out, std::string_view text);

// Whether JSON text opens more than `limit` arrays and objects inside one another (brackets in
// strings do not count). Looked at before outside text is read into a tree, so a message of
// brackets is refused without the tree's memory and recursion.
bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept;

}  // namespace orvane::json
