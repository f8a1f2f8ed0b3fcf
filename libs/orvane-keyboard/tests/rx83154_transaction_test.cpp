/*
 * Runs the HID transport and its locks against a simulated keyboard, a scripted device and bare
 * gate objects. An exchange begins by draining reports left from earlier traffic; each command is
 * then written and input is read until an answer with the right id, command and value arrives or
 * the deadline passes. Block reads and writes repeat that in chunks of at most 56 bytes.
 * Transports on one path share a lock state through the registry, and a firmware update shuts
 * exchanges out. Log lines are checked too, because they tell how many reports were drained or
 * skipped.
 */
#include "orvane_keyboard/rx83154_transaction.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"

namespace orvane::keyboard {
namespace {

using rx83154::Rx83154Command;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::LogCapture;
using testing_support::Rx83154Simulator;

// The backend is built on the simulator, so the simulator must be declared first: members are
// constructed in declaration order and destroyed in reverse.
class Rx83154TransactionTest : public ::testing::Test {
protected:
    Rx83154HidTransport open() {
        auto t = open_rx83154_hid_path(backend, locks, "/dev/hidraw-sim0");
        EXPECT_TRUE(t) << (t ? "" : t.error().message());
        return std::move(*t);
    }

    Rx83154Simulator simulator;
    testing_support::SimulatedHidBackend backend{simulator};
    Rx83154Locks locks;
};

TEST_F(Rx83154TransactionTest, ReadsTheDeviceInfoWindowInTwoRequests) {
    auto transport = open();
    auto block = transport.read_block(rx83154::cmd::read_device_info, 64);
    ASSERT_TRUE(block) << block.error().message();
    EXPECT_EQ(*block, simulator.device_info());
    auto sent = simulator.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value, 0);
    EXPECT_EQ(sent[0].length, 56);
    EXPECT_EQ(sent[1].value, 56);
    EXPECT_EQ(sent[1].length, 8);
    EXPECT_EQ(simulator.bad_crc_count(), 0u);
    // A zero-length read succeeds with an empty block and sends nothing; the request count below
    // stays at two.
    EXPECT_TRUE(transport.read_block(rx83154::cmd::read_device_info, 0)->empty());
    EXPECT_EQ(simulator.requests().size(), 2u);
}

TEST_F(Rx83154TransactionTest, BlockFailuresNameTheCommandAndAddress) {
    auto transport = open();
    // The battery answer carries two bytes: a block read asking for four gets short data.
    EXPECT_EQ(transport.read_block(rx83154::cmd::read_battery, 4).error().message(),
              "RX83154 command 0x1f returned short data at address 0: 2 < 4");
    simulator.answer_command_with(rx83154::cmd::read_device_info, 0x0F);
    EXPECT_EQ(transport.read_block(rx83154::cmd::read_device_info, 64).error().message(),
              "RX83154 command 0x12 failed at address 0: response_result=0x0f");
    simulator.answer_command_with(rx83154::cmd::write_function_info, 0x01);
    auto exchange = transport.begin_exchange();
    ASSERT_TRUE(exchange);
    const std::vector<std::uint8_t> block(64, 0);
    EXPECT_EQ(transport.write_block(*exchange, rx83154::cmd::write_function_info, block).error().message(),
              "RX83154 command 0x15 failed at address 0: response_result=0x01");
    // A 64-byte block takes two requests, so a count of one proves that the write stopped at the
    // refusal.
    std::size_t writes = 0;
    for (const auto& r : simulator.requests()) writes += r.command == rx83154::cmd::write_function_info;
    EXPECT_EQ(writes, 1u) << "the chunks after a refused one are not sent";
}

TEST_F(Rx83154TransactionTest, DrainsAtMostSixtyFourStaleReportsAndSkipsTheRest) {
    auto transport = open();
    LogCapture logs(log::Level::debug);
    // Queued on the link before this returns, as a keyboard's reports wait while nobody reads.
    simulator.flood_stale_reports(70);
    // Of the 70 queued reports the drain takes 64 and stops, so a device that keeps sending cannot
    // hold it forever. The other 6 are read and skipped while waiting for the answer, which is the
    // 6 in the second log line.
    auto response = transport.transact_locked(Rx83154Command::read_request(rx83154::cmd::read_battery, 0, 2));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->reply.payload, (std::vector<std::uint8_t>{87, 1}));
    auto warnings = LogCapture::starting_with("RX83154 AP transaction discarded at least 64");
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(
        LogCapture::starting_with("RX83154 command 0x1f ignored 6 unrelated HID input report(s) before its response")
            .size(),
        1u);
}

