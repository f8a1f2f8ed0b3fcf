/*
 * Keeps a weak reference to the first shortcut service installed and hands it out under a lock
 * while that service lives.
 */
#include "shortcut/app_handle.hpp"

namespace orvane::shortcut {

bool ShortcutAppHandleSlot::install(const std::shared_ptr<ShortcutService>& service) {
    std::lock_guard lock(mutex_);
    // A slot whose service has died still counts as filled, because the optional keeps its expired
    // pointer; a null service never fills it.
    if (handle_ || !service) return false;
    handle_ = service;
    return true;
}

bool ShortcutAppHandleSlot::installed() const {
    std::lock_guard lock(mutex_);
    return handle_.has_value();
}

std::shared_ptr<ShortcutService> ShortcutAppHandleSlot::get() const {
    std::lock_guard lock(mutex_);
    return handle_ ? handle_->lock() : nullptr;
}

ShortcutAppHandleSlot& shortcut_app_handle_slot() {
    static ShortcutAppHandleSlot slot;
    return slot;
}

void install_shortcut_app_handle(const std::shared_ptr<ShortcutService>& service) {
    (void)shortcut_app_handle_slot().install(service);
}

}  // namespace orvane::shortcut
