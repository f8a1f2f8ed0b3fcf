/*
 * Exercises the get and set commands for the device configuration from the page's side: a call
 * goes through the bridge into the dispatcher, reaches the handlers and ends at a settings file in
 * a temporary home. The fixture tests judge the JSON reply together with what is on disk
 * afterwards, because reading must leave the file alone while a successful store replaces one key
 * of it. A set reads its argument, normalises it, stores it and answers the stored form. The last
 * test needs no fixture and calls the backlight argument reader directly.
 */
#include "keyboard/device_config_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bridge_fixture.hpp"
#include "keyboard/device_config.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::voice_keyboard {
namespace {

using surfaces::Json;

// The two commands installed into a dispatcher of their own, over a settings file in a temporary
// home, reached through a real command bridge.
struct DeviceConfigCommands : ::testing::Test {
    // The commands are put into the dispatcher before the dispatcher is put on the bridge; the
    // second program built later in the round-trip test keeps the same order.
    DeviceConfigCommands() {
        install_device_config_page_commands(dispatcher, settings);
        dispatcher.install(page.bridge);
    }

    // Must name the same file the store uses under the fake directories, otherwise prepared files
    // would go unread.
    std::filesystem::path settings_path() const { return home.path() / "config" / "settings.json"; }
    // A file that cannot be opened gives an empty string, not a failure.
    std::string file_text() const {
        std::ifstream in(settings_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The folder is made first because an ofstream does not create one. The stream is a temporary,
    // so it is flushed and closed before the next command reads the file.
    void write_file(const std::string& text) {
        std::filesystem::create_directories(settings_path().parent_path());
        std::ofstream(settings_path()) << text;
    }
    // Uses EXPECT because it returns a value, so a refused call is reported and the test goes on
    // with whatever value the reply has, or null.
    Json value_of(const Json& reply) {
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        return reply.value("value", Json());
    }

    // Declared before the store because members are initialised in declaration order and the
    // store's initialiser calls home.path().
    platform::fakes::TempDir home;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    // The work runs at once on the calling thread, so none of it is still waiting when the runner
    // returns.
    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
    commands::testing::BridgeFixture page;
};

// Nearly every member reads but is not in normal form: a padded id, a blank model, a chord with
// its modifier last, an upper-case colour. Brightness 255 still fits a u8, so reading accepts it
// and normalisation has to lower it.
Json submitted_device_config() {
    return {{"enabled", true},
            {"selectedDeviceId", "  28e9:3000:usb:serial:A1  "},
            {"modelId", " "},
            {"keyMode", "keymap"},
            {"keyBindings", {{{"keyIndex", 1}, {"action", {{"type", "chord"}, {"value", {"A", "LeftShift"}}}}}}},
            {"lighting", {{"mode", "pet_state"}, {"brightness", 255}, {"staticColor", "#ABCDEF"}}}};
}

TEST_F(DeviceConfigCommands, AFirstStartAnswersTheDefaultAndWritesNothing) {
    const Json got = value_of(page.call("get_orvane_device_config"));
    EXPECT_EQ(got, json::to_value(default_orvane_device_config()));
    EXPECT_EQ(got["enabled"], false);
    EXPECT_TRUE(got["selectedDeviceId"].is_null());
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(DeviceConfigCommands, SetStoresTheNormalFormAndGetAnswersItAgain) {
    // Keys of other modules are in the file beforehand, so the store is shown to replace its own
    // key only.
    write_file(R"({"theme": "dark", "other_module": {"kept": [1, 2.5, "x"]}})");
    const Json stored = value_of(page.call("set_orvane_device_config", {{"config", submitted_device_config()}}));
    EXPECT_EQ(stored["selectedDeviceId"], "28e9:3000:usb:serial:A1");
    EXPECT_EQ(stored["modelId"], "Orvane-ZMK");
    // One binding was submitted. The blank model became Orvane-ZMK, which has three keys, so keys
    // 0 and 2 were filled in around key 1.
    EXPECT_EQ(stored["keyBindings"].size(), 3u);
    EXPECT_EQ(stored["keyBindings"][1]["action"], (Json{{"type", "chord"}, {"value", {"LeftShift", "A"}}}));
    EXPECT_EQ(stored["lighting"]["mode"], "static");
    EXPECT_EQ(stored["lighting"]["brightness"], 100);
    EXPECT_EQ(stored["lighting"]["staticColor"], "#abcdef");
    EXPECT_EQ(value_of(page.call("get_orvane_device_config")), stored);

    // Another reader sees the stored form beside the other modules' keys, two blanks a level.
    const std::string script =
        "import json,sys\n"
        "text=open(sys.argv[1]).read()\n"
        "s=json.loads(text)\n"
        "assert s['theme']=='dark' and s['other_module']=={'kept':[1,2.5,'x']}, s\n"
        "c=s['orvane_device_config']\n"
        "assert json.dumps(s,indent=2,ensure_ascii=False)==text.rstrip('\\n'), 'indent'\n"
        "print(json.dumps(c,sort_keys=True,separators=(',',':')))\n";
    std::ofstream(home.path() / "check.py") << script;
    // Standard error is joined to the output so that a failed Python assertion appears in the
    // message below.
    FILE* pipe = popen(
        ("/usr/bin/python3 " + (home.path() / "check.py").string() + " " + settings_path().string() + " 2>&1").c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // The exit status is nonzero when an assertion in the script fails, so this also covers the
    // theme, the other module's key and the indentation.
    ASSERT_EQ(pclose(pipe), 0) << out;
    EXPECT_EQ(Json::parse(out), stored);

    // A second program over the same file reads back the same record, and a second store of it
    // changes no byte.
    const std::string before = file_text();
    // A store object of its own, so the answer has to come from the file and not from anything the
    // first store remembers.
    auto again = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home.path()));
    surfaces::PageCommandDispatcher restarted{[](std::function<void()> work) { work(); }};
    install_device_config_page_commands(restarted, again);
    commands::testing::BridgeFixture restarted_page;
    restarted.install(restarted_page.bridge);
    EXPECT_EQ(value_of(restarted_page.call("get_orvane_device_config")), stored);
    value_of(restarted_page.call("set_orvane_device_config", {{"config", stored}}));
    EXPECT_EQ(file_text(), before);
}

TEST_F(DeviceConfigCommands, AnUnreadableStoredValueIsAnsweredAsTheDefaultAndLeftInPlace) {
    // Valid JSON whose record lacks modelId, keyBindings and lighting: the file parses, but the
    // record does not read.
    const std::string damaged = R"({"orvane_device_config": {"enabled": true, "keyMode": "keymap"}, "theme": "light"})";
    write_file(damaged);
    EXPECT_EQ(value_of(page.call("get_orvane_device_config")), json::to_value(default_orvane_device_config()));
    EXPECT_EQ(file_text(), damaged);

    // Only an explicit store replaces it.
    value_of(page.call("set_orvane_device_config", {{"config", submitted_device_config()}}));
    const Json after = Json::parse(file_text());
    // The file as a whole was readable, so its other keys survive the replacement.
    EXPECT_EQ(after["theme"], "light");
    EXPECT_EQ(after["orvane_device_config"]["modelId"], "Orvane-ZMK");
}

TEST_F(DeviceConfigCommands, ADamagedFileIsReadAsNothingAndMovedAsideByTheNextStore) {
    // Cut off in the middle of a word, so here the whole file fails to parse, unlike the
    // unreadable record above.
    const std::string damaged = R"({"orvane_device_config": {"enabled": tru)";
    write_file(damaged);
    EXPECT_EQ(value_of(page.call("get_orvane_device_config")), json::to_value(default_orvane_device_config()));
    EXPECT_EQ(file_text(), damaged);
    const Json stored = value_of(page.call("set_orvane_device_config", {{"config", submitted_device_config()}}));
    EXPECT_EQ(Json::parse(file_text())["orvane_device_config"], stored);
    std::vector<std::string> kept;
    // Only the start of the kept file's name is known here, so the folder is searched for it.
    for (const auto& entry : std::filesystem::directory_iterator(settings_path().parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("settings.json.corrupt-")) {
            std::ifstream in(entry.path());
            kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // Exactly one copy, holding the damaged bytes unchanged.
    EXPECT_EQ(kept, std::vector<std::string>{damaged});
}

TEST_F(DeviceConfigCommands, AStoredValueIsAnsweredNormalised) {
    Json raw = submitted_device_config();
    raw["lighting"]["brightness"] = 250;
    write_file(Json{{"orvane_device_config", raw}}.dump());
    const Json got = value_of(page.call("get_orvane_device_config"));
    EXPECT_EQ(got["lighting"]["brightness"], 100);
    EXPECT_EQ(got["modelId"], "Orvane-ZMK");
    // Answered, not stored.
    EXPECT_EQ(Json::parse(file_text())["orvane_device_config"]["lighting"]["brightness"], 250);
}

TEST_F(DeviceConfigCommands, AMalformedConfigIsRefusedAndNothingStored) {
    Json bad = submitted_device_config();
    bad.erase("modelId");
    const Json reply = page.call("set_orvane_device_config", {{"config", bad}});
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"], "invalid args `config` for command `set_orvane_device_config`: missing field `modelId`");
    // Called with no arguments at all, which is refused as well.
    const Json missing = page.call("set_orvane_device_config");
    EXPECT_EQ(missing["ok"], false);
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(DeviceConfigCommands, AStoreThatFailsIsAnsweredWithItsText) {
    // The settings file's folder cannot be made where a plain file stands.
    std::ofstream(home.path() / "config") << "not a folder";
    const Json reply = page.call("set_orvane_device_config", {{"config", submitted_device_config()}});
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    // Only the start of the text is compared.
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Failed to ")) << reply.dump();
}

TEST(BacklightSettingsArgument, ReadOrTheArgumentError) {
    struct Case {
        Json args;
        // No value means the read must fail with the given error.
        std::optional<bool> enabled;
        std::string_view error;
    };
    // The settings may be an object or a one-element array. An absent key and an empty object both
    // fail under the same prefix, but with different endings.
    const Case cases[] = {
        {{{"deviceId", "d"}, {"settings", {{"enabled", true}}}}, true, ""},
        {{{"settings", Json::array({false})}}, false, ""},
        {{{"deviceId", "d"}},
         std::nullopt,
         "invalid args `settings` for command `apply_orvane_backlight_settings`: command "
         "apply_orvane_backlight_settings missing required key settings"},
        {{{"settings", Json::object()}},
         std::nullopt,
         "invalid args `settings` for command `apply_orvane_backlight_settings`: missing field `enabled`"},
    };
    for (const Case& c : cases) {
        const surfaces::CommandInvocation call{"apply_orvane_backlight_settings", "main", c.args};
        auto got = read_backlight_settings_argument(call);
        // Stops on a mismatch, because the branches below read the value or the error that the row
        // promises.
        ASSERT_EQ(got.has_value(), c.enabled.has_value()) << c.args.dump();
        if (got) {
            EXPECT_EQ(got->enabled, *c.enabled);
        } else {
            EXPECT_EQ(got.error(), Json(c.error));
        }
    }
}

}  // namespace
}  // namespace orvane::voice_keyboard
