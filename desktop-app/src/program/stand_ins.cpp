#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

std::shared_ptr<shortcut::SoftwareRemapRules> make_unsaved_software_remap_rules() {
    return std::make_shared<shortcut::InMemorySoftwareRemapRules>();
}

}  // namespace orvane::app
