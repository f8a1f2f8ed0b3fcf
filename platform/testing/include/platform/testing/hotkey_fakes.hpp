#pragma once

// A hotkey backend for tests: grabs are recorded, presses are made by the test.

#include <set>
#include <string>

#include "platform/global_hotkeys.hpp"

namespace orvane::platform::fakes {

class FakeGlobalHotkeys final : public GlobalHotkeys {
public:
    explicit FakeGlobalHotkeys(Handler handler = {}) : handler_(std::move(handler)) {}

    Result<void> grab(const Hotkey& hotkey) override {
        if (taken_by_others.contains(hotkey)) return fail("the key combination is taken");
        grabbed.insert(hotkey);
        return {};
    }
    void release(const Hotkey& hotkey) override { grabbed.erase(hotkey); }

    void set_handler(Handler handler) { handler_ = std::move(handler); }
    // What the desktop reports when the user presses (or releases) `hotkey`.
    void press(const Hotkey& hotkey, HotkeyState state = HotkeyState::Pressed) {
        if (grabbed.contains(hotkey) && handler_) handler_(hotkey, state);
    }

    std::set<Hotkey> grabbed;
    std::set<Hotkey> taken_by_others;  // combinations another program holds

private:
    Handler handler_;
};

}  // namespace orvane::platform::fakes