TEST_F(Rx83154TransactionTest, KeyReportsBetweenAnswersAreSkipped) {
    auto transport = open();
    simulator.interleave_key_reports(5);
    auto block = transport.read_block(rx83154::cmd::read_function_info, 64);
    ASSERT_TRUE(block) << block.error().message();
    EXPECT_EQ(*block, simulator.function_info());
}

TEST_F(Rx83154TransactionTest, DeadlineHoldsUnderAFloodOfUnrelatedReports) {
    auto transport = open();
    // The command gets no answer while reads keep returning reports. The deadline therefore has to
    // be checked after a skipped report too, not just when a read comes back with nothing.
    simulator.ignore_command(rx83154::cmd::read_battery, true);
    simulator.stream_key_reports(true);
    auto exchange = transport.begin_exchange();
    ASSERT_TRUE(exchange);
    const auto deadline = steady_clock::now() + milliseconds(300);
    auto response =
        transport.transact(*exchange, Rx83154Command::read_request(rx83154::cmd::read_battery, 0, 2), deadline);
    const auto ended = steady_clock::now();
    simulator.stream_key_reports(false);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message().starts_with("timeout waiting for RX83154 command 0x1f response after "))
        << response.error().message();
    // Not a speed figure: the unending stream must not have kept the wait going past its deadline
    // by another read slice.
    EXPECT_LT(ended - deadline, Rx83154HidTransport::read_slice);
}

TEST_F(Rx83154TransactionTest, LateAnswerTimesOutAndIsDrainedByTheNextExchange) {
    auto transport = open();
    // 2300 ms is past the deadline that transact_locked sets for itself, so the request goes out
    // but its answer arrives after the caller has given up.
    simulator.answer_late(milliseconds(2300));
    auto late = transport.transact_locked(Rx83154Command::read_request(rx83154::cmd::read_battery, 0, 2));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().message().starts_with("timeout waiting for RX83154 command 0x1f response after 2"))
        << late.error().message();
    simulator.answer_late(milliseconds(0));
    // Waits until the late answer has really been sent. An exchange begun sooner would find
    // nothing to drain, and the stale report would turn up during the wait for the next answer.
    ASSERT_TRUE(testing_support::eventually([&] { return simulator.answers_sent() == 1; }));
    LogCapture logs(log::Level::debug);
    auto next = transport.transact_locked(Rx83154Command::read_request(rx83154::cmd::read_device_info, 0, 4));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->reply.command, rx83154::cmd::read_device_info);
    EXPECT_EQ(LogCapture::starting_with("RX83154 AP transaction discarded 1 stale input report(s)").size(), 1u);
}

TEST_F(Rx83154TransactionTest, PastDeadlineAndOversizedPayloadSendNothing) {
    auto transport = open();
    auto exchange = transport.begin_exchange();
    ASSERT_TRUE(exchange);
    // The deadline is the current moment, so it has been reached by the time transact looks at the
    // clock, and the command is dropped unsent.
    auto past = transport.transact(*exchange, Rx83154Command::read_request(0x1F, 0, 2), steady_clock::now());
    EXPECT_EQ(past.error().message(), "timeout before sending RX83154 command 0x1f");
    Rx83154Command big = Rx83154Command::read_request(0x15, 0, 57);
    // Filling the payload directly bypasses the size limit in create(), so the check made at
    // sending time is the one exercised.
    big.payload.assign(57, 1);
    auto refused = transport.transact_now(*exchange, big);
    EXPECT_EQ(refused.error().message(), "RX83154 command payload is too large: 57 > 56");
    EXPECT_TRUE(simulator.requests().empty());
}

