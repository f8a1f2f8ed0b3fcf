/*
 * Checks the ZMK Studio client from the bytes up. Framing is tested alone first, then the calls
 * over a scripted port with a clock the test controls, then the opening and finding of ports, and
 * last the same calls over a pty pair to a simulated keyboard. Messages are written as hex: a
 * frame runs from ab to ad, with ac in front of a payload byte that has one of these three values.
 * A call sends its request under the next id, then reads frames until one answers that id, an
 * error ends it or its deadline passes.
 */
#include "orvane_keyboard/zmk_studio_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/fakes.hpp"
#include "platform/testing/serial_fakes.hpp"
#include "platform/testing/zmk_keyboard_simulator.hpp"
#include "zmk_test_support.hpp"

namespace orvane::keyboard {
namespace {

using platform::fakes::FakeSerialPorts;
using platform::fakes::ScriptedSerialPort;
using zmk_testing::hex;

TEST(ZmkFraming, PayloadBytesAreEscapedAndFramesAssembledAcrossReads) {
    // The outer ab and ad are the frame's own. The ab inside the payload gets ac before it, so
    // three payload bytes become six on the wire.
    EXPECT_EQ(frame_zmk_payload(hex("01 ab 02")), hex("ab 01 ac ab 02 ad"));
    // All three frame bytes need the escape, ac itself included: six payload bytes, three escapes
    // and the two ends make eleven.
    EXPECT_EQ(frame_zmk_payload(hex("01 ab 02 ac 03 ad")), hex("ab 01 ac ab 02 ac ac 03 ac ad ad"));
    EXPECT_EQ(frame_zmk_payload({}), hex("ab ad"));

    // Each string in reads is one chunk as a port might deliver it, and frames holds the unescaped
    // payloads expected in order.
    struct Case {
        const char* what;
        std::vector<const char*> reads;
        std::vector<const char*> frames;
    };
    // An end byte before the first start is noise. A bare ab inside a frame drops what was
    // gathered, so 01 02 is lost and 03 kept. In the split case the escape ends one read and its
    // ab begins a later one, so the escape must be remembered between them.
    const Case cases[] = {
        {"bytes before the start are ignored", {"00 ff ad ab 01 ad"}, {"01"}},
        {"an unescaped start restarts the frame", {"ab 01 02 ab 03 ad"}, {"03"}},
        {"an escaped end is data", {"ab 01 ac ad 02 ad"}, {"01 ad 02"}},
        {"a frame split over reads", {"ab 01", "ac", "ab 02", "ad"}, {"01 ab 02"}},
        {"two frames in one read", {"ab 01 ad ab 02 ad"}, {"01", "02"}},
        {"an empty frame", {"ab ad"}, {""}},
    };
    for (const auto& c : cases) {
        ZmkFrameReader reader;
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto* read : c.reads)
            for (auto b : hex(read))
                if (reader.feed(b) == ZmkFrameReader::Fed::frame) {
                    // The payload is copied out before the reset, which readies the reader for the
                    // next frame. The two frames in one read depend on this.
                    frames.push_back(reader.payload());
                    reader.reset();
                }
        std::vector<std::vector<std::uint8_t>> expected;
        for (const auto* f : c.frames) expected.push_back(hex(f));
        EXPECT_EQ(frames, expected) << c.what;
    }
    // The cap counts payload bytes and not the start byte: with a cap of 2 the bytes 1 and 2 still
    // fit, and the third is the overflow.
    ZmkFrameReader small(2);
    EXPECT_EQ(small.feed(0xAB), ZmkFrameReader::Fed::more);
    EXPECT_EQ(small.feed(1), ZmkFrameReader::Fed::more);
    EXPECT_EQ(small.feed(2), ZmkFrameReader::Fed::more);
    EXPECT_EQ(small.feed(3), ZmkFrameReader::Fed::overflow);
}

// A client over a scripted port; the clock moves 150 ms with every read.
struct ZmkScriptedClient {
    // The read hook and the client's clock both capture this object, so it must stay where it was
    // built: a copy would still move and read the clock of the first one.
    ZmkScriptedClient() : script(std::make_shared<ScriptedSerialPort::Script>()) {
        script->on_read = [this] { now += std::chrono::milliseconds(150); };
        auto owned = std::make_unique<ScriptedSerialPort>(script);
        // The client takes ownership of the port, so a plain pointer is kept to look at the
        // written bytes. It holds as long as the client does. The script is shared and can still
        // be changed after the client is built.
        port = owned.get();
        client.emplace(std::move(owned), [this] { return now; });
    }
    // Queues one read per string, so a test decides how frames are split or joined.
    void answer(std::initializer_list<const char*> reads) {
        for (const auto* r : reads) script->reads.push_back(hex(r));
    }
    std::shared_ptr<ScriptedSerialPort::Script> script;
    ScriptedSerialPort* port = nullptr;
    // Starts at the clock's zero, so the time since then is the sum of the reads' steps.
    std::chrono::steady_clock::time_point now{};
    std::optional<ZmkStudioClient> client;
};

TEST(ZmkStudioClientScripted, TheFirstCallIsIdZeroAndTheAnswerAfterANotificationInTheSameReadIsKept) {
    ZmkScriptedClient c;
    // One read: a keymap notification, then the answer (a keymap with nothing in it).
    c.answer({"ab 12 04 2a 02 08 01 ad ab 0a 04 2a 02 0a 00 ad"});
    // The tags tell the two frames apart: 12 is field 2, a notification, and 0a is field 1, an
    // answer. Inside the answer, 2a is the keymap subsystem and 0a 00 an empty keymap. It holds no
    // id, which reads as id 0, the id of this first call.
    auto keymap = zmk_get_keymap(*c.client);
    ASSERT_TRUE(keymap) << keymap.error().message();
    EXPECT_TRUE(keymap->layers.empty());
    // The request is field 5, the keymap, two bytes long, with its member 1 set to true. Protobuf
    // leaves out a field at its default value, so id 0 does not appear.
    EXPECT_EQ(c.port->written, hex("ab 2a 02 08 01 ad")) << "id 0 is written as no field";
    EXPECT_EQ(c.client->next_request_id(), 1u);
    // The single queued read was enough: the answer came from the bytes left over behind the
    // notification.
    EXPECT_EQ(c.script->reads.size(), 0u);
}

TEST(ZmkStudioClientScripted, AnswersToOtherIdsAndEmptyFramesArePassedOver) {
    ZmkScriptedClient c;
    // Starting at 5 leaves room for an answer to an earlier call, id 4.
    c.client->set_next_request_id_for_test(5);
    // Id 4 (a late answer), an empty frame, then id 5 split over two reads.
    c.answer({"ab 0a 06 08 04 2a 02 10 01 ad ab ad", "ab 0a 06 08 05", "2a 02 10 00 ad"});
    // The late answer has result code 1 and the right one code 0, so the call would fail if it
    // took the first answer it saw.
    EXPECT_TRUE(zmk_set_layer_binding(*c.client, 0, 1, ZmkBehaviorBinding{1, 4, 0}));
}

TEST(ZmkStudioClientScripted, EveryStepsFailureHasItsText) {
    struct Case {
        const char* what;
        std::function<void(ZmkScriptedClient&)> arrange;
        std::string error;
    };
    // The rows follow a call from the write to the check of the answer. In the decode row, 0c is
    // field 1 with wire type 4, an end of group where a length was due. An answer that decodes can
    // still be refused: as a meta error, for the wrong subsystem, for none at all, or for another
    // member of the right one.
    const Case cases[] = {
        {"write", [](ZmkScriptedClient& c) { c.script->write_error = "Broken pipe"; },
         "write ZMK Studio request: Broken pipe"},
        {"flush", [](ZmkScriptedClient& c) { c.script->flush_error = "Input/output error"; },
         "flush ZMK Studio request: Input/output error"},
        {"read", [](ZmkScriptedClient& c) { c.script->read_error_when_drained = "Input/output error"; },
         "read ZMK Studio response: Input/output error"},
        {"decode", [](ZmkScriptedClient& c) { c.answer({"ab 0c ad"}); },
         "decode ZMK Studio response: failed to decode Protobuf message: Response.r#type: invalid wire type: "
         "EndGroup (expected LengthDelimited)"},
        {"no answer", [](ZmkScriptedClient&) {}, "timeout waiting for ZMK Studio response"},
        {"only stray frames",
         [](ZmkScriptedClient& c) {
             // A notification and an answer to id 7. Neither belongs to this call, so both are
             // passed over, and the call goes on until its deadline.
             c.answer({"ab 12 04 2a 02 08 01 ad", "ab 0a 02 08 07 ad"});
         },
         "timeout waiting for ZMK Studio response"},
        {"meta", [](ZmkScriptedClient& c) { c.answer({"ab 0a 04 12 02 10 02 ad"}); },
         "ZMK Studio meta response: Response { response_type: Some(SimpleError(RpcNotFound)) }"},
        {"another subsystem", [](ZmkScriptedClient& c) { c.answer({"ab 0a 02 1a 00 ad"}); },
         "unexpected ZMK Studio subsystem response: Some(Core(Response { response_type: None }))"},
        {"no subsystem", [](ZmkScriptedClient& c) { c.answer({"ab 0a 00 ad"}); },
         "unexpected ZMK Studio subsystem response: None"},
        {"another member", [](ZmkScriptedClient& c) { c.answer({"ab 0a 04 2a 02 18 01 ad"}); },
         "unexpected ZMK keymap response: Response { response_type: Some(CheckUnsavedChanges(true)) }"},
    };
    for (const auto& k : cases) {
        // A new client per row makes its call id 0, which the answers above rely on by carrying no
        // id.
        ZmkScriptedClient c;
        k.arrange(c);
        auto keymap = zmk_get_keymap(*c.client);
        ASSERT_FALSE(keymap) << k.what;
        EXPECT_EQ(keymap.error().message(), k.error) << k.what;
        // The id is used up even when the write fails, so a late answer to a failed call cannot be
        // taken for the answer to the next one.
        EXPECT_EQ(c.client->next_request_id(), 1u) << "a failed call still uses up its id: " << k.what;
    }
    // The deadline is the call's own: two seconds of reads, and no more.
    ZmkScriptedClient idle;
    ASSERT_FALSE(zmk_get_keymap(*idle.client));
    // With 150 ms per read, thirteen reads reach 1950 ms, still inside the two seconds. The
    // fourteenth reaches 2100 ms and ends the call.
    EXPECT_EQ(idle.now - std::chrono::steady_clock::time_point{}, std::chrono::milliseconds(150 * 14));
}

TEST(ZmkStudioClientScripted, AFramePastTheCapFailsTheCall) {
    ZmkScriptedClient c;
    c.script->on_read = nullptr;  // the time stands still: only the cap can end this call
    std::vector<std::uint8_t> big{0xAB};
    // The start byte and one payload byte more than the cap allows, hence the 2. The filler 0x01
    // is not a frame byte, so the frame neither ends nor restarts before the cap is passed.
    big.resize(zmk_studio_max_payload + 2, 0x01);
    c.script->reads.push_back(big);
    auto keymap = zmk_get_keymap(*c.client);
    ASSERT_FALSE(keymap);
    EXPECT_EQ(keymap.error().message(), "read ZMK Studio response: frame exceeds 65536 bytes");
}

TEST(ZmkStudioClientScripted, EachCallChecksItsOwnAnswer) {
    // One answer and one call per row. The calls return different types, so each is reduced to a
    // string: "ok", a value or the error's text.
    struct Case {
        const char* what;
        const char* answer;  // the RequestResponse's subsystem field and what follows it
        std::function<std::string(ZmkStudioClient&)> call;
        std::string outcome;
    };
    auto text = [](auto result) -> std::string { return result ? "ok" : result.error().message(); };
    // In the first row 2a is the keymap subsystem and 10 03 its member 2 with code 3, so the
    // refusal reports 3. A save answer is member 4: 08 01 inside it means saved, 10 03 gives an
    // error code, and an empty one is an error of its own. The later rows give a call the answer
    // to a different one and expect the text to show what came.
    const Case cases[] = {
        {"binding refused", "2a 02 10 03", [&](ZmkStudioClient& c) { return text(zmk_set_layer_binding(c, 0, 0, {})); },
         "set layer binding failed: 3"},
        {"binding answered with another member", "2a 02 0a 00",
         [&](ZmkStudioClient& c) { return text(zmk_set_layer_binding(c, 0, 0, {})); },
         "unexpected set-layer-binding response: Response { response_type: Some(GetKeymap(Keymap { layers: [], "
         "available_layers: 0, max_layer_name_length: 0 })) }"},
        {"saved", "2a 04 22 02 08 01",
         [](ZmkStudioClient& c) {
             auto r = zmk_save_changes(c);
             return r ? std::string(std::holds_alternative<ZmkSaved>(*r) ? "saved" : "not saved") : r.error().message();
         },
         "saved"},
        {"not saved, ok false", "2a 04 22 02 08 00",
         [](ZmkStudioClient& c) {
             auto r = zmk_save_changes(c);
             // An answer of ok false is "not saved" with code 0, so a caller must look at the
             // variant and not just for a nonzero code. Had the result been saved, std::get would
             // throw and the test would fail.
             return r ? std::to_string(std::get<ZmkNotSaved>(*r).code) : r.error().message();
         },
         "0"},
        {"not saved with a code", "2a 04 22 02 10 03",
         [](ZmkStudioClient& c) {
             auto r = zmk_save_changes(c);
             return r ? std::to_string(std::get<ZmkNotSaved>(*r).code) : r.error().message();
         },
         "3"},
        {"an empty save answer", "2a 02 22 00", [&](ZmkStudioClient& c) { return text(zmk_save_changes(c)); },
         "empty save-changes response"},
        {"device info as keymap", "2a 02 0a 00", [&](ZmkStudioClient& c) { return text(zmk_get_device_info(c)); },
         "unexpected ZMK Studio subsystem response: Some(Keymap(Response { response_type: Some(GetKeymap(Keymap { "
         "layers: [], available_layers: 0, max_layer_name_length: 0 })) }))"},
        {"behaviour list as details", "22 02 12 00",
         [&](ZmkStudioClient& c) { return text(zmk_list_all_behaviors(c)); },
         "unexpected ZMK behavior list response: Response { response_type: Some(GetBehaviorDetails("
         "GetBehaviorDetailsResponse { id: 0, display_name: \"\", metadata: [] })) }"},
        {"details as list", "22 02 0a 00", [&](ZmkStudioClient& c) { return text(zmk_get_behavior_details(c, 1)); },
         "unexpected ZMK behavior details response: Response { response_type: Some(ListAllBehaviors("
         "ListAllBehaviorsResponse { behaviors: [] })) }"},
        {"device info", "1a 02 10 01", [&](ZmkStudioClient& c) { return text(zmk_get_device_info(c)); },
         "unexpected ZMK device info response: Response { response_type: Some(GetLockState("
         "ZmkStudioCoreLockStateUnlocked)) }"},
    };
    for (const auto& k : cases) {
        ZmkScriptedClient c;
        auto body = hex(k.answer);
        // Wraps the body as field 1, the answer, with its length in one byte, which is enough for
        // bodies under 128 bytes. The id is left out, so the answer fits the new client's first
        // call.
        std::vector<std::uint8_t> payload{0x0a, static_cast<std::uint8_t>(body.size())};
        payload.insert(payload.end(), body.begin(), body.end());
        // Framing it through the tested function also puts in any escapes, so the rows can hold
        // plain bytes.
        c.script->reads.push_back(frame_zmk_payload(payload));
        EXPECT_EQ(k.call(*c.client), k.outcome) << k.what;
    }
}

TEST(ZmkStudioPorts, OpenAndFindErrors) {
    struct Case {
        const char* what;
        platform::SerialOpenError error;
        std::string text;
    };
    // The advice added when another program holds the port. It follows the system's text directly,
    // so it starts with the full stop.
    const std::string busy_tail =
        ". The port is already open in another process. Close ZMK Studio, browser Web Serial tabs, serial monitors, "
        "and other Orvane instances, then reconnect the keyboard and try again.";
    // The advice depends on both the kind and the text: a no_device error whose message says busy,
    // in capitals or not. The same words under the io kind get no advice, and neither does a port
    // that is absent.
    const Case cases[] = {
        {"busy",
         {platform::SerialOpenErrorKind::no_device, "Device or resource busy"},
         "open ZMK Studio serial port /dev/ttyACM0: Device or resource busy" + busy_tail},
        {"busy in any case",
         {platform::SerialOpenErrorKind::no_device, "DEVICE OR RESOURCE BUSY"},
         "open ZMK Studio serial port /dev/ttyACM0: DEVICE OR RESOURCE BUSY" + busy_tail},
        {"busy of another kind",
         {platform::SerialOpenErrorKind::io, "Device or resource busy"},
         "open ZMK Studio serial port /dev/ttyACM0: Device or resource busy"},
        {"absent",
         {platform::SerialOpenErrorKind::no_device, "No such file or directory"},
         "open ZMK Studio serial port /dev/ttyACM0: No such file or directory"},
    };
    for (const auto& c : cases) {
        FakeSerialPorts ports(
            std::vector<platform::SerialPortInfo>{},
            [&](const std::string&) -> std::expected<std::unique_ptr<platform::SerialPort>, platform::SerialOpenError> {
                return std::unexpected(c.error);
            });
        auto client = open_zmk_studio_port(ports, "/dev/ttyACM0");
        ASSERT_FALSE(client) << c.what;
        EXPECT_EQ(client.error().message(), c.text) << c.what;
        // The fake keeps the settings even though the open fails. The 120 ms read timeout is short
        // beside a call's two seconds, so a quiet port leaves room for many reads before the
        // deadline.
        EXPECT_EQ(ports.last_settings().baud_rate, 12500u);
        EXPECT_EQ(ports.last_settings().timeout, std::chrono::milliseconds(120));
    }

    using platform::fakes::usb_serial_port;
    // A port without USB ids, to be passed over in the search.
    platform::SerialPortInfo plain;
    plain.port_name = "/dev/ttyS0";
    // The second port differs in its product id, 615F. Two ports match, and the first listed has
    // the higher number, so the expected ttyACM1 shows that the listing's order decides and not
    // the name.
    FakeSerialPorts two(
        std::vector<platform::SerialPortInfo>{plain, usb_serial_port("/dev/ttyACM3", 0x1D50, 0x615F),
                                              usb_serial_port("/dev/ttyACM1", 0x1D50, 0x615E),
                                              usb_serial_port("/dev/ttyACM0", 0x1D50, 0x615E)},
        [](const std::string&) -> std::expected<std::unique_ptr<platform::SerialPort>, platform::SerialOpenError> {
            return std::unexpected(
                platform::SerialOpenError{platform::SerialOpenErrorKind::no_device, "Permission denied"});
        });
    // A match that cannot be opened ends the search with its own error. This function does not
    // report several matches as ambiguous, unlike the driver's automatic target.
    auto first = find_zmk_studio_port(two, 0x1D50, 0x615E);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "open ZMK Studio serial port /dev/ttyACM1: Permission denied");
    EXPECT_EQ(two.opened(), std::vector<std::string>{"/dev/ttyACM1"}) << "the second match is not tried";

