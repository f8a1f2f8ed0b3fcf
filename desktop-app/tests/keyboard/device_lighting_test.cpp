/*
 * Checks the lighting functions against a simulated RX83154: status key colours, the main effect,
 * the backlight switch and the idle timers. The fixture finds the keyboard through the driver
 * table and clears the request log, and each test then calls a blocking function and compares the
 * commands sent or the bytes left in the keyboard's memory. Two memory areas matter: the lighting
 * window with four bytes per key, and the FunctionInfo block with the effect, brightness, speed
 * and timers. ZMK and Android TV device records show how other protocols are answered.
 */
#include "keyboard/device_lighting.hpp"

#include <gtest/gtest.h>

#include "keyboard/audio_discovery.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::voice_keyboard {
namespace {

using testing_support::LogCapture;
using testing_support::Rx83154Simulator;

// Command bytes as they appear in the simulator's request log; the helpers below select requests
// by them.
constexpr std::uint8_t kFunctionInfoRead = 0x14;
constexpr std::uint8_t kFunctionInfoWrite = 0x15;
constexpr std::uint8_t kLightingRead = 0x19;
constexpr std::uint8_t kLightingWrite = 0x1A;
constexpr std::uint8_t kSyncOff = 0x1E;

// The keyboard's lighting commands as it received them, in order, each with its address and the
// bytes it carried.
struct LightingTraffic {
    std::uint8_t command;
    // The address in the lighting window, four times the key index for a key command, and 0 for
    // the sync-off command.
    std::uint16_t value;
    // Empty for reads and for sync-off; a key write carries its metadata byte followed by red,
    // green and blue.
    std::vector<std::uint8_t> payload;
    // Lets a test compare a whole expected sequence at once, order included.
    friend bool operator==(const LightingTraffic&, const LightingTraffic&) = default;
};

// The simulated RX83154 on USB, listed and opened through the program's own driver table.
struct SimulatedLightingKeyboard : ::testing::Test {
    SimulatedLightingKeyboard() {
        // A known starting point: speed 0, so a change to it shows.
        auto info = keyboard.function_info();
        info[3] = 0;
        keyboard.set_function_info(info);
        auto candidates = scan_hid_candidates(hid_lock, scan);
        auto devices = build_device_list(*candidates);
        rx = devices.at(0);
        // Drops the traffic of the scan, so a test that expects no requests can simply check for
        // an empty log.
        keyboard.clear_requests();
    }

    // Keeps the order of arrival, which the tests rely on, and leaves out other commands such as
    // FunctionInfo reads.
    std::vector<LightingTraffic> lighting_traffic() const {
        std::vector<LightingTraffic> out;
        for (const auto& r : keyboard.requests()) {
            if (r.command == kLightingRead || r.command == kLightingWrite || r.command == kSyncOff ||
                r.command == kFunctionInfoWrite)
                out.push_back({r.command, r.value, r.payload});
        }
        return out;
    }
    bool sent(std::uint8_t command) const {
        for (const auto& r : keyboard.requests())
            if (r.command == command) return true;
        return false;
    }
    // A key's slot is its metadata byte and its three colour bytes. Key 3, for instance, is at
    // bytes 12 to 15 of the window.
    std::array<std::uint8_t, 4> key_slot(std::size_t key) const {
        const auto window = keyboard.lighting();
        return {window[key * 4], window[key * 4 + 1], window[key * 4 + 2], window[key * 4 + 3]};
    }
    // Timers are two bytes with the low byte first: 60 is stored as 0x3c, 0x00. The cast is needed
    // because the shift and the "or" are done in int.
    std::uint16_t timer_at(std::size_t at) const {
        const auto info = keyboard.function_info();
        return static_cast<std::uint16_t>(info[at] | (info[at + 1] << 8));
    }

