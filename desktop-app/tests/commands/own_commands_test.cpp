/*
 * Sends page commands through a real command bridge to the program's own handlers and compares the
 * complete JSON replies. The fixture installs the handlers on a dispatcher, connects that to the
 * bridge, and gives each test a home folder of its own in the temporary directory. Work runs in
 * place and the main thread is run by hand, so a reply is there as soon as call() returns. The
 * export tests then look at the disk as well, because a correct reply alone does not show which
 * files were touched.
 */
#include "commands/own_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge_fixture.hpp"
#include "voice_input/state.hpp"
#include "surfaces/page_call.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::commands {

using surfaces::invalid_args_text;
using surfaces::Json;
using surfaces::PageCommandDispatcher;
namespace {

namespace fs = std::filesystem;

// The slot count alone: these tests are about the file, not the edition's slot rules.
class SlotCountCheck final : public KeyboardProfileValidation {
public:
    // Hands the profile back unchanged when the count is right. The failure text reaches the page
    // word for word, as the refusal test checks.
    Result<config::KeyboardEditionProfile> validate_keyboard_profile(
        const config::KeyboardEditionProfile& profile) const override {
        if (profile.slots.size() != 16) return fail("Keyboard profile must contain exactly 16 slots");
        return profile;
    }
};

class OwnCommands : public ::testing::Test {
protected:
    OwnCommands() {
        registry.manage_new<voice_input::VoiceInputAudioCaptureState>();
        fs::create_directories(home);
        install_own_page_commands(dispatcher, registry,
                                  {.home_dir = [this]() -> std::expected<fs::path, std::string> {
                                       // Read on each call and not once at installation, so a test
                                       // can set home_missing after the fixture is built.
                                       if (home_missing) return std::unexpected(std::string("HOME is not set"));
                                       return home;
                                   },
                                   .profile_validation = std::make_shared<SlotCountCheck>()});
        dispatcher.install(page.bridge);
    }
    ~OwnCommands() override { fs::remove_all(home); }
    // The call record points at args and the callback writes to the local reply, so the main
    // thread is run before either goes out of scope. A command that is never answered yields the
    // string "no reply", which fails the comparison instead of reading an empty optional.
    Json call(const std::string& command, Json args) {
        std::optional<std::string> reply;
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", command, &args};
        page.bridge.handle_async(page_call, [&](std::string text) { reply = std::move(text); });
        page.loop.run_pending();
        return reply ? Json::parse(*reply) : Json("no reply");
    }
    // The seed, the test name and the object's address together make it unlikely that tests
    // running at the same time share a folder, which matters because the destructor deletes it
    // whole.
    fs::path home = fs::temp_directory_path() /
                    ("own-commands-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                     std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    bool home_missing = false;
    StateRegistry registry;
    testing::BridgeFixture page;
    // Runs work at once on the calling thread, so one run of the main thread in call() is enough
    // to deliver the answer. Declared last, it is destroyed before the registry and the bridge it
    // was set up with.
    PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};
};

TEST_F(OwnCommands, TranscriptionCaptureCanOnlyBeSwitchedOff) {
    // A missing directory and a null one both mean off and succeed. An empty string still counts
    // as a directory and is refused, while a number fails earlier, on its type.
    const std::pair<Json, Json> cases[] = {
        {Json::object(), {{"ok", true}, {"value", nullptr}}},
        {{{"outputDirectory", nullptr}}, {{"ok", true}, {"value", nullptr}}},
        {{{"outputDirectory", "/tmp/capture"}},
         {{"ok", false}, {"error", "transcription audio capture is only available in debug builds"}}},
        {{{"outputDirectory", ""}},
         {{"ok", false}, {"error", "transcription audio capture is only available in debug builds"}}},
        {{{"outputDirectory", 5}},
         {{"ok", false},
          {"error", invalid_args_text("outputDirectory", "configure_dev_transcription_audio_capture",
                                      "invalid type: integer `5`, expected a string")}}},
    };
    for (const auto& [args, answer] : cases) {
        EXPECT_EQ(call("configure_dev_transcription_audio_capture", args), answer) << args;
        // Checked after every case, refused ones included: a refusal must not leave a directory
        // set.
        EXPECT_FALSE(registry.get<voice_input::VoiceInputAudioCaptureState>()->output_directory()) << args;
    }
}

// The count is a parameter so that a test can miss the required 16. With 15 the slots run from k0
// to k14.
Json migration_with_slots(std::size_t count) {
    Json slots = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        slots.push_back({{"id", "k" + std::to_string(i)}, {"action", {{"type", "unassigned"}}}});
    return {{"profile", {{"slots", slots}}}, {"keyflows", Json::array({{{"id", "f1"}, {"name", "Greet"}}})}};
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_F(OwnCommands, HandOffExportWritesTheRecordOnce) {
    const fs::path file = home / ".orvane/keyboard-migrations/dudor-v1.json";
    EXPECT_EQ(call("export_keyboard_edition_legacy_migration", {{"migration", migration_with_slots(16)}}),
              (Json{{"ok", true}, {"value", true}}));
    const Json written = Json::parse(read_text(file));
    EXPECT_EQ(written, migration_with_slots(16));
    // Other users of the machine must not be able to read the exported profile.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);
    // A second export finds the file and leaves it as it was.
    EXPECT_EQ(call("export_keyboard_edition_legacy_migration", {{"migration", migration_with_slots(16)}}),
              (Json{{"ok", true}, {"value", false}}));
    // Both exports send the same record, so it is the value false in the reply that tells that the
    // second one wrote nothing.
    EXPECT_EQ(Json::parse(read_text(file)), migration_with_slots(16));
    // Nothing but the hand-off file is left in its folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(OwnCommands, HandOffExportNeverOverwritesOrFollowsALink) {
    const fs::path dir = home / ".orvane/keyboard-migrations";
    const fs::path outside = home / "outside.txt";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        Json answer;
    };
    // The first four cases are answered as success with false: something already holds the place,
    // so nothing is written. A dangling link counts too, although fs::exists would call it
    // missing. Only a linked folder is an error.
    const Case cases[] = {
        {"completion marker present",
         [&] { std::ofstream(dir / "dudor-v1.completed") << "done"; },
         {{"ok", true}, {"value", false}}},
        {"hand-off file present",
         [&] { std::ofstream(dir / "dudor-v1.json") << "old"; },
         {{"ok", true}, {"value", false}}},
        {"dangling link in its place",
         [&] { fs::create_symlink(home / "nowhere", dir / "dudor-v1.json"); },
         {{"ok", true}, {"value", false}}},
        {"link to another file in its place",
         [&] { fs::create_symlink(outside, dir / "dudor-v1.json"); },
         {{"ok", true}, {"value", false}}},
        {"linked folder",
         [&] {
             fs::remove_all(dir);
             fs::create_directories(home / "elsewhere");
             fs::create_directory_symlink(home / "elsewhere", dir);
         },
         {{"ok", false}, {"error", "Failed to create migration directory: " + dir.string() + " is a symbolic link"}}},
    };
    for (const auto& c : cases) {
        // Each case starts from a new tree. remove_all takes away links and not their targets, and
        // outside.txt is written again for every case.
        fs::remove_all(home);
        fs::create_directories(dir);
        std::ofstream(outside) << "keep";
        c.prepare();
        // fs::exists follows links. before is "old" for the plain file and "keep" for the link to
        // outside.txt, and it stays empty in the other three cases, where the comparison at the
        // end of the loop is skipped.
        const auto before = fs::exists(dir / "dudor-v1.json") ? read_text(dir / "dudor-v1.json") : std::string();
        EXPECT_EQ(call("export_keyboard_edition_legacy_migration", {{"migration", migration_with_slots(16)}}), c.answer)
            << c.name;
        EXPECT_EQ(read_text(outside), "keep") << c.name;
        // In the linked folder case this shows that nothing was written through the link into its
        // target.
        EXPECT_FALSE(fs::exists(home / "elsewhere/dudor-v1.json")) << c.name;
        if (!before.empty()) {
            EXPECT_EQ(read_text(dir / "dudor-v1.json"), before) << c.name;
        }
    }
}

TEST_F(OwnCommands, HandOffExportRefusals) {
    EXPECT_EQ(call("export_keyboard_edition_legacy_migration", {{"migration", migration_with_slots(15)}}),
              (Json{{"ok", false}, {"error", "Keyboard profile must contain exactly 16 slots"}}));
    EXPECT_EQ(call("export_keyboard_edition_legacy_migration", Json::object()),
              (Json{{"ok", false},
                    {"error", invalid_args_text("migration", "export_keyboard_edition_legacy_migration",
                                                "command export_keyboard_edition_legacy_migration missing required "
                                                "key migration")}}));
    // The migration sent next is valid, so the failed home lookup is the one reason left for a
    // refusal.
    home_missing = true;
    EXPECT_EQ(call("export_keyboard_edition_legacy_migration", {{"migration", migration_with_slots(16)}}),
              (Json{{"ok", false}, {"error", "Failed to find home directory: HOME is not set"}}));
    // Covers all three refusals above: none of them may create even the folder, let alone the
    // file.
    EXPECT_FALSE(fs::exists(home / ".orvane"));
}

}  // namespace
}  // namespace orvane::commands
