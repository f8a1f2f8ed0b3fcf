#pragma once

#include <set>
#include <string>
#include <vector>

#include "shortcut/reconcile.hpp"

namespace orvane::shortcut {

// Records every call; accelerators in `taken` are held by another program, those in
// `stuck` cannot be unregistered.
class RecordingFacility final : public ShortcutFacility {
public:
    std::vector<std::string> calls;
    std::set<std::string_view> taken;
    std::set<std::string_view> stuck;
    std::set<std::string_view> held;

    Result<void> register_entry(const ShortcutRegistrationEntry& entry, const GlobalHotkey& hotkey) override {
        calls.push_back("register " + entry.accelerator + " " + entry.id);
        if (unavailable) return fail("global shortcuts are not available");
        if (taken.contains(hotkey.code)) return fail(taken_reason);
        held.insert(hotkey.code);
        return {};
    }
    Result<void> unregister(const GlobalHotkey& hotkey) override {
        calls.push_back("unregister " + std::string(hotkey.code));
        if (stuck.contains(hotkey.code)) return fail("refused");
        held.erase(hotkey.code);
        return {};
    }
    // Recorded key by key as single calls are, and the size of each call in `released_together`.
    std::vector<Result<void>> unregister_each(std::span<const GlobalHotkey> hotkeys) override {
        released_together.push_back(hotkeys.size());
        std::vector<Result<void>> outcomes;
        for (const GlobalHotkey& hotkey : hotkeys) outcomes.push_back(unregister(hotkey));
        return outcomes;
    }
    std::vector<std::size_t> released_together;
    bool is_registered(const GlobalHotkey& hotkey) override { return held.contains(hotkey.code); }
    Result<void> unregister_all() override {
        calls.push_back("unregister all");
        if (unregister_all_fails) return fail("display lost");
        held.clear();
        return {};
    }
    bool unregister_all_fails = false;
    // A facility that takes nothing (no display): every registration is refused with this reason.
    bool unavailable = false;
    bool available() const override { return !unavailable; }
    std::string taken_reason = "the key combination is taken by another program";
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

}  // namespace orvane::shortcut
