// The firmware update in the program: its source configuration, the download from a loopback
// HTTPS server with its own certificate authority, and the two page commands composed through a
// real command bridge and dispatcher down to the simulated keyboard's bootloader.
#include "keyboard/firmware_update.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/runtime.hpp"
#include "bridge_fixture.hpp"
#include "firmware_source.hpp"
#include "orvane_keyboard/rx83154_transaction.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/rx83154_simulator.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::Json;

using firmware_testing::FirmwareSourceFixture;

class FirmwareSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { source_ = new FirmwareSourceFixture(); }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    static FirmwareSourceFixture& source() { return *source_; }
    static FirmwareSourceFixture* source_;
};
FirmwareSourceFixture* FirmwareSourceTest::source_ = nullptr;

TEST(FirmwareConfig, TheBuiltInTextAndEveryRefusal) {
    EXPECT_EQ(firmware_config_text("https://h/releases/RX83154_latest.bin"),
              "{\r\n  \"sourceUrl\": \"https://h/releases/RX83154_latest.bin\",\r\n  \"vendorId\": 10473,\r\n"
              "  \"productId\": 12951\r\n}\r\n");
    auto built_in = load_firmware_config(built_in_firmware_source().config_text);
    ASSERT_TRUE(built_in) << built_in.error().message();
    EXPECT_TRUE(built_in->source_url.ends_with("/releases/RX83154_latest.bin"));

    const auto config = [](std::string url, int vendor = 10473, int product = 12951) {
        return Json{{"sourceUrl", url}, {"vendorId", vendor}, {"productId", product}, {"extra", 1}}.dump();
    };
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
    };
    const Row rows[] = {
        {config("  https://files.example.com/releases/RX83154_latest.bin \t"), ""},
        {config("HTTPS://files.example.com/releases/RX83154_latest.bin"), ""},
        {config("http://files.example.com/x.bin"),
         "RX83154 firmware sourceUrl must use HTTPS, except localhost in debug builds"},
        {config("http://localhost/x.bin"),
         "RX83154 firmware sourceUrl must use HTTPS, except localhost in debug builds"},
        {config("https://user@files.example.com/x.bin"), "RX83154 firmware sourceUrl must not contain credentials"},
        {config("https://:secret@files.example.com/x.bin"), "RX83154 firmware sourceUrl must not contain credentials"},
        {config("http://files.example.com/x.bin", 10474), "RX83154 firmware target must be 28e9:3297"},
        {config("https://files.example.com/x.bin", 10473, 12950), "RX83154 firmware target must be 28e9:3297"},
        {config("not a url"), "RX83154 firmware sourceUrl is not a valid URL"},
        {config("https:///releases/x.bin"), "RX83154 firmware sourceUrl must include a host"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        auto loaded = load_firmware_config(row.text);
        if (row.error.empty()) {
            ASSERT_TRUE(loaded) << loaded.error().message();
            EXPECT_TRUE(loaded->source_url.ends_with("://files.example.com/releases/RX83154_latest.bin"));
            EXPECT_EQ(loaded->host, "files.example.com");
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), row.error);
    }
    auto broken = load_firmware_config("{\"sourceUrl\": ");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("invalid RX83154 firmware config: "));
}

TEST_F(FirmwareSourceTest, DownloadsUnderTheCapAndRefusesWhatItCannotProve) {
    auto key = keyboard::FirmwareSigningKey::from_pem(source().vendor_key());
    ASSERT_TRUE(key);
    // Exactly 2 MiB: header 512, the TLV area 336.
    source().publish_image("exact.bin", "2.0.0+1", kFirmwareDownloadCap - 512 - 336);
    source().publish_case("forged_copied_key_hash", "forged.bin");
    source().publish_case("no_signature", "unsigned.bin");
    source().publish_case("trailing_byte", "wrapped.bin");
    struct Row {
        std::string path;
        std::string error;  // empty: accepted
    };
    const Row rows[] = {
        {"/releases/RX83154_latest.bin", ""},
        {"/chunked/exact.bin", ""},
        {"/declared-over-cap", "RX83154 firmware response exceeds the 2 MiB limit"},
        {"/chunked-over-cap", "RX83154 firmware response exceeds the 2 MiB limit"},
        {"/redirect", "download RX83154 firmware: HTTP status 302 is a redirect, which is not followed"},
        {"/releases/missing.bin", "download RX83154 firmware: HTTP status 404"},
        {"/releases/forged.bin", "firmware RSA-2048-PSS signature does not verify with the RX83154 vendor key"},
        {"/releases/unsigned.bin", "firmware is missing the RSA-2048-PSS signature TLV"},
        {"/releases/wrapped.bin", "MCUboot TLV boundary does not match the file length; wrapper bytes are not allowed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        auto image = download_firmware_image(source().url(row.path), &*key);
        if (row.error.empty()) {
            ASSERT_TRUE(image) << image.error().message();
            continue;
        }
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message(), row.error);
    }
    auto exact = download_firmware_image(source().url("/releases/exact.bin"), &*key);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes.size(), kFirmwareDownloadCap);
}