    // When no port matches, the error prints the ids as four hex digits each, so 0x0001 appears as
    // 0001.
    auto none = find_zmk_studio_port(two, 0x1D50, 0x0001);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No ZMK Studio USB CDC serial port found for 1d50:0001");
    // No opener is given, since a failed listing must end the call before there is a port to open.
    // Its error is passed on unchanged.
    FakeSerialPorts unlisted(fail("list serial ports: Permission denied"), nullptr);
    EXPECT_EQ(find_zmk_studio_port(unlisted, 0x1D50, 0x615E).error().message(), "list serial ports: Permission denied");
}

// ---- Over a real serial link: socat's pty pair, the simulated keyboard at the far end ----

struct ZmkOverPty : ::testing::Test {
    // The pair comes first because its far end is what the keyboard serves. A failed ASSERT here
    // keeps googletest from running the test body.
    void SetUp() override {
        auto started = testing_support::SocatPtyPair::start(dir.path());
        ASSERT_TRUE(started) << started.error().message();
        pair = std::move(*started);
        ASSERT_TRUE(keyboard.serve(pair->keyboard_end()));
    }
    // Opens the near end anew on each call, so a test can have two clients ask for the same port.
    Result<ZmkStudioClient> connect() { return open_zmk_studio_port(*ports, pair->host_end()); }

