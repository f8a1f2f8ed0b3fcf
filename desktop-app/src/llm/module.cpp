/*
 * Wires the chat models into the program's surfaces: install registers the page commands, then the
 * models procedures and their output types. It also keeps the handle of the running chat calls,
 * which cancel_chat_calls needs; before install there is no handle and cancelling does nothing.
 */
#include "llm/module.hpp"

#include "llm/llm_chat_command.hpp"
#include "llm/llm_commands.hpp"
#include "llm/llm_config.hpp"
#include "llm/models_domain.hpp"
#include "app_core/active_models.hpp"
#include "surfaces/declared_types.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::llm {

LlmModule::LlmModule(LlmNeeds needs) : needs_(std::move(needs)) {}

LlmModule::~LlmModule() = default;

void LlmModule::install(surfaces::Surfaces& surfaces) {
    LlmCommands(needs_.settings, needs_.secrets, needs_.config, needs_.events)
        .install_page_commands(surfaces.page_commands);
    chat_calls_ =
        install_chat_page_commands(surfaces.page_commands, needs_.pages, needs_.config, needs_.account, needs_.runtime);
    surfaces.local_api.provide("models", models_router(needs_.active_models, [] { return llm_provider_catalog(); }));
    auto active = [](json::SchemaRegistry& schemas) { return config::describe_active_models(schemas); };
    // The two names repeat those models_router gives its procedures, so a procedure renamed there
    // has to be renamed here too.
    surfaces.local_api.describe("models", {{"getActive", nullptr, surfaces::declared_type_described_by(active)},
                                           {"listLlmProviders", nullptr,
                                            surfaces::declared_list_of<quor::catalog::LlmProviderCatalogEntry>()}});
}

void LlmModule::cancel_chat_calls() {
    if (chat_calls_) cancel_all_llm_chat_calls(*chat_calls_);
}

}  // namespace orvane::llm