TEST_F(Rx83154TransactionTest, TwoThreadsOnOnePathNeverInterleave) {
    // Each thread reads the whole 384-byte keymap (seven requests) many times; with the lock,
    // every read sees its own answers, so each block equals the keyboard's.
    auto first = open();
    auto second = open();
    // Both transports were opened on one path and must share one handle; with separate ones each
    // thread would hold its own lock and the answers could mix.
    EXPECT_EQ(&first.handle(), &second.handle());
    simulator.interleave_key_reports(1);
    std::atomic<int> failures{0};
    auto work = [&](Rx83154HidTransport& t) {
        for (int i = 0; i < 15; ++i) {
            auto block = t.read_block(rx83154::cmd::read_keymap, 384);
            if (!block || *block != simulator.keymap()) ++failures;
        }
    };
    std::thread a([&] { work(first); });
    std::thread b([&] { work(second); });
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(Rx83154TransactionTest, FirmwareUpdateRefusesAnExchange) {
    auto transport = open();
    auto flash = locks.firmware_gate.enter_firmware_update();
    ASSERT_TRUE(flash);
    auto refused = transport.read_block(rx83154::cmd::read_device_info, 64);
    EXPECT_EQ(refused.error().message(), "RX83154 firmware update is in progress");
    EXPECT_TRUE(simulator.requests().empty());
}

// A device that hands out exactly the reports it was given, for the answers no keyboard would
// send on purpose; each read takes the next one, an empty queue reads as "nothing came".
class ScriptedHidDevice final : public platform::HidDevice {
public:
    // The script lives outside the device so that a test can go on changing it after the device
    // has moved into a transport; it must therefore outlive the device.
    struct Script {
        std::vector<std::vector<std::uint8_t>> reads;
        std::optional<std::string> write_error;
        std::optional<std::string> read_error_after;  // once the queue is empty
        std::size_t writes = 0;
    };
    explicit ScriptedHidDevice(Script& script) : script_(script) {}
    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        if (script_.write_error) return fail(*script_.write_error);
        ++script_.writes;
        return report.size();
    }
    // The timeout is ignored and an empty queue returns 0 at once, so a transaction with no answer
    // and no error would poll without pause until its deadline.
    Result<std::size_t> read(std::span<std::uint8_t> buffer, milliseconds) override {
        if (script_.reads.empty()) {
            if (script_.read_error_after) return fail(*script_.read_error_after);
            return std::size_t{0};
        }
        auto next = std::move(script_.reads.front());
        script_.reads.erase(script_.reads.begin());
        const auto n = std::min(next.size(), buffer.size());
        std::copy_n(next.begin(), n, buffer.begin());
        return n;
    }

private:
    Script& script_;
};

// The size checks allow an answer that ends inside the header. The length byte stays zero, so the
// payload is empty, and the checksum bytes stay zero without the answer being refused.
std::vector<std::uint8_t> scripted_answer(std::uint8_t command, std::uint16_t value, std::size_t size = 64) {
    std::vector<std::uint8_t> r(size, 0);
    r[0] = 0x06;
    if (size > 1) r[1] = command;
    if (size > 2) r[2] = static_cast<std::uint8_t>(value & 0xFF);
    if (size > 3) r[3] = static_cast<std::uint8_t>(value >> 8);
    if (size > 7) r[7] = 0x55;
    return r;
}

