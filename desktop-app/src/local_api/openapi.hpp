#pragma once

// The OpenAPI 3.1 document of the public operations, built once per server start from the public
// catalogue, the router (each operation's route and declared types) and the bound base address.
// Requests show the reviewed schemas of the public operations; a successful answer shows the
// schema its owner declared for it, with every named type it reaches under components ({} while
// the owner has described nothing). Every object in it lists its members in ascending byte order.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::surfaces {
class ProcedureRouter;
}

namespace orvane::local_api {

using surfaces::ProcedureRouter;

inline constexpr std::string_view kOpenApiVersion = "3.1.0";
inline constexpr std::string_view kOpenApiSchemaFidelity = "reviewed-public-inputs";

// The document, or the text of a disagreement between the catalogue and the router ("public API
// operation missing from router: <key>", "... missing HTTP method: <key>", "... missing HTTP path:
// <key>", "OpenAPI path item must be an object", "OpenAPI schema described twice differently:
// <name>"), which keeps the service from coming up.
std::expected<nlohmann::json, std::string> build_openapi_document(const ProcedureRouter& router,
                                                                  std::string_view base_url);

}  // namespace orvane::local_api