    // Gives the three status keys colours in which no byte repeats, so a swapped channel or a
    // wrong key address shows up in the comparison.
    static OrvaneDeviceConfig status_config(OrvaneLightingMode mode, std::optional<std::uint8_t> effect) {
        auto config = default_orvane_device_config();
        config.model_id = "RX83154-Zentrova";
        config.lighting.mode = mode;
        config.lighting.effect = effect;
        config.lighting.brightness = 120;  // normalised to 100, sent as 99
        config.lighting.key_colors = {{0, "#112233", {}}, {1, "#445566", {}}, {2, "#778899", {}}};
        return normalize_orvane_device_config(config);
    }

    // Each member is built from those above it, so the order must stay. The lighting lock is
    // shared by the two threads of the interleaving test.
    Rx83154Simulator keyboard;
    testing_support::SimulatedHidBackend hid{keyboard};
    keyboard::KeyboardDrivers drivers{hid};
    DriverCandidateScan scan{drivers};
    HidEnumerationLock hid_lock;
    HidLightingLock lighting_lock;
    OrvaneKeyboardDevice rx;
};

// No simulated keyboard stands behind this record. It serves to show that a function refuses or
// skips the device on its protocol, with the RX83154 simulator's log as the witness.
OrvaneKeyboardDevice zmk_on_usb() {
    OrvaneKeyboardDevice d;
    d.id = "zmk-1";
    d.product = "Orvane ZMK";
    d.protocol = OrvaneKeyboardProtocolId::zmk;
    d.transport = OrvaneKeyboardTransport::usb;
    d.vendor_id = 0x1d50;
    d.product_id = 0x615e;
    return d;
}

TEST_F(SimulatedLightingKeyboard, RuntimeLightingWritesTheStatusKeysAndTheMainEffectByStrategy) {
    struct Case {
        std::string_view name;
        OrvaneLightingMode mode;
        std::optional<std::uint8_t> effect;
        // When absent, the lighting mode decides: the blink case without a phase expects the same
        // bytes as static colour with the flash phase.
        std::optional<OrvaneLightingApplyPhase> phase;
        // Whether the sync-off command is expected; it then comes ahead of the key writes.
        bool sync_off;
        std::optional<std::uint8_t> metadata;  // keys written with this byte; none: no key written
        // None means that no FunctionInfo write may be sent at all.
        std::optional<std::uint8_t> main_effect;
        std::uint8_t speed;  // FunctionInfo byte 3 afterwards
    };
    const Case cases[] = {
        // The custom effect shows the key colours: flash marks them with 1 and speeds the effect.
        {"matrix flash", OrvaneLightingMode::static_color, 17, OrvaneLightingApplyPhase::flash, true, 1, 17, 2},
        {"matrix steady", OrvaneLightingMode::static_color, std::nullopt, std::nullopt, true, 0, 17, 0},
        {"matrix blink", OrvaneLightingMode::blink, std::nullopt, std::nullopt, true, 1, 17, 2},
        // A native animation draws on its own: no key payload, the effect with the brightness.
        {"mode steady", OrvaneLightingMode::static_color, 5, std::nullopt, false, std::nullopt, 5, 0},
        {"mode blink", OrvaneLightingMode::blink, 5, std::nullopt, false, std::nullopt, 5, 2},
        // Effect 18 (off) cannot be written: nothing at all.
        {"mode off effect", OrvaneLightingMode::static_color, 18, std::nullopt, false, std::nullopt, std::nullopt, 0},
        {"sync-off", OrvaneLightingMode::off, std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = keyboard.function_info();
        // A starting effect that is not expected from any case, so a write shows as a change and a
        // case without one must still find 3 here.
        info[1] = 3;
        info[3] = 0;
        keyboard.set_function_info(info);
        keyboard.clear_requests();
        auto lit = apply_runtime_lighting_blocking(drivers, lighting_lock, rx, status_config(c.mode, c.effect),
                                                   LightingPetState::busy, c.phase);
        ASSERT_TRUE(lit) << lit.error().message();
        // The answer describes all 82 keys even in the cases where no key is written.
        EXPECT_EQ(lit->keys.size(), 82u);
        EXPECT_EQ(lit->pet_state, LightingPetState::busy);

        std::vector<LightingTraffic> expected;
        if (c.sync_off) expected.push_back({kSyncOff, 0, {}});
        if (c.metadata) {
            const std::array<std::array<std::uint8_t, 3>, 3> rgb{
                {{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}, {0x77, 0x88, 0x99}}};
            // Each key write is followed by a read of the same address, before the next key. Key
            // 2, for example, gives a write at 8 with its colour 77 88 99 and then a read at 8.
            for (std::uint16_t key = 0; key < 3; ++key) {
                expected.push_back({kLightingWrite,
                                    static_cast<std::uint16_t>(key * 4),
                                    {*c.metadata, rgb[key][0], rgb[key][1], rgb[key][2]}});
                expected.push_back({kLightingRead, static_cast<std::uint16_t>(key * 4), {}});
            }
        }
        auto traffic = lighting_traffic();
        // The FunctionInfo write is checked on the keyboard's memory below.
        std::erase_if(traffic, [](const LightingTraffic& t) { return t.command == kFunctionInfoWrite; });
        EXPECT_EQ(traffic, expected);
        EXPECT_EQ(sent(kFunctionInfoWrite), c.main_effect.has_value());
        const auto after = keyboard.function_info();
        if (c.main_effect) {
            EXPECT_EQ(after[1], *c.main_effect);
            EXPECT_EQ(after[2], 99);
            // The custom effect also needs its colour mode and colour index set; for native
            // effects these bytes are not checked.
            if (*c.main_effect == 17) {
                EXPECT_EQ(after[5], 1) << "colour mode";
                EXPECT_EQ(after[9], 8) << "colour index";
            }
        } else {
            EXPECT_EQ(after[1], 3);
        }
        // Blinking and the flash phase give speed 2, steady light gives 0. Where nothing is
        // written, it is the 0 set at the top of the loop.
        EXPECT_EQ(after[3], c.speed);
    }
}

TEST_F(SimulatedLightingKeyboard, RuntimeLightingRefusesBadKeysBeforeAnyWrite) {
    auto config = status_config(OrvaneLightingMode::static_color, 17);
    const auto off_mode = apply_runtime_lighting_blocking(drivers, lighting_lock, rx,
                                                          status_config(OrvaneLightingMode::off, std::nullopt),
                                                          LightingPetState::pending, std::nullopt);
    ASSERT_TRUE(off_mode);
    // Off mode reports black for every key, although the configuration still holds three colours.
    for (const auto& key : off_mode->keys) EXPECT_EQ(key.color, "#000000");

    // The configuration itself is valid, so the refusal is down to the protocol.
    auto zmk = apply_runtime_lighting_blocking(drivers, lighting_lock, zmk_on_usb(), config, LightingPetState::idle,
                                               std::nullopt);
    ASSERT_FALSE(zmk);
    EXPECT_EQ(zmk.error().message(), "protocol zmk does not support lighting-write");

    // Just the protocol differs from the working keyboard, so matching ids do not get a remote
    // past the check.
    auto remote = rx;
    remote.protocol = OrvaneKeyboardProtocolId::android_tv;
    EXPECT_EQ(
        apply_runtime_lighting_blocking(drivers, lighting_lock, remote, config, LightingPetState::idle, std::nullopt)
            .error()
            .message(),
        "Android TV input device " + rx.id + " is read-only and has no keymap or lighting protocol");
}

TEST(LightingColours, OnlyHashAndSixHexDigitsRead) {
    // Hex digits may be in either case and blanks around the text are ignored. A missing hash,
    // five digits and a letter past f are each refused.
    const std::pair<std::string_view, std::optional<LightingRgb>> cases[] = {
        {"#20C8bd", LightingRgb{0x20, 0xc8, 0xbd}},
        {"  #000000 ", LightingRgb{0, 0, 0}},
        {"20c8bd", std::nullopt},
        {"#20c8b", std::nullopt},
        {"#20c8bg", std::nullopt},
    };
    for (const auto& [text, rgb] : cases) {
        auto read = parse_lighting_rgb(text);
        if (rgb) {
            ASSERT_TRUE(read) << text;
            EXPECT_EQ(*read, *rgb) << text;
        } else {
            ASSERT_FALSE(read) << text;
            // The message quotes the text that was passed in, so the bad value can be found.
            EXPECT_EQ(read.error().message(), "invalid Orvane lighting color: " + std::string(text));
        }
    }
}

TEST_F(SimulatedLightingKeyboard, TwoRuntimeLightingsFromTwoThreadsDoNotInterleave) {
    auto config = status_config(OrvaneLightingMode::static_color, 17);
    std::thread other([&] {
        // The ASSERT macro returns from the lambda here, not from the test.
        ASSERT_TRUE(apply_runtime_lighting_blocking(drivers, lighting_lock, rx, config, LightingPetState::idle,
                                                    OrvaneLightingApplyPhase::steady));
    });
    // Takes the same lock object as the other thread; that is what keeps the two sequences apart.
    // With separate locks their key writes could mix on the keyboard.
    ASSERT_TRUE(apply_runtime_lighting_blocking(drivers, lighting_lock, rx, config, LightingPetState::busy,
                                                OrvaneLightingApplyPhase::flash));
    // Must come before the log is read, as the other thread may still be adding requests.
    other.join();
    // Each application's disable, three key writes and main effect (a FunctionInfo block in two
    // reports) come together.
    std::vector<std::uint8_t> order;
    // Read-backs are dropped, and just the command bytes are kept. Which thread goes first is not
    // fixed, and without the payloads the steady and flash sequences look the same, so either
    // order passes.
    for (const auto& t : lighting_traffic())
        if (t.command != kLightingRead) order.push_back(t.command);
    const std::vector<std::uint8_t> one{kSyncOff,       kLightingWrite,     kLightingWrite,
                                        kLightingWrite, kFunctionInfoWrite, kFunctionInfoWrite};
    std::vector<std::uint8_t> twice = one;
    // Six commands per application make twelve. A single command out of place means that one
    // application ran into the other.
    twice.insert(twice.end(), one.begin(), one.end());
    EXPECT_EQ(order, twice);
}

TEST_F(SimulatedLightingKeyboard, LightingModeSetAndReadBack) {
    auto custom = set_rx83154_lighting_mode_blocking(drivers, rx, 17);
    ASSERT_TRUE(custom) << custom.error().message();
    // Effect 17 is the custom one that shows the key colours; it is reported as a kind of its own.
    EXPECT_EQ(custom->kind, OrvaneLightingKind::custom);
    auto wave = set_rx83154_lighting_mode_blocking(drivers, rx, 0);
    ASSERT_TRUE(wave);
    // Confirms on the keyboard's memory that 0 is a real effect, wave, and not taken as "no
    // effect".
    EXPECT_EQ(keyboard.function_info()[1], 0);
    auto read = read_rx83154_lighting_mode_blocking(drivers, rx);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->effect_name, "wave");
    EXPECT_EQ(read->color, "#112233");

    // Effect 18 is refused before anything else, even for a ZMK keyboard; a ZMK keyboard has no
    // lighting mode; 19 and above are the driver's range check.
    keyboard.clear_requests();
    EXPECT_EQ(set_rx83154_lighting_mode_blocking(drivers, zmk_on_usb(), 18).error().message(),
              kLightingEffect18ReadOnly);
    EXPECT_EQ(set_rx83154_lighting_mode_blocking(drivers, rx, 18).error().message(), kLightingEffect18ReadOnly);
    // Not even a read was sent for the two refusals above.
    EXPECT_TRUE(keyboard.requests().empty());
    EXPECT_EQ(read_rx83154_lighting_mode_blocking(drivers, zmk_on_usb()).error().message(),
              "RX83154 lighting mode requires an RX83154 keyboard, got Zmk for device zmk-1");
    EXPECT_EQ(set_rx83154_lighting_mode_blocking(drivers, rx, 19).error().message(),
              "RX83154 light effect out of range: 19. Use 0..=18.");
    // Still the wave effect set earlier: neither refused value reached the keyboard.
    EXPECT_EQ(keyboard.function_info()[1], 0);
}

TEST_F(SimulatedLightingKeyboard, BacklightOnClearsTheStatusKeysThenSetsTheCustomEffect) {
    // Taken before the call, because the colours are about to be overwritten and this byte must
    // survive.
    const auto metadata = key_slot(1)[0];
    auto on = apply_backlight_settings_blocking(drivers, rx, true);
    ASSERT_TRUE(on) << on.error().message();
    EXPECT_TRUE(on->enabled);
    for (std::size_t key = 0; key < 3; ++key) {
        EXPECT_EQ(key_slot(key)[1], 0);
        EXPECT_EQ(key_slot(key)[2], 0);
        EXPECT_EQ(key_slot(key)[3], 0);
    }
    EXPECT_EQ(key_slot(1)[0], metadata) << "the keyboard's own metadata byte stays";
    // Its first colour byte keeps the simulator's starting value of 3, so clearing stopped after
    // key 2.
    EXPECT_EQ(key_slot(3)[1], 3) << "key 3 is not a status key";
    const auto info = keyboard.function_info();
    // The same three settings as for the custom effect in runtime lighting: effect 17, colour mode
    // 1 and colour index 8.
    EXPECT_EQ(info[1], 17);
    EXPECT_EQ(info[5], 1);
    EXPECT_EQ(info[9], 8);
    // Unlike runtime lighting with key colours, switching the backlight on goes without the
    // sync-off command.
    EXPECT_FALSE(sent(kSyncOff));
}

// "Off" cannot be written; answering it as done would show the switch off over lit keys.
TEST_F(SimulatedLightingKeyboard, BacklightOffIsRefusedAndSendsNothing) {
    // Has to exist before the call, and at info level, or the skip line would not be captured.
    LogCapture log(log::Level::info);
    auto off = apply_backlight_settings_blocking(drivers, rx, false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message(), kBacklightOffRefusal);
    EXPECT_TRUE(keyboard.requests().empty());
    // Exactly one line, naming the device and the reason, so the refusal can be traced from the
    // log too.
    EXPECT_EQ(LogCapture::starting_with("[OrvaneKeyboard] skip backlight disable write device_id=" + rx.id +
                                        " protocol=Rx83154 reason=effect_18_forbidden")
                  .size(),
              1u);
}

TEST_F(SimulatedLightingKeyboard, IdleTimeoutSetsTheThreeTimers) {
    // Covers both ends of the 16-bit range, then an ordinary value. Going from 65535 to 60 also
    // shows that the high byte is cleared.
    for (std::uint16_t timeout : {std::uint16_t{0}, std::uint16_t{65535}, std::uint16_t{60}}) {
        ASSERT_TRUE(apply_idle_backlight_timeout_blocking(drivers, rx, timeout));
        // The same value must land in three separate two-byte timers, at bytes 15, 19 and 23.
        EXPECT_EQ(timer_at(15), timeout);
        EXPECT_EQ(timer_at(19), timeout);
        EXPECT_EQ(timer_at(23), timeout);
    }
    // The effect shares the FunctionInfo block with the timers, so a timer write that did not
    // preserve the rest of the block would show here.
    EXPECT_EQ(keyboard.function_info()[1], 17) << "the effect is left as it was";
    keyboard.clear_requests();
    // A ZMK keyboard gets success with nothing sent, whereas its lighting writes are refused with
    // an error.
    EXPECT_TRUE(apply_idle_backlight_timeout_blocking(drivers, zmk_on_usb(), 30));
    EXPECT_TRUE(keyboard.requests().empty());
}

}  // namespace
}  // namespace orvane::voice_keyboard