TEST(Rx83154TransactionEdges, WhatIsSkippedAndWhatFails) {
    const auto battery = Rx83154Command::read_request(rx83154::cmd::read_battery, 0, 2);
    struct Case {
        const char* name;
        ScriptedHidDevice::Script script;
        const char* error;  // nullptr: answered
    };
    auto other_id = scripted_answer(0x1F, 0);
    other_id[0] = 0x05;
    // The first case holds four reports to skip, for being three bytes long, for another id, for
    // value 1 and for command 0x12; the fifth answers. The 20-byte report has a matching header,
    // so it is taken as the answer and fails on its size instead of being skipped.
    const std::vector<Case> cases{
        {"unrelated reports before the answer",
         {{{0x06, 0x1F, 0x00}, other_id, scripted_answer(0x1F, 1), scripted_answer(0x12, 0), scripted_answer(0x1F, 0)}},
         nullptr},
        {"a matching answer shorter than a report",
         {{scripted_answer(0x1F, 0, 20)}},
         "RX83154 command report is too short: 20 < 64"},
        {"a read error", {{}, std::nullopt, "boom"}, "read RX83154 command 0x1f response: boom"},
        {"a write error", {{}, "gone"}, "write RX83154 command 0x1f: gone"},
    };
    // Taken by copy because the loop empties and refills the script. The device keeps a reference
    // to this copy, so it must last as long as the transport.
    for (auto c : cases) {
        LogCapture logs(log::Level::debug);
        FirmwareUpdateGate gate;
        ApTransactionRegistry registry;
        Rx83154HidTransport transport(std::make_unique<ScriptedHidDevice>(c.script), registry.handle_for_path("x"),
                                      gate);
        // Queued after the drain: the script's reads are what arrives once the request is out.
        auto queued = std::move(c.script.reads);
        c.script.reads.clear();
        // The read error is held back as well; left in place it would fail the drain and give the
        // drain's message instead of the read's.
        auto read_error = std::exchange(c.script.read_error_after, std::nullopt);
        auto exchange = transport.begin_exchange();
        ASSERT_TRUE(exchange) << c.name;
        c.script.reads = std::move(queued);
        c.script.read_error_after = read_error;
        auto response = transport.transact(*exchange, battery, steady_clock::now() + milliseconds(500));
        if (!c.error) {
            ASSERT_TRUE(response) << c.name << ": " << response.error().message();
            EXPECT_EQ(LogCapture::starting_with(
                          "RX83154 command 0x1f ignored 4 unrelated HID input report(s) before its response")
                          .size(),
                      1u)
                << c.name;
        } else {
            ASSERT_FALSE(response) << c.name;
            EXPECT_EQ(response.error().message(), c.error) << c.name;
        }
    }
    // A drain that cannot read says so before anything is sent.
    ScriptedHidDevice::Script broken{{}, std::nullopt, "boom"};
    FirmwareUpdateGate gate;
    ApTransactionRegistry registry;
    Rx83154HidTransport transport(std::make_unique<ScriptedHidDevice>(broken), registry.handle_for_path("y"), gate);
    EXPECT_EQ(transport.begin_exchange().error().message(), "drain stale RX83154 input report: boom");
    EXPECT_EQ(broken.writes, 0u);
}

TEST(Rx83154Gates, FirmwareGateKeepsNewReadersOutWhileAWriterWaits) {
    FirmwareUpdateGate gate;
    auto reader = gate.try_enter_device_operation();
    ASSERT_TRUE(reader);
    std::atomic<bool> flashing{false};
    std::thread writer([&] {
        auto guard = gate.enter_firmware_update();
        flashing = guard.has_value();
    });
    // The writer is waiting for the reader: from then on a new device operation is refused.
    while (gate.try_enter_device_operation()) std::this_thread::yield();
    EXPECT_FALSE(flashing);
    { auto gone = std::move(*reader); }
    // Moving the guard into the block above ended the reader's hold when that block closed;
    // without it this join would never return.
    writer.join();
    EXPECT_TRUE(flashing);
    EXPECT_TRUE(gate.try_enter_device_operation());
}

TEST(Rx83154Gates, PoisonedLocksAreErrorsNotCrashes) {
    FirmwareUpdateGate firmware;
    // The guard is destroyed while the exception unwinds, and that marks the gate as poisoned. A
    // normal release would leave it usable.
    try {
        auto guard = firmware.try_enter_device_operation();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    // A poisoned gate gives a device operation the same refusal as a running update; the firmware
    // side is told of the poisoning itself.
    EXPECT_EQ(firmware.try_enter_device_operation().error().message(), "RX83154 firmware update is in progress");
    EXPECT_EQ(firmware.enter_firmware_update().error().message(), "RX83154 firmware device-operation lock is poisoned");

    FunctionInfoGate gate;
    try {
        auto guard = gate.enter();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(gate.enter().error().message(), "RX83154 FunctionInfo transaction gate poisoned");

    ApTransactionLock lock;
    try {
        auto guard = lock.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lock.lock().error().message(), "RX83154 AP transaction lock poisoned");
}

TEST(Rx83154Gates, FunctionInfoGateHandsOverToTheWaiter) {
    FunctionInfoGate gate;
    auto held = gate.enter();
    ASSERT_TRUE(held);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        auto guard = gate.enter();
        entered = guard.has_value();
    });
    // Gives the waiter time to reach enter(). If it is slow to start the check still holds, so the
    // pause cannot make the test fail.
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(entered);
    { auto gone = std::move(*held); }
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(gate.enter());
}

