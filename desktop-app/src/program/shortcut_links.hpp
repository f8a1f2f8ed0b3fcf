#pragma once

// The two links of the shortcut road that point forward in the assembly. The gestures' voice
// process is made first (the voice core and delivery check turns against it) and tells the flows,
// made later, when it changes; the voice road's result layer and the flows' layer keys are made
// before the shortcut service that takes them, and work on its registry. Each link is bound once,
// right where the later object is made; until then (only while the program is assembled) work
// through it finds nothing and does nothing.

#include <memory>
#include <mutex>

#include "shortcut/service.hpp"
#include "shortcut_flows/flow_runner.hpp"

namespace orvane::app {

class ShortcutLinks {
public:
    void bind_flows(const std::shared_ptr<shortcut_flows::ShortcutFlowRunner>& flows) {
        std::lock_guard lock(mutex_);
        flows_ = flows;
    }
    void bind_service(const std::shared_ptr<shortcut::ShortcutService>& service) {
        std::lock_guard lock(mutex_);
        service_ = service;
    }
    std::shared_ptr<shortcut_flows::ShortcutFlowRunner> flows() const {
        std::lock_guard lock(mutex_);
        return flows_.lock();
    }
    std::shared_ptr<shortcut::ShortcutService> service() const {
        std::lock_guard lock(mutex_);
        return service_.lock();
    }
    // The voice shortcut's target as the service selects it; the default one without a service.
    shortcut::VoiceShortcutTarget voice_shortcut_target() const {
        auto held = service();
        return held ? held->targets().select_voice_shortcut_target() : shortcut::default_voice_shortcut_target();
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<shortcut_flows::ShortcutFlowRunner> flows_;
    std::weak_ptr<shortcut::ShortcutService> service_;
};

}  // namespace orvane::app
