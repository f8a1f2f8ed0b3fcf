#include "keyflows/keyflow_codec.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"

namespace orvane::keyflows::api {

namespace {

constexpr std::string_view kKeyflowSerializeFailure = "serialize Keyflow API value: ";
constexpr std::string_view kKeyflowDeserializeFailure = "deserialize Keyflow API value: ";

template <class T>
Result<nlohmann::json> write_keyflow_value(const T& value) {
    auto written = json::try_to_value(value);
    if (!written) return fail(std::string(kKeyflowSerializeFailure) + written.error().message());
    return written;
}

}  // namespace

Result<std::vector<keyflows::KeyflowStep>> convert_api_keyflow_steps(std::vector<KeyflowStep> steps) {
    auto value = write_keyflow_value(steps);
    steps.clear();
    if (!value) return std::unexpected(std::move(value).error());
    auto read = json::from_value<std::vector<keyflows::KeyflowStep>>(*value, keyflows::kStoredKeyflowReadOptions);
    if (!read) return fail(std::string(kKeyflowDeserializeFailure) + read.error().message());
    return read;
}

Result<std::vector<KeyflowStep>> convert_stored_keyflow_steps(std::vector<keyflows::KeyflowStep> steps) {
    auto value = write_keyflow_value(steps);
    steps.clear();
    if (!value) return std::unexpected(std::move(value).error());
    auto read = json::from_value<std::vector<KeyflowStep>>(*value, json::procedure_form_options);
    if (!read) return fail(std::string(kKeyflowDeserializeFailure) + read.error().message());
    return read;
}

Result<Keyflow> convert_stored_keyflow(keyflows::Keyflow keyflow) {
    auto value = write_keyflow_value(keyflow);
    keyflow = {};
    if (!value) return std::unexpected(std::move(value).error());
    auto read = json::from_value<Keyflow>(*value, json::procedure_form_options);
    if (!read) return fail(std::string(kKeyflowDeserializeFailure) + read.error().message());
    return read;
}

Result<std::vector<Keyflow>> read_api_keyflows_from_value(const nlohmann::json& value) {
    auto doc = json::from_value(value);
    if (!doc) return std::unexpected(std::move(doc).error());
    json::Reader r(*doc, json::procedure_form_options);
    json::NodeRef root = doc->root();
    if (!json::detail::expect_array(r, root)) return std::unexpected(r.take_error());
    std::vector<Keyflow> list;
    const std::uint32_t count = root.node().count;
    keyflows::reserve_keyflow_list(list, count);
    json::NodeRef element = root.first_child();
    for (std::uint32_t i = 0; i < count; ++i, element = element.next_sibling()) {
        if (!json::read(r, element, list.emplace_back())) return std::unexpected(r.take_error());
    }
    return list;
}

Result<std::vector<Keyflow>> convert_stored_keyflows(std::vector<keyflows::Keyflow> list) {
    auto value = write_keyflow_value(list);
    list.clear();
    if (!value) return std::unexpected(std::move(value).error());
    auto read = read_api_keyflows_from_value(*value);
    if (!read) return fail(std::string(kKeyflowDeserializeFailure) + read.error().message());
    return read;
}

}  // namespace orvane::keyflows::api
