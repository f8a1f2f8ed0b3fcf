#include "program/stand_ins.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "keyboard_edition/edition_store.hpp"
#include "keyflows/keyflow_store.hpp"
#include "shortcut/reconcile.hpp"
#include "shortcut_flows/voice_core_road.hpp"

namespace orvane::app {

namespace {

class NoEditionKeyflows final : public keyboard_edition::EditionKeyflows {
public:
    std::vector<keyflows::Keyflow> seed_default_keyflows() override { return {}; }
    std::vector<keyflows::Keyflow> list_keyflows() override { return {}; }
    bool is_builtin_keyflow_id(std::string_view) override { return false; }
    Result<void> validate_keyflow(const keyflows::Keyflow&) override { return fail("Keyflows are not available yet"); }
    Result<void> save_keyflows(std::vector<keyflows::Keyflow>) override {
        return fail("Keyflows are not available yet");
    }
};

}  // namespace

std::shared_ptr<keyboard_edition::EditionKeyflows> make_no_edition_keyflows() {
    return std::make_shared<NoEditionKeyflows>();
}

std::shared_ptr<shortcut::SoftwareRemapRules> make_unsaved_software_remap_rules() {
    return std::make_shared<shortcut::InMemorySoftwareRemapRules>();
}

}  // namespace orvane::app
