#pragma once

// Delivery's module entry: the Voice floater's pending-result page commands over the program's one
// delivery state, its floater lifecycle and its confirmation.

#include <boost/asio/any_io_executor.hpp>

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::delivery {

class DeliveryState;
class FloaterLifecycle;
class DeliveryConfirmation;

struct DeliveryNeeds {
    DeliveryState& state;
    FloaterLifecycle& lifecycle;
    DeliveryConfirmation& confirmation;
    // Where a confirmation runs until the delivery ends.
    boost::asio::any_io_executor executor;
};

class DeliveryModule {
public:
    explicit DeliveryModule(DeliveryNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    DeliveryNeeds needs_;
};

}  // namespace orvane::delivery
