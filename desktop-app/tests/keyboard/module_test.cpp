#include "keyboard/module.hpp"

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "keyboard_module_rig.hpp"
#include "app_settings/preferred_audio_input.hpp"
#include "keyboard/software_remap.hpp"
#include "llm/small_services.hpp"
#include "orvane_keyboard/driver.hpp"
#include "orvane_keyboard/firmware_image.hpp"
#include "platform/testing/ble_fakes.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "surfaces/exit_tasks.hpp"
#include "surfaces/page_commands.hpp"
#include "surfaces/procedures.hpp"
#include "surfaces/rpc.hpp"
#include "surfaces/setup_steps.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/surfaces.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::Json;

struct KeyboardModules : ::testing::Test, keyboard_testing::KeyboardModuleRig {};

TEST_F(KeyboardModules, SoftwareRemapStateAsRegisteredAndAsRecorded) {
    EXPECT_EQ(page.call("get_software_remap_config"),
              (Json{{"ok", true},
                    {"value",
                     {{"config", {{"rules", Json::array()}}},
                      {"status", {{"supported", true}, {"phase", "inactive"}, {"message", nullptr}}}}}}));
    SoftwareRemapControl recorder({.state = remap, .open_hook = nullptr, .post_apply = nullptr});
    recorder.record_error({{{.id = "r1", .enabled = true, .source_key = "CapsLock", .target_shortcut = "Ctrl+Space"}}},
                          "no remap on this desktop");
    EXPECT_EQ(
        page.call("get_software_remap_config"),
        (Json{{"ok", true},
              {"value",
               {{"config",
                 {{"rules",
                   {{{"id", "r1"}, {"enabled", true}, {"sourceKey", "CapsLock"}, {"targetShortcut", "Ctrl+Space"}}}}}},
                {"status", {{"supported", true}, {"phase", "error"}, {"message", "no remap on this desktop"}}}}}}));
}

// The start-up step starts the audio connection supervisor, which looks for the RX83154 keyboard
// on Bluetooth (the simulated one is on USB, so it keeps looking); the exit task ends it.
TEST_F(KeyboardModules, TheStartUpStepStartsTheSupervisorAndTheExitTaskEndsIt) {
    testing_support::LogCapture logs(log::Level::info);
    ASSERT_TRUE(setup.supervise_keyboard_audio_connection);
    ASSERT_TRUE(exit_tasks.keyboard_audio);
    ASSERT_TRUE(setup.supervise_keyboard_audio_connection());
    ASSERT_TRUE(setup.supervise_keyboard_audio_connection());  // started once
    exit_tasks.keyboard_audio->stop_keyboard_audio_supervisor(surfaces::kKeyboardAudioStopBound);
    EXPECT_EQ(
        testing_support::LogCapture::starting_with("[OrvaneKeyboard] RX83154 connection supervisor stopped").size(),
        1u);
}

// The control serves the firmware update's two rows. The rig's keyboard lists no firmware
// interface: the check of the latest image does not ask for one (this build has no vendor key, so
// it says that no image can be proved), and the upgrade says first that no keyboard is there.
TEST_F(KeyboardModules, TheFirmwareRowsAnswerAndOnlyTheUpgradeAsksForTheKeyboard) {
    EXPECT_TRUE(page_commands.provided("get_rx83154_firmware_update_info"));
    EXPECT_TRUE(page_commands.provided("upgrade_rx83154_firmware_from_config"));
    EXPECT_EQ(page.call_until_answered("get_rx83154_firmware_update_info"),
              (Json{{"ok", false}, {"error", keyboard::firmware_vendor_key_missing_text}}));
    EXPECT_EQ(
        page.call_until_answered("upgrade_rx83154_firmware_from_config", {{"expectedSha256", std::string(64, 'a')}}),
        (Json{{"ok", false}, {"error", kNoFirmwareKeyboardText}}));
}

}  // namespace
}  // namespace orvane::voice_keyboard

namespace orvane::voice_keyboard {
namespace {

// What the keymap commands report for a ZMK keyboard is what its driver can do: a keymap, no
// per-key lighting, written over the USB link its candidates carry.
TEST(KeyboardZmkCapabilities, TheDriverAgreesWithTheKeymapCommandsAnswer) {
    const auto reported = llm::zmk_keymap_capabilities("usb");
    EXPECT_EQ(reported.keymap_writable, keyboard::zmk_capabilities.keymap);
    EXPECT_EQ(reported.per_key_lighting, keyboard::zmk_capabilities.lighting);
    EXPECT_FALSE(llm::zmk_keymap_capabilities("bluetooth").keymap_writable)
        << "the Studio link is the USB serial port alone";
}

}  // namespace
}  // namespace orvane::voice_keyboard
