#pragma once

// The page commands of the Voice floater's pending result.

#include <boost/asio/any_io_executor.hpp>

#include "delivery/confirmation.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/lifecycle.hpp"

namespace orvane::surfaces {
class PageCommandDispatcher;
}

namespace orvane::delivery {

// The floater's commands: "dismiss_voice_floater_lifecycle", "copy_pending_floater_result" and
// "cancel_pending_floater_result" answer at once; "confirm_pending_floater_result" answers when the
// delivery ends, from the async runtime.
struct DeliveryPageCommands {
    DeliveryState& state;
    FloaterLifecycle& lifecycle;
    DeliveryConfirmation& confirmation;
    boost::asio::any_io_executor executor;
};
void install_delivery_page_commands(surfaces::PageCommandDispatcher& dispatcher, DeliveryPageCommands commands);

}  // namespace orvane::delivery
