// libFuzzer target for the keyflow step reader: arbitrary bytes as JSON text read as stored steps
// and stored keyflow lists (the built-in catalog's path, with repeated keys and positions), and,
// when they parse, as a value tree read in both families and taken through both conversions (the
// settings file's and the procedures' path). Every input is read or refused with an error text,
// and a step read is written back and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "keyflows/keyflow_forms.hpp"
#include "keyflows/keyflow_codec.hpp"
#include "keyflows/keyflow_records.hpp"

namespace {

template <class T>
void keyflow_fuzz_reads_back(const T& value) {
    auto again = orvane::json::from_text<T>(orvane::json::to_text(value));
    if (!again || !(*again == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace kf = orvane::keyflows;
    using namespace orvane::keyflows::api;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto step = orvane::json::from_text<kf::KeyflowStep>(text, kf::kStoredKeyflowReadOptions))
        keyflow_fuzz_reads_back(*step);
    (void)kf::read_keyflows_from_text(text);
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    (void)kf::read_keyflows_from_value(value);
    (void)read_api_keyflows_from_value(value);
    if (auto api = orvane::json::from_value<std::vector<KeyflowStep>>(value)) {
        keyflow_fuzz_reads_back(*api);
        if (auto stored = convert_api_keyflow_steps(*api)) {
            if (!convert_stored_keyflow_steps(std::move(*stored))) std::abort();
        }
    }
    if (auto stored = orvane::json::from_value<std::vector<kf::KeyflowStep>>(value, kf::kStoredKeyflowReadOptions)) {
        // The stored form always reads back in the local API's.
        if (!convert_stored_keyflow_steps(std::move(*stored))) std::abort();
    }
    return 0;
}
