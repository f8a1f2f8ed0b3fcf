/*
 * Builds the fixed table of local-API procedures and runs single calls against it. The router's
 * constructor makes one entry per catalogue row; describe attaches type descriptions and provide
 * swaps in working bodies, in either order. A caller looks an entry up by full name or public
 * route and hands it to call_procedure, which checks the input and awaits the body. Entries are
 * changed in place without a lock, so both assembly steps have to finish before other threads read
 * the table.
 */
#include "surfaces/procedures.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "base/json/tree_text.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::surfaces {

namespace {

// Input: whether the procedure takes one. Public: also served under "/api".
constexpr bool kInput = true;
// A procedure marked this way gets no_input_check from provide unless it brings a check of its
// own.
constexpr bool kNoInput = false;
// The constructor asks public_api_route for the route of each entry marked this way, which stops
// the program if kPublicApiCatalog lacks a row for it. Both tables name the same 21 operations, so
// a change to one needs the other.
constexpr bool kPublic = true;
constexpr bool kPrivate = false;

// Router entries point at these rows, which works because the array has static storage. The size
// has to follow the row count: one too small does not compile, and one too large leaves blank rows
// whose full name would be ".".
constexpr std::array<CatalogueEntry, 58> kProcedureCatalogue{{
    {"system", "info", kNoInput, kPrivate},
    {"appSettings", "getLocale", kNoInput, kPrivate},
    {"appSettings", "setLocale", kInput, kPrivate},
    {"appSettings", "getTheme", kNoInput, kPrivate},
    {"appSettings", "setTheme", kInput, kPrivate},
    {"appSettings", "getSidebarVisibility", kNoInput, kPrivate},
    {"appSettings", "setSidebarVisibility", kInput, kPrivate},
    {"appSettings", "getOnboardingCompleted", kNoInput, kPrivate},
    {"appSettings", "setOnboardingCompleted", kInput, kPrivate},
    {"appSettings", "getOnboardingStep", kNoInput, kPrivate},
    {"appSettings", "setOnboardingStep", kInput, kPrivate},
    {"appSettings", "resetOnboardingCompleted", kNoInput, kPrivate},
    {"appSettings", "getPreferredAudioInput", kNoInput, kPrivate},
    {"appSettings", "setPreferredAudioInput", kInput, kPrivate},
    {"keyflows", "list", kNoInput, kPrivate},
    {"keyflows", "create", kInput, kPrivate},
    {"keyflows", "update", kInput, kPrivate},
    {"keyflows", "delete", kInput, kPrivate},
    {"keyflows", "validate", kInput, kPrivate},
    {"models", "getActive", kNoInput, kPrivate},
    {"models", "listLlmProviders", kNoInput, kPrivate},
    {"activity", "recordVoiceSession", kInput, kPrivate},
    {"activity", "getDashboardSnapshot", kNoInput, kPrivate},
    {"agentIntegrations", "getConfig", kNoInput, kPublic},
    {"agentIntegrations", "setProviderEnabled", kInput, kPublic},
    {"agentIntegrations", "setSurfaceEnabled", kInput, kPublic},
    {"agentIntegrations", "setTerminalEnabled", kInput, kPublic},
    {"agentIntegrations", "detectClaudeCode", kInput, kPrivate},
    {"agentIntegrations", "detectCodex", kInput, kPrivate},
    {"agentIntegrations", "detectProvider", kInput, kPublic},
    {"agentIntegrations", "discoverSurfaces", kInput, kPublic},
    {"agentIntegrations", "getQuotaOverview", kInput, kPublic},
    {"agentSessions", "listActive", kNoInput, kPublic},
    {"agentSessions", "listRecent", kInput, kPublic},
    {"agentSessions", "listUnified", kInput, kPublic},
    {"agentSessions", "listObserved", kInput, kPublic},
    {"agentSessions", "getConversation", kInput, kPublic},
    {"localAgent", "listSessions", kNoInput, kPublic},
    {"localAgent", "createSession", kInput, kPublic},
    {"localAgent", "clearSession", kInput, kPublic},
    {"localAgent", "deleteSession", kInput, kPublic},
    {"localAgent", "listMessages", kInput, kPublic},
    {"localAgent", "sendMessage", kInput, kPublic},
    {"memoryProfile", "getProfile", kNoInput, kPublic},
    {"memoryProfile", "updateSettings", kInput, kPublic},
    {"memoryProfile", "clearProfile", kNoInput, kPublic},
    {"voiceInbox", "listItems", kNoInput, kPrivate},
    {"voiceInbox", "saveItem", kInput, kPrivate},
    {"voiceInbox", "archiveItem", kInput, kPrivate},
    {"voiceInbox", "prepareExport", kInput, kPrivate},
    {"voiceDictionary", "getConfig", kNoInput, kPrivate},
    {"voiceDictionary", "setConfig", kInput, kPrivate},
    {"voiceMemory", "listFeedbackEvents", kNoInput, kPrivate},
    {"polish", "getConfig", kNoInput, kPrivate},
    {"polish", "setConfig", kInput, kPrivate},
    {"polish", "getDefaultTemplates", kNoInput, kPrivate},
    {"pet", "getConfig", kNoInput, kPrivate},
    {"pet", "setConfig", kInput, kPrivate},
}};

// Kept by hand, in the order in which each domain first appears in the catalogue; a new domain has
// to be added to both arrays.
constexpr std::array<std::string_view, 14> kProcedureDomains{
    "system",        "appSettings", "keyflows",      "models",     "activity",        "agentIntegrations",
    "agentSessions", "localAgent",  "memoryProfile", "voiceInbox", "voiceDictionary", "voiceMemory",
    "polish",        "pet"};

// A broken invariant of the fixed table: the program cannot go on.
[[noreturn]] void stop_router_assembly(const std::string& message) {
    // Written to stderr because abort need not flush buffered streams, so text sent to stdout
    // could be lost.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

ProcedureBody not_available_yet(std::string full_name) {
    // The name is captured by value because the body outlives this function. The capture lives in
    // the closure, not in the coroutine's frame, so the closure must stay alive until the
    // coroutine has finished; call_procedure sees to that with its copy.
    return [full_name = std::move(full_name)](LocalApiContext, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
        co_return std::unexpected(rpc_error("NOT_IMPLEMENTED", full_name + " is not available yet"));
    };
}

std::expected<nlohmann::json, std::string> no_input_check(const nlohmann::json& input) {
    auto decoded = json::decode_procedure_input<json::NoInput>(input);
    if (!decoded) return std::unexpected(std::move(decoded.error().message));
    // Whatever spelling of "no input" the decoder accepted, the body receives a plain null.
    return nlohmann::json(nullptr);
}

}  // namespace

std::span<const CatalogueEntry> procedure_catalogue() { return kProcedureCatalogue; }
std::span<const std::string_view> procedure_domains() { return kProcedureDomains; }

// After this loop entries_ neither grows nor shrinks, so the pointers that find and find_public
// return stay valid while the router lives.
ProcedureRouter::ProcedureRouter() {
    entries_.reserve(kProcedureCatalogue.size());
    for (const CatalogueEntry& entry : kProcedureCatalogue) {
        std::string full_name = std::string(entry.domain) + "." + std::string(entry.name);
        auto body = not_available_yet(full_name);
        // The input check starts empty, so a procedure nobody has provided answers NOT_IMPLEMENTED
        // whatever input it is sent, rather than BAD_REQUEST.
        Entry made{full_name, &entry, std::move(body), nullptr, false};
        if (entry.public_operation) made.route = public_api_route(entry.domain, entry.name);
        // Looked up by full name for every entry, public or not; a slot without a declaration
        // stays null, and described_slot later refuses a builder for it.
        auto declared = procedure_type_declarations(full_name);
        made.input_type = std::move(declared.input);
        made.output_type = std::move(declared.output);
        entries_.push_back(std::move(made));
    }
}

namespace {

// The described holder for one slot, which must declare what the table declares there.
std::shared_ptr<const ProcedureTypeSchema> described_slot(const std::string& full_name, const char* slot,
                                                          const std::shared_ptr<const ProcedureTypeSchema>& declared,
                                                          const ProcedureTypeBuilder& builder) {
    // No builder means nothing to add: the declared holder stays, even if it is null.
    if (!builder) return declared;
    if (!declared) stop_router_assembly("no " + std::string(slot) + " type declared for \"" + full_name + "\"");
    std::shared_ptr<const ProcedureTypeSchema> made = builder();
    // The null test has to come first, since the other conditions dereference the pointer. Shape
    // and type name must both equal the declared ones, so a description cannot quietly change what
    // the declaration table promises.
    if (!made || made->shape() != declared->shape() || made->type_name() != declared->type_name() ||
        !made->described()) {
        stop_router_assembly("the " + std::string(slot) + " type of \"" + full_name + "\" is declared as \"" +
                             declared->type_name() + "\" but described as \"" + (made ? made->type_name() : "") + "\"");
    }
    return made;
}

}  // namespace

// Touches only the two type slots, never the body or the provided flag, which is why it may run
// before or after provide.
void ProcedureRouter::describe(std::string_view domain, std::vector<ProcedureTypesSpec> types) {
    for (const ProcedureTypesSpec& spec : types) {
        const std::string full_name = std::string(domain) + "." + spec.name;
        Entry* found = nullptr;
        for (Entry& entry : entries_) {
            if (entry.full_name == full_name) found = &entry;
        }
        if (!found) stop_router_assembly("procedure not in the catalogue: \"" + full_name + "\"");
        found->input_type = described_slot(full_name, "input", found->input_type, spec.input);
        found->output_type = described_slot(full_name, "output", found->output_type, spec.output);
    }
}

void ProcedureRouter::provide(std::string_view domain, std::vector<ProcedureSpec> procedures) {
    for (ProcedureSpec& spec : procedures) {
        const std::string full_name = std::string(domain) + "." + spec.name;
        Entry* found = nullptr;
        for (Entry& entry : entries_) {
            if (entry.full_name == full_name) found = &entry;
        }
        if (!found) stop_router_assembly("procedure not in the catalogue: \"" + full_name + "\"");
        // Catches a name repeated within one list as well as one repeated across two calls,
        // because the flag is set as each spec is taken.
        if (found->provided) stop_router_assembly("duplicate procedure key: \"" + full_name + "\"");
        found->body = std::move(spec.body);
        // The spec's own check wins. Without one, a procedure that takes input gets an empty check
        // and its body sees the raw input, while one that takes none gets no_input_check. So
        // "system.info", which passes nullptr and is marked kNoInput, still rejects input that
        // does not decode as NoInput.
        found->check_input = spec.check_input                ? std::move(spec.check_input)
                             : found->catalogue->takes_input ? ProcedureInputCheck{}
                                                             : ProcedureInputCheck{no_input_check};
        found->provided = true;
    }
}

// The match is exact and case-sensitive, and an unknown name gives null, which the caller has to
// test before using the entry.
const ProcedureRouter::Entry* ProcedureRouter::find(std::string_view full_name) const {
    for (const Entry& entry : entries_) {
        if (entry.full_name == full_name) return &entry;
    }
    return nullptr;
}

const ProcedureRouter::Entry* ProcedureRouter::find_public(std::string_view method, std::string_view path) const {
    for (const Entry& entry : entries_) {
        // RPC-only entries have no route, so that is tested before the comparison. The path comes
        // without the "/api" prefix: "POST" with "/localAgent/sendMessage" finds an entry,
        // "/api/localAgent/sendMessage" does not.
        if (entry.route && entry.route->method == method && entry.route->path == path) return &entry;
    }
    return nullptr;
}

// The entry is taken by reference and read once the coroutine runs, so the router has to outlive
// the start of the call.
asio::awaitable<ProcedureOutcome> call_procedure(const ProcedureRouter::Entry& entry, LocalApiContext context,
                                                 nlohmann::json input) {
    if (entry.check_input) {
        auto decoded = entry.check_input(input);
        if (!decoded) co_return std::unexpected(rpc_error("BAD_REQUEST", "Bad request: " + decoded.error()));
        // The body gets what the check returned, not what the caller sent; the two may differ, as
        // with no_input_check.
        input = std::move(*decoded);
    }
    // A copy held in this coroutine's frame keeps the body's captures alive across every
    // suspension of the awaited coroutine.
    auto body = entry.body;
    // Errors the body returns as values pass through with their own code. Only thrown standard
    // exceptions reach the handler, and their text is dropped in favour of the generic answer
    // below.
    try {
        co_return co_await body(std::move(context), std::move(input));
    } catch (const std::exception&) {
        // Any failure but the procedure's own.
    }
    co_return std::unexpected(rpc_error("INTERNAL_SERVER_ERROR", "Internal server error"));
}

// Turns a throw from the writer into an error value, so callers need no handler of their own.
ProcedureOutcome encode_procedure_output(const nlohmann::json& output) {
    try {
        return json::dump_tree(output);
    } catch (const std::exception&) {
        return std::unexpected(rpc_error("INTERNAL_SERVER_ERROR", "Response serialization failed"));
    }
}

namespace {

// What `system.info` answers, described once for both its text and its declared type.
struct LocalApiInfoForm {
    // local_api_info_json writes these seven members by hand under their camel-case names,
    // base_url as "baseUrl", in this same order. A field added, renamed or moved here has to be
    // changed there too, or the declared type and the answer drift apart.
    std::string name;
    std::string version;
    std::string base_url;
    std::string rpc_prefix;
    std::string openapi_prefix;
    std::string openapi_document_path;
    std::string local_agent_events_path;
};
BOOST_DESCRIBE_STRUCT(LocalApiInfoForm, (),
                      (name, version, base_url, rpc_prefix, openapi_prefix, openapi_document_path,
                       local_agent_events_path))
inline json::RecordSpec json_spec(const LocalApiInfoForm*) { return json::RecordSpec("LocalApiInfo").camel_case(); }

}  // namespace

// The null input builder leaves the input slot of "info" as declared, since that procedure takes
// none.
std::vector<ProcedureTypesSpec> system_types() { return {{"info", nullptr, declared_type<LocalApiInfoForm>()}}; }

std::string local_api_info_json(std::string_view base_url) {
    // Quotes and escapes one value. The object around the values is put together as text because
    // an nlohmann::json object sorts its keys, which would lose the member order.
    const auto text = [](std::string_view value) { return json::dump_tree_replacing_invalid(nlohmann::json(value)); };
    return "{\"name\":" + text(kLocalApiName) + ",\"version\":" + text(kLocalApiVersion) +
           ",\"baseUrl\":" + text(base_url) + ",\"rpcPrefix\":" + text(kRpcPrefix) +
           ",\"openapiPrefix\":" + text(kOpenApiPrefix) + ",\"openapiDocumentPath\":" + text(kOpenApiDocumentPath) +
           ",\"localAgentEventsPath\":" + text(kLocalAgentEventsPath) + "}";
}

std::vector<ProcedureSpec> system_procedures() {
    std::vector<ProcedureSpec> procedures;
    procedures.push_back({"info",
                          [](LocalApiContext context, nlohmann::json) -> asio::awaitable<ProcedureOutcome> {
                              // The answer depends on the server's address alone: each worker
                              // thread writes it once per address rather than once per call.
                              thread_local std::string info_base_url;
                              // There is no co_await between the test and the co_return, so one
                              // run stays on one thread and uses the same pair of variables
                              // throughout; that also makes a lock unnecessary.
                              thread_local std::string info_text;
                              // The text starts empty, so the first call on each thread builds it
                              // whatever the address is.
                              if (info_text.empty() || info_base_url != context.base_url) {
                                  info_text = local_api_info_json(context.base_url);
                                  info_base_url = context.base_url;
                              }
                              // Copied into the outcome, not moved, because a thread_local
                              // variable is not moved from implicitly; the cached text stays for
                              // the next call.
                              co_return info_text;
                          },
                          nullptr});
    return procedures;
}

}  // namespace orvane::surfaces