TEST(Rx83154Gates, PathRegistrySharesLiveStatesAndSweepsDeadOnes) {
    ApTransactionRegistry registry;
    auto a = registry.handle_for_path("/dev/hidraw3");
    auto b = registry.handle_for_path("/dev/hidraw3");
    EXPECT_EQ(a, b);
    // An empty path gets a placeholder name, and this handle is gone at the end of the statement,
    // leaving a dead entry for the sweep.
    EXPECT_EQ(registry.handle_for_path("")->path, "<unknown-rx83154-hid-path>");
    const auto* old = a.get();
    a->ap_lock.poison_for_test();
    // Both handles have to go: one that remained would keep the poisoned state alive, and the next
    // lookup would return it.
    a.reset();
    b.reset();
    auto fresh = registry.handle_for_path("/dev/hidraw3");
    EXPECT_TRUE(fresh->ap_lock.lock()) << "a fresh state is not poisoned";
    (void)old;
    // The entry left is the one for fresh; the poisoned state and the empty path's entry have been
    // swept out.
    EXPECT_EQ(registry.entries_for_test(), 1u);
}

TEST(Rx83154Open, UsbIdNeedsExactlyOneCommandInterface) {
    Rx83154Simulator simulator;
    auto usb = testing_support::SimulatedHidBackend::simulated_usb_keyboard("/dev/hidraw-a");
    auto other = usb;
    other.path = "/dev/hidraw-b";
    auto keys = usb;
    // Same USB ids, but the usage is that of an ordinary keyboard, so this interface must not
    // count as a match.
    keys.usage_page = 0x0001;
    keys.usage = 0x0006;
    keys.path = "/dev/hidraw-c";
    Rx83154Locks locks;
    testing_support::SimulatedHidBackend one(simulator, {usb, keys});
    EXPECT_TRUE(open_rx83154_hid_usb_id(one, locks, 0x28E9, 0x3297));
    EXPECT_EQ(open_rx83154_hid_usb_id(one, locks, 0x28E9, 0x3000).error().message(),
              "no RX83154 HID command interface found for 28e9:3000; run rx83154-scan and use --path");
    // Two command interfaces with the same ids are refused instead of picking the first, and the
    // user is sent to --path.
    testing_support::SimulatedHidBackend two(simulator, {usb, other});
    EXPECT_EQ(open_rx83154_hid_usb_id(two, locks, 0x28E9, 0x3297).error().message(),
              "multiple RX83154 HID command interfaces found for 28e9:3297; run rx83154-scan and use --path");
    // The explicit length of 8 keeps the NUL and the b; built from the literal alone, the view
    // would end at /dev/a and the NUL check would have nothing to find.
    EXPECT_EQ(open_rx83154_hid_path(one, locks, std::string_view("/dev/a\0b", 8)).error().message(),
              "HID path contains NUL byte");
    EXPECT_EQ(open_rx83154_hid_path(one, locks, "/dev/none").error().message(),
              "open RX83154 HID path: No such file or directory: /dev/none");
    EXPECT_EQ(describe_hid_open_failure("path", "(iokit/common) privilege violation"),
              "open RX83154 HID path: (iokit/common) privilege violation. macOS reports this HID device as "
              "TCC-protected; grant the CLI host Input Monitoring permission, or use an environment where the RX83154 "
              "command HID interface is not opened by the system keyboard driver.");
}

}  // namespace
}  // namespace orvane::keyboard
