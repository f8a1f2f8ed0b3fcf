#pragma once

// The public operations: the procedures that outside callers may reach as plain JSON POST routes
// under "/api" besides "/rpc", and the only ones the OpenAPI document describes. One table holds
// them with their group, summary and description; a domain's procedure becomes public by its row,
// and its body lands through the router like any other (until then "/api" answers its 501).
//
// The reviewed input schemas and examples are a second table, one row per input field, so an
// operation's input is documented where its fields are listed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::surfaces {

struct PublicApiCatalogRow {
    std::string_view key;  // "domain.name"
    std::string_view group_id;
    std::string_view group_label;
    std::string_view summary;
    std::string_view description;
};

// The rows in their fixed order (the document lists the operations in this order).
std::span<const PublicApiCatalogRow> public_api_catalog();
// The row of `key`, compared byte for byte; none for an RPC-only procedure.
const PublicApiCatalogRow* find_public_api_row(std::string_view key);

// Where a public operation is served, relative to "/api".
struct PublicApiRoute {
    std::vector<std::string> tags;  // the row's group id, alone
    std::string path;               // "/" + domain + "/" + name
    std::string method;             // "POST"
    std::string summary;
    std::string description;
    friend bool operator==(const PublicApiRoute&, const PublicApiRoute&) = default;
};

// The route of a catalogue procedure. A key without a row means the routers and the table
// disagree: the program stops with "missing public API catalog entry for <key>".
PublicApiRoute public_api_route(std::string_view domain, std::string_view name);

// The group's place among the groups (none for an id the table does not know: such groups sort
// last, written as 255 where a number is needed).
std::optional<std::uint8_t> public_api_group_order(std::string_view group_id);
inline constexpr std::uint8_t kUnknownGroupOrder = 255;

// {"type":"object","properties":..,"required":..,"additionalProperties":false} with the example
// passed through.
std::pair<nlohmann::json, nlohmann::json> public_object_schema(nlohmann::json properties,
                                                               const std::vector<std::string>& required,
                                                               nlohmann::json example);

// The reviewed input schema and example of a public operation that takes input; none otherwise.
// They document the input only: the decoders accept what the input records accept (unknown
// members are skipped although the schema says additionalProperties false).
std::optional<std::pair<nlohmann::json, nlohmann::json>> public_api_operation_examples(std::string_view key);

}  // namespace orvane::surfaces
