/*
 * Answers the quota overview request: the input is checked and decoded, the source is awaited with
 * the caller's force flag, and the entries are written as JSON text under one "providers" member.
 * The procedure and its type description are built by separate functions, yet both use the name
 * "getQuotaOverview" and the same input form, and the described result is the form the writer
 * fills, so a change to a form must suit both.
 */
#include "agent_runtime/agent_quota_domain.hpp"

#include "surfaces/procedure_forms.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::agent_runtime {

using surfaces::input_decoded_as;
using surfaces::internal_failure;
using surfaces::read_checked_input;

// The overview's answer: the quota entries in their own form.
struct QuotaOverviewForm {
    std::vector<agent_integration::AgentQuotaProvider> providers;
};
BOOST_DESCRIBE_STRUCT(QuotaOverviewForm, (), (providers))
inline json::RecordSpec json_spec(const QuotaOverviewForm*) {
    return json::RecordSpec("AgentQuotaOverview").camel_case();
}
struct GetQuotaOverviewInput {
    bool force_refresh = false;
};
BOOST_DESCRIBE_STRUCT(GetQuotaOverviewInput, (), (force_refresh))
inline json::RecordSpec json_spec(const GetQuotaOverviewInput*) {
    // Input without this member decodes to the default above, false, so a plain request does not
    // force a probe.
    return json::RecordSpec("GetQuotaOverviewInput").camel_case().field("force_refresh", {.defaulted = true});
}

std::string write_agent_quota_overview(const std::vector<agent_integration::AgentQuotaProvider>& providers) {
    return json::to_text(QuotaOverviewForm{providers});
}

surfaces::ProcedureSpec agent_quota_overview_procedure(std::shared_ptr<AgentQuotaOverviewSource> source) {
    // The handler's capture holds a share of the source, which keeps it alive for as long as the
    // procedure itself.
    return {"getQuotaOverview",
            [source](surfaces::LocalApiContext, nlohmann::json input) -> asio::awaitable<surfaces::ProcedureOutcome> {
                auto request = read_checked_input<GetQuotaOverviewInput>(input);
                auto entries = co_await source->quota_overview(request.force_refresh);
                // A failing source ends the call as an internal failure carrying its error, so the
                // page can tell it from an empty list.
                if (!entries) co_return std::unexpected(internal_failure(entries.error()));
                co_return write_agent_quota_overview(*entries);
            },
            input_decoded_as<GetQuotaOverviewInput>()};
}

surfaces::ProcedureTypesSpec agent_quota_overview_types() {
    return {"getQuotaOverview", surfaces::declared_type<GetQuotaOverviewInput>(),
            surfaces::declared_type<QuotaOverviewForm>()};
}

}  // namespace orvane::agent_runtime
