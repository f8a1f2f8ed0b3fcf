#include "program/app_domains_setup.hpp"

#include <nlohmann/json.hpp>

#include "app_core/app_events.hpp"
#include "app_domains/pet_domain.hpp"
#include "config/config.hpp"
#include "surfaces/procedures.hpp"
#include "platform/main_thread.hpp"
#include "program/pet_setup.hpp"
#include "surfaces/procedure_forms.hpp"

namespace orvane::app {

void install_app_domains(surfaces::ProcedureRouter& router, Runtime& runtime, AppDomainNeighbours neighbours) {
    router.provide("pet",
                   app_domains::pet_procedures(
                       runtime, {.companion = neighbours.pet->companion,
                                 .post_main = [main_thread = neighbours.main_thread](std::function<void()> task) {
                                     main_thread->post(std::move(task));
                                 }}));
}

}  // namespace orvane::app
