#include "shortcut/service.hpp"

#include "base/log.hpp"

namespace orvane::shortcut {
namespace {

constexpr std::string_view kTarget = "shortcut::dispatch";

void log_gesture(const RecognizedGesture& gesture) {
    log::write(log::Level::info, kTarget,
               "[Shortcut] gesture " + std::string(gesture_name(gesture.gesture)) + " action_id=" + gesture.action.id);
}

void log_temporary_press(TemporaryShortcutKey key) {
    log::write(log::Level::info, kTarget, "[Shortcut] temporary key pressed key=" + std::string(key_name(key)));
}

}  // namespace

ShortcutService::ShortcutService(Options options)
    : options_(std::move(options)),
      gestures_(std::make_shared<GestureRuntime>([] { return std::chrono::steady_clock::now(); })),
      runtime_{registry_, facility_, *gestures_, process_, options_.actions},
      capture_(runtime_, capture_neighbours_, [] { return std::chrono::steady_clock::now(); }) {
    router_ = std::make_unique<ShortcutEventRouter>(
        gestures_, options_.on_gesture ? options_.on_gesture : ShortcutEventRouter::GestureSink(log_gesture),
        options_.on_temporary_press ? options_.on_temporary_press
                                    : ShortcutEventRouter::TemporarySink(log_temporary_press));
    facility_.set_event_handler([this](const ShortcutRegistrationEntry& entry, platform::HotkeyState state) {
        const bool pressed = state == platform::HotkeyState::Pressed;
        on_main_thread([entry, pressed](ShortcutService& self) {
            if (const auto* key = std::get_if<TemporaryShortcutKey>(&entry.source)) {
                self.router_->on_temporary_shortcut_key_event(*key, pressed);
                return;
            }
            self.router_->on_global_shortcut_event({entry.id, VoiceShortcutActivationMode::LongPress, entry}, pressed);
        });
    });
    auto backend = options_.make_backend([this](const platform::Hotkey& hotkey, platform::HotkeyState state) {
        facility_.on_backend_event(hotkey, state);
    });
    if (backend) {
        facility_.set_backend(std::move(*backend));
    } else {
        log::write(log::Level::warn, kTarget,
                   std::string(kGlobalShortcutsUnavailable) + ": " + backend.error().message());
    }
    retry_ = std::thread([this] { retry_loop(); });
}

ShortcutService::~ShortcutService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    retry_.join();
    facility_.set_event_handler(nullptr);
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->alive = false;
    }
    router_.reset();
    (void)facility_.unregister_all();
}

void ShortcutService::on_main_thread(std::function<void(ShortcutService&)> work) {
    // Work posted before the service went away finds it gone and does nothing.
    options_.main_thread->post([this, liveness = liveness_, work = std::move(work)] {
        std::lock_guard lock(liveness->mutex);
        if (liveness->alive) work(*this);
    });
}

void ShortcutService::post_reconcile(ReconcileOptions options) {
    on_main_thread([options](ShortcutService& self) { self.runtime_.reconcile(options); });
}

void ShortcutService::retry_loop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, options_.retry_interval, [&] { return stopping_; })) {
        on_main_thread([](ShortcutService& self) {
            if (!self.registry_.failed().empty()) self.runtime_.reconcile({.retry_failed = true});
            self.capture_.on_tick();
        });
    }
}

}  // namespace orvane::shortcut
