#pragma once

// The procedure router of the local API: the 58 procedures of the 14 domains, keyed by full name
// ("domain.name"), in the catalogue's order. Every entry starts as "not available yet" (501); the
// module that owns a domain replaces its entries with one call:
//
//     procedures.provide("voiceInbox", voice_inbox_procedures(store));
//
// A name outside the catalogue, or one provided twice, stops the program: the table is fixed.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "surfaces/public_api.hpp"
#include "surfaces/rpc_error.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::surfaces {

namespace asio = boost::asio;

// What every call receives: the service's base address. Copied per call, never changed.
struct LocalApiContext {
    std::string base_url;
    // Completes when the caller of this request hangs up; empty when the request has no caller to
    // watch. Only a procedure whose work is of use to nobody once its caller goes races against it.
    std::function<asio::awaitable<void>()> caller_gone;
};

// A procedure's answer as compact JSON text (its members in the order the output form fixes), or
// its error.
using ProcedureOutcome = std::expected<std::string, RpcError>;

// A value tree written as the answer; one that cannot be written (invalid UTF-8) gives
// "INTERNAL_SERVER_ERROR" (500) "Response serialization failed".
ProcedureOutcome encode_procedure_output(const nlohmann::json& output);

// The body of one procedure. `input` is what the procedure's decoding step gave.
using ProcedureBody = std::function<asio::awaitable<ProcedureOutcome>(LocalApiContext context, nlohmann::json input)>;
// The decoding step: the input in the form the body reads, or the rejection's text ("missing
// field `theme`").
using ProcedureInputCheck = std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json& input)>;

struct ProcedureSpec {
    std::string name;  // within its domain
    ProcedureBody body;
    // Empty: the body decodes its own input.
    ProcedureInputCheck check_input;
};

struct CatalogueEntry {
    std::string_view domain;
    std::string_view name;
    bool takes_input;
    bool public_operation;
};

// The 58 procedures, in registration order.
std::span<const CatalogueEntry> procedure_catalogue();
// The 14 domains, in order.
std::span<const std::string_view> procedure_domains();

// The description of one procedure's declared types, by the module that owns them: a builder for
// each slot the declaration table fills (an empty builder leaves that slot knowing only its name).
struct ProcedureTypesSpec {
    std::string name;  // within its domain
    ProcedureTypeBuilder input;
    ProcedureTypeBuilder output;
};

class ProcedureRouter {
public:
    // Every catalogue entry, answering "NOT_IMPLEMENTED" (501) "<full name> is not available yet".
    ProcedureRouter();

    // Replaces the entries of `domain` named in `procedures`.
    void provide(std::string_view domain, std::vector<ProcedureSpec> procedures);
    // Gives the declared types of `domain`'s procedures their descriptions, whoever provides the
    // bodies (or none yet). A builder for a slot the table leaves empty, or one describing another
    // type than the table names, stops the program.
    void describe(std::string_view domain, std::vector<ProcedureTypesSpec> types);

    struct Entry {
        std::string full_name;
        const CatalogueEntry* catalogue = nullptr;
        ProcedureBody body;
        ProcedureInputCheck check_input;
        bool provided = false;
        // The public operations' route below "/api"; none for the RPC-only ones.
        std::optional<PublicApiRoute> route;
        // This procedure's own declaration holders (none in a slot it declares nothing for).
        std::shared_ptr<const ProcedureTypeSchema> input_type;
        std::shared_ptr<const ProcedureTypeSchema> output_type;
    };

    const Entry* find(std::string_view full_name) const;
    // The public operation served at `path` below "/api" ("/domain/name") for `method`.
    const Entry* find_public(std::string_view method, std::string_view path) const;
    std::span<const Entry> entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// One call after the transport found the entry: the decoding step ("BAD_REQUEST" 400 "Bad
// request: " + text, the body does not run), then the body with what it gave.
asio::awaitable<ProcedureOutcome> call_procedure(const ProcedureRouter::Entry& entry, LocalApiContext context,
                                                 nlohmann::json input);

// `LocalApiInfo`: the description `system.info` answers, in its member order.
std::string local_api_info_json(std::string_view base_url);
inline constexpr std::string_view kLocalApiName = "Orvane Local API";
inline constexpr std::string_view kLocalApiVersion = "0.1.0";
inline constexpr std::string_view kRpcPrefix = "/rpc";
inline constexpr std::string_view kOpenApiPrefix = "/api";
inline constexpr std::string_view kOpenApiDocumentPath = "/openapi.json";
inline constexpr std::string_view kLocalAgentEventsPath = "/events/local-agent";

// The `system` domain.
std::vector<ProcedureSpec> system_procedures();
// The descriptions of its declared types.
std::vector<ProcedureTypesSpec> system_types();

}  // namespace orvane::surfaces
