#pragma once

// The local API's models domain: the active speech models (models.getActive) and the chat-model
// providers the pages may offer (models.listLlmProviders). Both answer transfer records made by
// writing the internal record out as a value tree and reading it back.

#include <functional>
#include <memory>
#include <vector>

#include "surfaces/procedure_forms.hpp"
#include "quor_provider_catalog/llm_provider_catalog.hpp"

namespace orvane::config {
class ActiveModelsState;
}

namespace orvane::llm {

using surfaces::ProcedureSpec;

// The catalogue's chat providers with the cloud's chat address resolved (the program passes the
// chat client's one resolver; tests pass their own).
using LlmCatalogSource = std::function<std::vector<quor::catalog::LlmProviderCatalogEntry>()>;

std::vector<ProcedureSpec> models_router(std::shared_ptr<config::ActiveModelsState> active, LlmCatalogSource catalog);

}  // namespace orvane::llm
