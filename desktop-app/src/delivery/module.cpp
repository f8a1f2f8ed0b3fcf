/*
 * Passes the delivery objects it was built with to the page command registration; DeliveryNeeds
 * holds references, so state, lifecycle and confirmation must outlive the module.
 */
#include "delivery/module.hpp"

#include "delivery/delivery_commands.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::delivery {

DeliveryModule::DeliveryModule(DeliveryNeeds needs) : needs_(std::move(needs)) {}

void DeliveryModule::install(surfaces::Surfaces& surfaces) {
    install_delivery_page_commands(surfaces.page_commands,
                                   {needs_.state, needs_.lifecycle, needs_.confirmation, needs_.executor});
}

}  // namespace orvane::delivery
