#include "delivery/assembly.hpp"

#include "lib/app_identity.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/directories.hpp"

namespace orvane::delivery {

DeliveryAssembly::DeliveryAssembly()
    : windows_(platform::shared_desktop_windows()),
      launcher_(platform::shared_app_launcher()),
      clipboard_(platform::shared_clipboard()),
      primitives_(std::make_unique<desktop::DesktopPrimitives>(*windows_, *launcher_)),
      frontmost_(std::make_unique<DesktopFrontmostAppSource>(*primitives_)),
      focus_(std::make_unique<FocusProbe>(*frontmost_)),
      user_profiles_(std::make_unique<UserDeliveryProfiles>(
          *platform::make_app_directories(std::string(app::kAppIdentifier)))) {
    state_ = std::make_unique<DeliveryState>(DeliveryServices{surface_, voice_process_, layers_, agent_generations_,
                                                              *clipboard_, *focus_, user_profiles_.get()});
    // Until the agent conversation delivery lands there is no agent outcome to settle.
    confirmation_ = std::make_unique<DeliveryConfirmation>(
        *state_, target_, signals_, [](const DeliveryOperationOutcome&) { return DeliveryOperationOutcome::discarded(); });
    lifecycle_ = std::make_unique<FloaterLifecycle>(
        *state_, signals_, [](std::uint64_t, CompanionSurfaceDismissReason) { return Result<bool>(false); });
}

DeliveryAssembly::~DeliveryAssembly() = default;

DeliveryAssembly& process_delivery_assembly() {
    static DeliveryAssembly* const assembly = new DeliveryAssembly();  // never destroyed: threads may outlive main
    return *assembly;
}

}  // namespace orvane::delivery