    platform::fakes::TempDir dir;
    std::unique_ptr<testing_support::SocatPtyPair> pair;
    testing_support::ZmkKeyboardSimulator keyboard;
    std::unique_ptr<platform::SerialPorts> ports = platform::make_linux_serial_ports();
};

TEST_F(ZmkOverPty, TheSixCallsAndEscapedIdsCrossTheLink) {
    auto client = connect();
    ASSERT_TRUE(client) << client.error().message();
    auto info = zmk_get_device_info(*client);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, "Corne");
    EXPECT_EQ(info->serial_number, (std::vector<std::uint8_t>{0xE1, 0xA2, 0xB3}));
    // Ids that are frame bytes travel escaped both ways.
    for (std::uint32_t id : {0xABu, 0xACu, 0xADu}) {
        // Protobuf writes these ids as varints whose first byte equals the id: 0xAB becomes ab 01.
        // Unescaped, that byte would restart or cut off the frame.
        client->set_next_request_id_for_test(id);
        auto keymap = zmk_get_keymap(*client);
        ASSERT_TRUE(keymap) << keymap.error().message();
        ASSERT_EQ(keymap->layers.size(), 2u);
        EXPECT_EQ(keymap->layers[1].name, "Lower");
        EXPECT_EQ(keymap->layers[0].bindings[0], (ZmkBehaviorBinding{1, 0x070004, 0}));
        // The simulator logs the id it decoded, so this checks the way out. The keymap that came
        // back checks the way in, since the client accepts an answer with this id alone.
        EXPECT_EQ(keyboard.requests().back().request_id, id);
    }
    auto ids = zmk_list_all_behaviors(*client);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    auto details = zmk_get_behavior_details(*client, 2);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->display_name, "Momentary Layer");
    // A binding whose parameter holds 0xAD.
    ASSERT_TRUE(zmk_set_layer_binding(*client, 1, 2, ZmkBehaviorBinding{1, 0x0700AD, 0}));
    auto saved = zmk_save_changes(*client);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(std::holds_alternative<ZmkSaved>(*saved));
    // Read from the saved keymap, so the binding must have crossed the link whole and the save
    // must have taken it over.
    EXPECT_EQ(keyboard.saved_keymap()[1].bindings[2], (testing_support::ZmkKeyboardSimulator::Binding{1, 0x0700AD, 0}));
}

