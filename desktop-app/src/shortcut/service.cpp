#include "shortcut/service.hpp"

#include "base/log.hpp"
#include <cstdio>
#include <cstdlib>

namespace orvane::shortcut {
namespace {

constexpr std::string_view kServiceLog = "shortcut::dispatch";

// The neighbours are the program's to give (tests give doubles); a missing one is an assembly fault.
ShortcutService::Options checked(ShortcutService::Options options) {
    if (!options.keys || !options.flows || !options.pending || !options.surface || !options.agent_delivery ||
        !options.capture_neighbours) {
        std::fprintf(stderr, "shortcut service: a required neighbour is missing\n");
        std::abort();
    }
    return options;
}

}  // namespace

ShortcutService::ShortcutService(Options options)
    : options_(checked(std::move(options))),
      keys_(*options_.keys),
      capture_neighbours_(options_.capture_neighbours),
      capture_(keys_.runtime(), *capture_neighbours_, [] { return std::chrono::steady_clock::now(); }) {
    routing_ = ShortcutRouting::create({
        .gestures = keys_.gestures(),
        .flows = options_.flows,
        .pending = options_.pending,
        .surface = options_.surface,
        .process = keys_.shared_voice_process(),
        .agent_delivery = options_.agent_delivery,
        .executor = options_.executor,
        .spawn = nullptr,
        .time = steady_hold_watch_time(),
        // Read on the main thread, where the temporary presses are handled.
        .read_pet_escape_registration = [this] { return keys_.registry().pet_escape_owner(); },
        .emit_app_event = options_.emit_app_event,
    });
    auto& facility = keys_.facility();
    facility.set_device_key_code(options_.device_key_code);
    facility.set_event_handler([this](const ShortcutRegistrationEntry& entry, platform::HotkeyState state) {
        const bool pressed = state == platform::HotkeyState::Pressed;
        on_main_thread([entry, pressed](ShortcutService& self) { self.on_facility_event(entry, pressed); });
    });
    // The backend lives in the facility, which outlives it: its events reach the facility only.
    auto backend = options_.make_backend([&facility](const platform::Hotkey& hotkey, platform::HotkeyState state) {
        facility.on_backend_event(hotkey, state);
    });
    if (backend) {
        facility.set_backend(std::move(*backend));
    } else {
        log::write(options_.without_display ? log::Level::debug : log::Level::warn, kServiceLog,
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
    keys_.facility().set_event_handler(nullptr);
    {
        std::lock_guard lock(liveness_->mutex);
        liveness_->alive = false;
    }
    (void)keys_.facility().unregister_all();
    release_held_keys();
}

void ShortcutService::release_held_keys() {
    if (!options_.system_input || !options_.system_input->held) return;
    if (auto keys = options_.system_input->held->take_all(); !keys.empty()) {
        (void)shortcut::release_held_keys(*options_.system_input, std::move(keys), false);
    }
}

void ShortcutService::on_facility_event(const ShortcutRegistrationEntry& entry, bool pressed) {
    if (const auto* key = std::get_if<TemporaryShortcutKey>(&entry.source)) {
        // The Enter that confirms a result is still down while the result is pasted, and a held
        // grabbed key keeps the whole keyboard to itself on X11: the paste keys would come back
        // here instead of reaching the window in front.
        if (pressed && *key == TemporaryShortcutKey::Confirm) keys_.facility().let_go_of_keyboard();
        if (pressed) routing_->handle_temporary_shortcut_press(*key);
        return;
    }
    if (entry.action) {
        routing_->on_global_shortcut_event(*entry.action, pressed);
        return;
    }
    // An entry planned without its action (only plan-level callers make those) routes by id.
    routing_->on_global_shortcut_event(ShortcutAction{.id = entry.id, .shortcut = entry.accelerator}, pressed);
}

void ShortcutService::on_main_thread(std::function<void(ShortcutService&)> work) {
    // Work posted before the service went away finds it gone and does nothing.
    options_.keys->main_thread()->post([this, liveness = liveness_, work = std::move(work)] {
        std::lock_guard lock(liveness->mutex);
        if (liveness->alive) work(*this);
    });
}

void ShortcutService::post_reconcile(ReconcileOptions options) {
    on_main_thread([options](ShortcutService& self) { self.runtime().reconcile(options); });
}

void ShortcutService::post_window_forgotten(std::string window) {
    on_main_thread([window = std::move(window)](ShortcutService& self) {
        self.capture_.on_window_forgotten(window);
        self.targets().forget_window(window);
    });
}

void ShortcutService::retry_loop() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, options_.retry_interval, [&] { return stopping_; })) {
        on_main_thread([](ShortcutService& self) {
            if (!self.registry().failed().empty()) self.runtime().reconcile({.retry_failed = true});
            self.capture_.on_tick();
        });
        if (options_.system_input && options_.system_input->held) {
            if (auto keys = options_.system_input->held->take_expired(); !keys.empty()) {
                lock.unlock();
                (void)shortcut::release_held_keys(*options_.system_input, std::move(keys), true);
                lock.lock();
            }
        }
    }
}

}  // namespace orvane::shortcut
