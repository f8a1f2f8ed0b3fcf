#pragma once

// The program's shortcut service as code finds it that must reconcile shortcuts without a handle
// of its own: a set-once slot, filled when the service is registered at start-up, at the end of a
// shortcut capture and by the pet message box's Escape session. The first handle stays; the slot
// holds it weakly, so it never keeps the service alive past the program's own owner.

#include <memory>
#include <mutex>
#include <optional>

namespace orvane::shortcut {

class ShortcutService;

class ShortcutAppHandleSlot {
public:
    // Stores `service` when the slot is empty; true when it did.
    bool install(const std::shared_ptr<ShortcutService>& service);
    bool installed() const;
    // The stored service while it lives.
    std::shared_ptr<ShortcutService> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::weak_ptr<ShortcutService>> handle_;
};

// The process's one slot.
ShortcutAppHandleSlot& shortcut_app_handle_slot();
void install_shortcut_app_handle(const std::shared_ptr<ShortcutService>& service);

}  // namespace orvane::shortcut
