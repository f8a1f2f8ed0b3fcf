#include "local_api/openapi.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "surfaces/procedures.hpp"
#include "surfaces/declared_types.hpp"
#include "surfaces/public_api.hpp"

namespace orvane::local_api {

using surfaces::kLocalApiName;
using surfaces::kLocalApiVersion;
using surfaces::kOpenApiPrefix;
using surfaces::kRpcPrefix;
using surfaces::kUnknownGroupOrder;
using surfaces::ProcedureRouter;
using surfaces::public_api_catalog;
using surfaces::public_api_group_order;
using surfaces::public_api_operation_examples;
using surfaces::PublicApiCatalogRow;

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::uint8_t group_order_or_last(std::string_view group_id) {
    return public_api_group_order(group_id).value_or(kUnknownGroupOrder);
}

nlohmann::json json_response(std::string_view description, nlohmann::json schema) {
    nlohmann::json response = nlohmann::json::object();
    response["content"]["application/json"]["schema"] = std::move(schema);
    response["description"] = description;
    return response;
}

// The declarations refer into their own "$defs"; the document keeps the definitions under its
// components.
void point_references_at_components(nlohmann::json& schema) {
    if (schema.is_object()) {
        for (auto& [key, value] : schema.items()) {
            if (key == "$ref" && value.is_string()) {
                const std::string ref = value.get<std::string>();
                const std::string_view prefix = surfaces::kDeclaredTypeRefPrefix;
                if (ref.starts_with(prefix)) value = "#/components/schemas/" + ref.substr(prefix.size());
            } else {
                point_references_at_components(value);
            }
        }
    } else if (schema.is_array()) {
        for (auto& value : schema) point_references_at_components(value);
    }
}

// The schema of a declared type for the document, its definitions added to `components`; {} for
// a type its owner has not described. Two owners describing one name differently is an error.
std::expected<nlohmann::json, std::string> declared_schema(const surfaces::ProcedureTypeSchema* holder,
                                                           nlohmann::json& components) {
    if (!holder || !holder->described()) return nlohmann::json::object();
    for (const auto& [name, definition] : holder->definitions().items()) {
        nlohmann::json pointed = definition;
        point_references_at_components(pointed);
        auto it = components.find(name);
        if (it == components.end()) {
            components[name] = std::move(pointed);
        } else if (*it != pointed) {
            return std::unexpected("OpenAPI schema described twice differently: " + name);
        }
    }
    nlohmann::json schema = holder->description();
    point_references_at_components(schema);
    return schema;
}

}  // namespace

std::expected<nlohmann::json, std::string> build_openapi_document(const ProcedureRouter& router,
                                                                  std::string_view base_url) {
    nlohmann::json paths = nlohmann::json::object();
    nlohmann::json components = nlohmann::json::object();
    std::map<std::string, std::string> groups;
    for (const PublicApiCatalogRow& row : public_api_catalog()) {
        const std::string key(row.key);
        const ProcedureRouter::Entry* entry = router.find(key);
        if (!entry) return std::unexpected("public API operation missing from router: " + key);
        if (!entry->route || entry->route->method.empty())
            return std::unexpected("public API operation missing HTTP method: " + key);
        if (entry->route->path.empty()) return std::unexpected("public API operation missing HTTP path: " + key);
        groups[std::string(row.group_id)] = std::string(row.group_label);

        nlohmann::json operation = nlohmann::json::object();
        operation["operationId"] = key;
        operation["tags"] = nlohmann::json::array({std::string(row.group_id)});
        operation["summary"] = row.summary;
        operation["description"] = row.description;
        operation["x-orvane-group-name"] = row.group_label;
        operation["x-orvane-group-order"] = group_order_or_last(row.group_id);
        operation["x-orvane-has-input"] = entry->input_type != nullptr;
        operation["x-orvane-has-output"] = entry->output_type != nullptr;
        if (auto reviewed = public_api_operation_examples(key)) {
            nlohmann::json body = nlohmann::json::object();
            body["content"]["application/json"]["example"] = std::move(reviewed->second);
            body["content"]["application/json"]["schema"] = std::move(reviewed->first);
            body["required"] = true;
            operation["requestBody"] = std::move(body);
        }
        auto output = declared_schema(entry->output_type.get(), components);
        if (!output) return std::unexpected(output.error());
        operation["responses"]["200"] = json_response("Successful response", std::move(*output));
        operation["responses"]["default"] =
            json_response("Error response (the RPC error record)", nlohmann::json::object());

        nlohmann::json& item = paths[entry->route->path];
        if (item.is_null()) item = nlohmann::json::object();
        if (!item.is_object()) return std::unexpected("OpenAPI path item must be an object");
        item[lower_ascii(entry->route->method)] = std::move(operation);
    }

    // By id first, then stably by group order: equal orders keep the id order, unknown ids last.
    std::vector<std::pair<std::string, std::string>> ordered(groups.begin(), groups.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return group_order_or_last(a.first) < group_order_or_last(b.first);
    });
    nlohmann::json tags = nlohmann::json::array();
    for (const auto& [id, label] : ordered) {
        nlohmann::json tag = nlohmann::json::object();
        tag["name"] = id;
        tag["x-displayName"] = label;
        tag["x-orvane-group-order"] = group_order_or_last(id);
        tags.push_back(std::move(tag));
    }

    std::string server(base_url);
    while (!server.empty() && server.back() == '/') server.pop_back();
    server += kOpenApiPrefix;

    nlohmann::json document = nlohmann::json::object();
    document["openapi"] = kOpenApiVersion;
    document["info"]["title"] = kLocalApiName;
    document["info"]["version"] = kLocalApiVersion;
    document["info"]["description"] =
        "Reviewed Orvane loopback operations. The HTTP routes below /api and the RPC transport run the same "
        "procedure handlers.";
    document["servers"] = nlohmann::json::array({nlohmann::json::object({{"url", server}})});
    document["tags"] = std::move(tags);
    document["paths"] = std::move(paths);
    if (!components.empty()) document["components"]["schemas"] = std::move(components);
    document["x-orvane-rpc-prefix"] = kRpcPrefix;
    document["x-orvane-schema-fidelity"] = kOpenApiSchemaFidelity;
    return document;
}

}  // namespace orvane::local_api
