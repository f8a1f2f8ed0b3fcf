#pragma once

// A delivery state over in-memory neighbours: a Voice surface, a voice process, the shortcut
// registry's layers, a clipboard and a frontmost application.

#include <nlohmann/json.hpp>

#include "delivery/delivery_state.hpp"
#include "delivery/neighbours.hpp"
#include "fakes.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "neighbours_doubles.hpp"

namespace orvane::delivery::testing {

struct StateFixture {
    InMemoryDeliverySurface surface;
    InMemoryDeliveryVoiceProcess voice_process;
    InMemoryVoiceResultLayers layers;
    NoAgentDeliveryGenerations agents;
    platform::fakes::FakeClipboard clipboard;
    FakeFrontmostAppSource frontmost;
    CountedUserActivity activity;
    FocusProbe focus{frontmost};
    DeliveryState state{DeliveryServices{surface, voice_process, layers, agents, clipboard, focus, activity, nullptr}};

    // A running turn: surface generation `surface`, voice process `process`, its lease held.
    DeliveryGate start_turn(std::uint64_t surface_generation, std::uint64_t process) {
        surface.show(surface_generation);
        voice_process.set_active(process);
        DeliveryGate gate{process, std::nullopt, surface_generation};
        ActiveTargetLease lease;
        lease.target = FocusedAppIdentity{"xterm", "XTerm", "/usr/bin/xterm", 77};
        lease.mode = TargetLeaseMode::FrontmostExcludingOrvane;
        return *state.hand_target_lease_to_voice_surface(std::move(lease), gate);
    }

    static StagedResult result(std::string text) {
        StagedResult r;
        r.original_text = text;
        r.text = std::move(text);
        r.source_window = "floater";
        r.locked_target = FocusedAppIdentity{"xterm", "XTerm", "/usr/bin/xterm", 77};
        r.allow_frontmost = true;
        return r;
    }

    std::optional<std::string> clipboard_text() {
        auto text = clipboard.text(platform::Selection::Clipboard);
        return text ? *text : std::nullopt;
    }

    // The payloads of the emitted events of one name.
    std::vector<nlohmann::json> events(std::string_view name) const {
        std::vector<nlohmann::json> out;
        for (const auto& e : surface.emitted())
            if (e.name == name) out.push_back(nlohmann::json::parse(e.payload_json));
        return out;
    }
};

}  // namespace orvane::delivery::testing
