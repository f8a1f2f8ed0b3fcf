#pragma once

// The application events' sink on the shell's command bridge: each event is handed to the main
// thread, which delivers it to the listening pages.

#include "app_core/app_events.hpp"
#include "shell/command_bridge.hpp"

namespace orvane::commands {

using surfaces::Json;

class BridgeEventSink final : public AppEventSink {
public:
    explicit BridgeEventSink(shell::CommandBridge& bridge) : bridge_(bridge) {}
    Result<void> emit(std::string_view event, const Json& payload, std::optional<std::string_view> target) override {
        bridge_.emit_from_any_thread(std::string(event), payload,
                                     target ? std::optional<std::string>(*target) : std::nullopt);
        return {};
    }

private:
    shell::CommandBridge& bridge_;
};

}  // namespace orvane::commands
