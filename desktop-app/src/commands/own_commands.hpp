#pragma once

// The commands the dispatcher carries out itself, over managed states of other owners: the
// software remap's state for the pages, switching transcription audio capture off, and the
// keyboard edition's hand-off export.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/state_registry.hpp"
#include "commands/legacy_migration.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::commands {

using surfaces::PageCommandDispatcher;

struct OwnCommandsOptions {
    // The user's home folder, or why it cannot be found; by default from HOME.
    std::function<std::expected<std::filesystem::path, std::string>()> home_dir;
    // The keyboard edition's profile check (required).
    std::shared_ptr<const KeyboardProfileValidation> profile_validation;
};

// `registry` must hold the software remap state and the voice rows, and outlive the dispatcher.
void install_own_page_commands(PageCommandDispatcher& dispatcher, const StateRegistry& registry,
                               OwnCommandsOptions options = {});

}  // namespace orvane::commands