TEST_F(ZmkOverPty, StrayFramesBeforeTheAnswerInTheSameWriteAreSkipped) {
    // Both kinds of stray are switched on together, so the answer to a call has a notification and
    // an answer to another id in front of it.
    keyboard.notify_before_each_answer(true);
    keyboard.answer_other_id_first(true);
    auto client = connect();
    ASSERT_TRUE(client);
    // Repeated so that anything left over from one call would show up in the next.
    for (int i = 0; i < 3; ++i) {
        auto info = zmk_get_device_info(*client);
        ASSERT_TRUE(info) << info.error().message();
    }
}

TEST_F(ZmkOverPty, NoAnswerIsTheDeadlineAndAGoneKeyboardIsAReadError) {
    keyboard.stay_silent(true);
    auto client = connect();
    ASSERT_TRUE(client);
    auto silent = zmk_get_keymap(*client);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message(), "timeout waiting for ZMK Studio response");

    std::thread unplug([this] {
        // The wait lets the call below begin its read first. It is well inside the two-second
        // deadline, so the lost link ends the call and not the timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pair->stop();
    });
    auto gone = zmk_get_keymap(*client);
    // Joined before the checks: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable would end the whole program.
    unplug.join();
    ASSERT_FALSE(gone);
    // Just the prefix is compared, because the rest is the system's own text.
    EXPECT_TRUE(gone.error().message().starts_with("read ZMK Studio response: ")) << gone.error().message();
}

TEST_F(ZmkOverPty, ASecondOpenOfTheSamePortIsBusy) {
    // The first client stays alive to the end of the test and keeps the port open, which is what
    // makes the second open fail.
    auto first = connect();
    ASSERT_TRUE(first);
    auto second = connect();
    ASSERT_FALSE(second);
    // Looks for the text inside the message because the port's name in front of it is chosen at
    // run time.
    EXPECT_TRUE(second.error().message().find(
                    "Device or resource busy. The port is already open in another process.") != std::string::npos)
        << second.error().message();
}

}  // namespace
}  // namespace orvane::keyboard
