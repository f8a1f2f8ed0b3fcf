#include "agent_runtime/agent_quota_domain.hpp"

#include "surfaces/procedure_forms.hpp"
#include "surfaces/declared_types.hpp"

namespace orvane::agent_runtime {

using surfaces::input_decoded_as;
using surfaces::internal_failure;
using surfaces::read_checked_input;

// The page form of the overview: the quota module's records copied into these, which write every
// member (that module's own form leaves absent ones out).
enum class QuotaStatusForm : std::uint8_t { disabled, ready, empty, unavailable };
BOOST_DESCRIBE_ENUM(QuotaStatusForm, disabled, ready, empty, unavailable)
inline json::EnumSpec json_spec(const QuotaStatusForm*) { return json::EnumSpec("AgentQuotaStatus"); }
enum class QuotaReasonForm : std::uint8_t { not_installed, snapshot_missing, unsupported_authentication, probe_failed };
BOOST_DESCRIBE_ENUM(QuotaReasonForm, not_installed, snapshot_missing, unsupported_authentication, probe_failed)
inline json::EnumSpec json_spec(const QuotaReasonForm*) { return json::EnumSpec("AgentQuotaUnavailableReason"); }

struct QuotaIdentityForm {
    std::optional<std::string> email, plan, organization;
};
BOOST_DESCRIBE_STRUCT(QuotaIdentityForm, (), (email, plan, organization))
inline json::RecordSpec json_spec(const QuotaIdentityForm*) {
    return json::RecordSpec("AgentQuotaIdentity").camel_case();
}
struct QuotaCreditsForm {
    std::optional<double> remaining;
    std::optional<std::string> balance;
    bool has_credits = false;
    bool unlimited = false;
    std::optional<std::uint32_t> rate_limit_resets_available;
};
BOOST_DESCRIBE_STRUCT(QuotaCreditsForm, (), (remaining, balance, has_credits, unlimited, rate_limit_resets_available))
inline json::RecordSpec json_spec(const QuotaCreditsForm*) {
    return json::RecordSpec("AgentQuotaCredits").camel_case();
}
struct QuotaWindowForm {
    std::string id, title, kind;
    std::optional<double> used_percent, remaining_percent;
    std::optional<std::uint32_t> window_minutes;
    std::optional<std::int64_t> resets_at_unix_seconds;
    std::optional<std::string> model;
    bool usage_known = false;
};
BOOST_DESCRIBE_STRUCT(QuotaWindowForm, (),
                      (id, title, kind, used_percent, remaining_percent, window_minutes, resets_at_unix_seconds, model,
                       usage_known))
inline json::RecordSpec json_spec(const QuotaWindowForm*) { return json::RecordSpec("AgentQuotaWindow").camel_case(); }
struct QuotaProviderForm {
    std::string provider, display_name;
    bool enabled = false;
    QuotaStatusForm status = QuotaStatusForm::unavailable;
    std::optional<QuotaReasonForm> unavailable_reason;
    std::optional<std::string> message, source;
    std::optional<std::int64_t> updated_at_unix_seconds;
    std::optional<QuotaIdentityForm> identity;
    std::optional<QuotaCreditsForm> credits;
    std::vector<QuotaWindowForm> windows;
};
BOOST_DESCRIBE_STRUCT(QuotaProviderForm, (),
                      (provider, display_name, enabled, status, unavailable_reason, message, source,
                       updated_at_unix_seconds, identity, credits, windows))
inline json::RecordSpec json_spec(const QuotaProviderForm*) {
    return json::RecordSpec("AgentQuotaProvider").camel_case();
}
struct QuotaOverviewForm {
    std::vector<QuotaProviderForm> providers;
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
    return json::RecordSpec("GetQuotaOverviewInput").camel_case().field("force_refresh", {.defaulted = true});
}

namespace {

QuotaProviderForm quota_provider_form(const agent_integration::AgentQuotaProvider& entry) {
    QuotaProviderForm form;
    form.provider = entry.provider;
    form.display_name = entry.display_name;
    form.enabled = entry.enabled;
    form.status = static_cast<QuotaStatusForm>(entry.status);
    if (entry.unavailable_reason) form.unavailable_reason = static_cast<QuotaReasonForm>(*entry.unavailable_reason);
    form.message = entry.message;
    form.source = entry.source;
    form.updated_at_unix_seconds = entry.updated_at_unix_seconds;
    if (entry.identity)
        form.identity = QuotaIdentityForm{entry.identity->email, entry.identity->plan, entry.identity->organization};
    if (entry.credits)
        form.credits = QuotaCreditsForm{entry.credits->remaining, entry.credits->balance, entry.credits->has_credits,
                                        entry.credits->unlimited, entry.credits->rate_limit_resets_available};
    for (const auto& w : entry.windows)
        form.windows.push_back({w.id, w.title, w.kind, w.used_percent, w.remaining_percent, w.window_minutes,
                                w.resets_at_unix_seconds, w.model, w.usage_known});
    return form;
}

}  // namespace

std::string write_agent_quota_overview(const std::vector<agent_integration::AgentQuotaProvider>& providers) {
    QuotaOverviewForm overview;
    for (const auto& entry : providers) overview.providers.push_back(quota_provider_form(entry));
    return json::to_text(overview);
}

surfaces::ProcedureSpec agent_quota_overview_procedure(std::shared_ptr<AgentQuotaOverviewSource> source) {
    return {"getQuotaOverview",
            [source](surfaces::LocalApiContext, nlohmann::json input) -> asio::awaitable<surfaces::ProcedureOutcome> {
                auto request = read_checked_input<GetQuotaOverviewInput>(input);
                auto entries = co_await source->quota_overview(request.force_refresh);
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