// The keyboard, its firmware service and its page commands on a real bridge.
struct FirmwareDesk {
    explicit FirmwareDesk(FirmwareSource source)
        : service({.hid = hid,
                   .gate = gate,
                   .emit_progress =
                       [this](const FirmwareUpdateProgress& p) {
                           page.bridge.emit_from_any_thread(std::string(kFirmwareProgressEvent), json::to_value(p));
                       },
                   .source = std::move(source)}) {
        install_firmware_page_commands(dispatcher, service, runtime);
        dispatcher.install(page.bridge);
        page.call("plugin:event|listen", {{"event", kFirmwareProgressEvent}, {"handler", 7}});
    }

    Json call(const std::string& command, Json args = Json::object()) {
        return page.call_until_answered(command, std::move(args));
    }
    // The progress events delivered to the page so far, as (phase, progress).
    std::vector<std::pair<std::string, int>> progress() {
        page.loop.run_pending();
        std::vector<std::pair<std::string, int>> out;
        for (const auto& [label, message] : page.events.delivered) {
            if (message.value("event", "") != kFirmwareProgressEvent) continue;
            const Json& payload = message.at("payload");
            out.emplace_back(payload.at("phase").get<std::string>(), payload.at("progress").get<int>());
        }
        return out;
    }

    Runtime runtime{{.workers = 1, .blocking_threads = 2}};
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedDfuHidBackend hid{keyboard};
    keyboard::FirmwareUpdateGate gate;
    commands::testing::BridgeFixture page;
    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    FirmwareUpdateService service;
};

TEST_F(FirmwareSourceTest, TheUserConfirmsTheOfferedImageAndTheKeyboardEndsInIt) {
    FirmwareDesk desk(source().source(source().vendor_key()));
    desk.keyboard.set_firmware_version({1, 4, 2, 99});
    const Json info = desk.call("get_rx83154_firmware_update_info");
    ASSERT_EQ(info.value("ok", false), true) << info.dump();
    const Json& offered = info.at("value");
    EXPECT_EQ(offered.at("firmwareVersion"), "1.5.0+3");
    EXPECT_EQ(offered.at("sourceHost"), "127.0.0.1");
    EXPECT_EQ(offered.at("vendorId"), 10473);
    EXPECT_EQ(offered.at("productId"), 12951);
    const std::string sha = offered.at("sha256");
    ASSERT_EQ(sha.size(), 64u);
    EXPECT_TRUE(desk.progress().empty());  // the info touches no keyboard

    std::string confirmed = sha;
    for (char& c : confirmed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Json upgraded =
        desk.call("upgrade_rx83154_firmware_from_config", {{"expectedSha256", " " + confirmed + " "}});
    ASSERT_EQ(upgraded.value("ok", false), true) << upgraded.dump();
    EXPECT_EQ(upgraded.at("value"), (Json{{"firmwareVersion", "1.5.0+3"},
                                          {"previousDeviceVersion", "1.4.2+99"},
                                          {"size", offered.at("size")},
                                          {"sha256", sha}}));
    EXPECT_TRUE(testing_support::eventually([&] {
        return desk.keyboard.firmware_version() == testing_support::Rx83154Simulator::FirmwareVersion{1, 5, 0, 3};
    }));

    std::vector<std::string> phases;
    std::vector<int> transferring;
    for (const auto& [phase, percent] : desk.progress()) {
        if (phase == "transferring")
            transferring.push_back(percent);
        else
            phases.push_back(phase);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "validating", "matching_device", "device_matched",
                                                "entering_bootloader", "bootloader_connected", "checking_version",
                                                "erasing", "verifying", "rebooting", "complete"}));
    ASSERT_FALSE(transferring.empty());
    EXPECT_LE(transferring.size(), 73u);
    EXPECT_EQ(transferring.back(), 92);
    EXPECT_TRUE(std::ranges::is_sorted(transferring));
}

