#pragma once

// The program's one delivery state with what it works with: the desktop's windows and clipboard,
// the user's profile file, and stand-ins for the neighbours that have not landed yet (the Voice
// surface, the voice process, the shortcut registry's voice layers and the delivery backend).

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "delivery/confirmation.hpp"
#include "delivery/delivery_commands.hpp"
#include "delivery/delivery_state.hpp"
#include "delivery/lifecycle.hpp"
#include "delivery/recording_target_delivery.hpp"

namespace orvane::platform {
class AppLauncher;
class Clipboard;
class DesktopWindows;
}  // namespace orvane::platform

namespace orvane::desktop {
class DesktopPrimitives;
}

namespace orvane::delivery {

class DeliveryAssembly {
public:
    DeliveryAssembly();
    ~DeliveryAssembly();

    DeliveryState& state() { return *state_; }
    DeliveryConfirmation& confirmation() { return *confirmation_; }
    FloaterLifecycle& lifecycle() { return *lifecycle_; }
    DeliveryPageCommands page_commands(boost::asio::any_io_executor executor) {
        return DeliveryPageCommands{*state_, *lifecycle_, *confirmation_, std::move(executor)};
    }

private:
    std::shared_ptr<platform::DesktopWindows> windows_;
    std::shared_ptr<platform::AppLauncher> launcher_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::unique_ptr<desktop::DesktopPrimitives> primitives_;
    std::unique_ptr<DesktopFrontmostAppSource> frontmost_;
    std::unique_ptr<FocusProbe> focus_;
    std::unique_ptr<UserDeliveryProfiles> user_profiles_;
    InMemoryDeliverySurface surface_;
    InMemoryDeliveryVoiceProcess voice_process_;
    InMemoryVoiceResultLayers layers_;
    NoAgentDeliveryGenerations agent_generations_;
    RecordingDeliverySignals signals_;
    RecordingTargetDelivery target_;
    std::unique_ptr<DeliveryState> state_;
    std::unique_ptr<DeliveryConfirmation> confirmation_;
    std::unique_ptr<FloaterLifecycle> lifecycle_;
};

// Created on first use and kept for the life of the process.
DeliveryAssembly& process_delivery_assembly();

}  // namespace orvane::delivery
