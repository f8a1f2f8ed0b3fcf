#pragma once

// "agentIntegrations.getQuotaOverview": how much of each coding agent's usage allowance is left,
// as the quota source answers it, in the overview's page form (every member written, absent
// optionals as null).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "agent_integration/quota_entries.hpp"
#include "base/error.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::agent_runtime {

namespace asio = boost::asio;

// The overview's entries, one per agent, probed again with `force_refresh`, else possibly cached.
class AgentQuotaOverviewSource {
public:
    virtual ~AgentQuotaOverviewSource() = default;
    virtual asio::awaitable<Result<std::vector<agent_integration::AgentQuotaProvider>>> quota_overview(
        bool force_refresh) = 0;
};

// {"providers":[...]}
std::string write_agent_quota_overview(const std::vector<agent_integration::AgentQuotaProvider>& providers);

// The "getQuotaOverview" entry of the "agentIntegrations" domain.
surfaces::ProcedureSpec agent_quota_overview_procedure(std::shared_ptr<AgentQuotaOverviewSource> source);
// The descriptions of its declared types.
surfaces::ProcedureTypesSpec agent_quota_overview_types();

}  // namespace orvane::agent_runtime