TEST_F(FirmwareSourceTest, AnImageOtherThanTheConfirmedOneIsNeverFlashed) {
    FirmwareDesk desk(source().source(source().vendor_key()));
    const Json info = desk.call("get_rx83154_firmware_update_info");
    ASSERT_EQ(info.value("ok", false), true) << info.dump();
    const std::string sha = info.at("value").at("sha256");

    const Json invalid = desk.call("upgrade_rx83154_firmware_from_config", {{"expectedSha256", sha.substr(1)}});
    EXPECT_EQ(invalid,
              (Json{{"ok", false}, {"error", "confirmed RX83154 firmware SHA-256 is invalid; refresh Settings"}}))
        << invalid.dump();

    // The maker publishes another image between the confirmation and the upgrade.
    source().publish_image(source().latest, "1.6.0+1", 2000);
    const Json changed = desk.call("upgrade_rx83154_firmware_from_config", {{"expectedSha256", sha}});
    EXPECT_EQ(changed.value("error", ""),
              "RX83154 latest firmware changed after confirmation; refresh Settings and confirm the new image");
    EXPECT_TRUE(desk.keyboard.firmware_reports().empty());
    std::vector<std::string> phases;
    for (const auto& [phase, percent] : desk.progress()) phases.push_back(phase);
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "validating", "downloading", "validating"}));
    source().publish_image(source().latest, "1.5.0+3", 3000);
}

// The keyboard is listed, and opening it throws inside the HID library.
class ThrowingOpenHid final : public platform::HidBackend {
public:
    explicit ThrowingOpenHid(platform::HidBackend& listing) : listing_(listing) {}
    Result<std::vector<platform::HidDeviceInfo>> enumerate() override { return listing_.enumerate(); }
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string&) override {
        throw std::runtime_error("hidraw went away");
    }
    std::optional<std::string> bluetooth_address(const std::string&) override { return std::nullopt; }

private:
    platform::HidBackend& listing_;
};

TEST_F(FirmwareSourceTest, AProbeThatThrowsEndsTheUpgradeWithTheProbesTaskText) {
    testing_support::Rx83154Simulator keyboard;
    testing_support::SimulatedDfuHidBackend listing{keyboard};
    ThrowingOpenHid hid{listing};
    keyboard::FirmwareUpdateGate gate;
    FirmwareUpdateService service({.hid = hid,
                                   .gate = gate,
                                   .emit_progress = [](const FirmwareUpdateProgress&) {},
                                   .source = source().source(source().vendor_key())});
    const auto info = service.update_info();
    ASSERT_TRUE(info) << info.error().message();
    const auto upgraded = service.upgrade(info->sha256);
    ASSERT_FALSE(upgraded);
    EXPECT_EQ(upgraded.error().message(), "RX83154 device probe task failed: hidraw went away");
    EXPECT_TRUE(keyboard.firmware_reports().empty());
}

TEST_F(FirmwareSourceTest, WithoutAVendorKeyEveryUpdateIsRefused) {
    testing_support::LogCapture log(log::Level::warn);
    FirmwareDesk desk(source().source(std::nullopt));
    // Nothing is said of the key until a keyboard is there to be updated.
    EXPECT_TRUE(testing_support::LogCapture::all().empty());
    EXPECT_EQ(desk.call("get_rx83154_firmware_update_info"),
              (Json{{"ok", false}, {"error", keyboard::firmware_vendor_key_missing_text}}));
    const Json upgraded = desk.call("upgrade_rx83154_firmware_from_config", {{"expectedSha256", std::string(64, 'a')}});
    EXPECT_EQ(upgraded.value("error", ""), keyboard::firmware_vendor_key_missing_text);
    EXPECT_TRUE(desk.keyboard.firmware_reports().empty());
    // Said in the log as each refused check's failure.
    EXPECT_EQ(testing_support::LogCapture::starting_with("[RX83154Firmware] update info failed: ").size(), 1u);
}

