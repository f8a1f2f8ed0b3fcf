#pragma once

// Page commands that act on the Voice floater and the pet message box through the program's
// shortcut objects:
// - "finish_active_voice_floater_lifecycle" confirms the floater's voice lifecycle as Enter would
//   (the voice process's Enter decision, carried out by the shortcut routing);
// - "cancel_active_voice_floater_lifecycle" cancels the lifecycle a floater generation shows: the
//   Escape fallback of that generation, else the voice core's recording session of it, else the
//   floater's dismissal with the reason "lifecycle";
// - "begin_pet_message_box_escape_session" ends the Escape registration of an earlier pet message
//   box and opens the next session revision;
// - "set_pet_message_box_escape_dismissible" lets Escape dismiss the message box of that session
//   (only while the pet shows the agent presentation of the revision the page saw), or lets go.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "surfaces/page_commands.hpp"
#include "delivery/assembly.hpp"
#include "shortcut/service.hpp"
#include "shortcut_flows/flow_runner.hpp"
#include "shortcut_flows/voice_process_runtime.hpp"
#include "voice_input/state.hpp"

namespace orvane::shortcut_flows {

struct VoiceFloaterCommandParts {
    std::shared_ptr<VoiceProcessRuntime> process;
    std::shared_ptr<shortcut::VoiceSurface> surface;
    // Its routing carries decisions out; its registry holds the pet message box's Escape state.
    std::shared_ptr<shortcut::ShortcutService> shortcuts;
    // Dismisses a terminal Voice surface (an early failure or a staged result) as Escape would.
    std::shared_ptr<ShortcutFlowRunner> flows;
    std::shared_ptr<const voice_input::VoiceApp> app;
    std::shared_ptr<delivery::DeliveryAssembly> delivery;
    // Where the cancel runs: the async runtime.
    boost::asio::any_io_executor executor;
    // Runs registry work on the shortcut service's main thread and waits for it. The pages' "now"
    // commands already run there in the window program, so by default the work runs in place.
    std::function<void(const std::function<void(shortcut::ShortcutService&)>&)> on_shortcut_thread;
    // The pet's presentation mode and revision as they are now; none without a pet.
    std::function<std::optional<std::pair<std::string, std::uint64_t>>()> read_pet_presentation;
};

void install_voice_floater_page_commands(surfaces::PageCommandDispatcher& dispatcher, VoiceFloaterCommandParts parts);

// Taken first by "begin_pet_message_box_escape_session" and by the page's switch of the message
// box's Escape, so that the two never interleave their read, release and revision steps.
std::mutex& pet_message_box_escape_lock();

}  // namespace orvane::shortcut_flows
