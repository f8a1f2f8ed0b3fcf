#pragma once

// The shortcuts' entry into the program: the pages' shortcut commands over the running shortcut
// service, and the setup step that grabs the saved shortcuts once they are loaded.

#include <functional>
#include <memory>
#include <vector>

#include "shortcut/service.hpp"
#include "shortcut/types.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::shortcut {

struct ShortcutNeeds {
    std::shared_ptr<ShortcutService> service;
    // A copy of the saved shortcut actions (the translate button's language).
    std::function<std::vector<ShortcutAction>()> configured_actions;
};

class ShortcutModule {
public:
    explicit ShortcutModule(ShortcutNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    ShortcutNeeds needs_;
};

}  // namespace orvane::shortcut