TEST_F(FirmwareSourceTest, ASecondUpgradeIsRefusedWhileOneRuns) {
    FirmwareDesk desk(source().source(source().vendor_key()));
    const Json info = desk.call("get_rx83154_firmware_update_info");
    ASSERT_EQ(info.value("ok", false), true) << info.dump();
    const std::string sha = info.at("value").at("sha256");
    std::optional<Result<Rx83154FirmwareUpgradeResult>> first;
    std::thread running([&] { first = desk.service.upgrade(sha); });
    // The reboot pause keeps the first one busy well past its "device_matched".
    ASSERT_TRUE(testing_support::eventually([&] {
        for (const auto& [phase, percent] : desk.progress())
            if (phase == "device_matched") return true;
        return false;
    }));
    const Json second = desk.call("upgrade_rx83154_firmware_from_config", {{"expectedSha256", sha}});
    EXPECT_EQ(second, (Json{{"ok", false}, {"error", "an RX83154 firmware upgrade is already running"}}));
    running.join();
    ASSERT_TRUE(first && *first) << (first ? first->error().message() : "no result");
}

// A HID stack that answers no keyboard and counts every call made of it.
class CountingEmptyHid final : public platform::HidBackend {
public:
    int calls = 0;
    Result<std::vector<platform::HidDeviceInfo>> enumerate() override {
        ++calls;
        return std::vector<platform::HidDeviceInfo>{};
    }
    Result<std::unique_ptr<platform::HidDevice>> open_path(const std::string& path) override {
        ++calls;
        return fail("no device at " + path);
    }
    std::optional<std::string> bluetooth_address(const std::string&) override {
        ++calls;
        return std::nullopt;
    }
};

TEST_F(FirmwareSourceTest, WithNoKeyboardTheLatestImageIsShownAndOnlyTheUpgradeRefuses) {
    // No RX83154 listed: the check of the latest image asks nothing of the keyboard and shows what
    // it found (or why it proves nothing); only the upgrade says first that no keyboard is there,
    // before anything about the image or the vendor key, and downloads nothing.
    for (const bool with_key : {true, false}) {
        SCOPED_TRACE(with_key ? "with the vendor key" : "without the vendor key");
        testing_support::LogCapture log(log::Level::warn);
        CountingEmptyHid nothing_listed;
        keyboard::FirmwareUpdateGate gate;
        std::vector<std::string> phases;
        FirmwareUpdateService service(
            {.hid = nothing_listed,
             .gate = gate,
             .emit_progress = [&](const FirmwareUpdateProgress& p) { phases.push_back(p.phase); },
             .source = source().source(with_key ? std::optional(source().vendor_key()) : std::nullopt)});
        // An upgrade's hold on the keyboard does not keep the check waiting.
        auto held = gate.enter_firmware_update();
        ASSERT_TRUE(held);
        auto info = service.update_info();
        if (with_key) {
            ASSERT_TRUE(info) << info.error().message();
            EXPECT_EQ(info->firmware_version, "1.5.0+3");
            EXPECT_GT(info->size, 0u);
            EXPECT_EQ(info->sha256.size(), 64u);
            EXPECT_EQ(info->source_host, "127.0.0.1");
        } else {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error().message(), keyboard::firmware_vendor_key_missing_text);
        }
        EXPECT_EQ(nothing_listed.calls, 0) << "the check touches no keyboard";
        auto upgraded = service.upgrade(with_key ? info->sha256 : std::string(64, 'a'));
        ASSERT_FALSE(upgraded);
        EXPECT_EQ(upgraded.error().message(), kNoFirmwareKeyboardText);
        EXPECT_TRUE(phases.empty());
        // A start without the keyboard logs no warning about its firmware's key.
        EXPECT_TRUE(testing_support::LogCapture::all().empty());
    }
}

}  // namespace
}  // namespace orvane::voice_keyboard
