// The pet domain over the real companion: its settings file (read back by Python), a recording
// window, and both announcements of a changed configuration.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_core/serial_thread_poster.hpp"
#include "pet_floating/pet_domain.hpp"
#include "domain_router.hpp"
#include "companion_window_double.hpp"
#include "pet_floating/companion.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"
#include "voice_data_support.hpp"

namespace orvane::pet_floating {
namespace {

using CallAnswer = surfaces::testing::RoutedAnswer;
using pet_floating::testing::RecordingCompanionWindow;
using surfaces::testing::DomainRouter;
using voice_data::testing::VoiceDataRuntime;

// One running pet domain for a test: the real companion and settings store, with a window double
// that records what it is told. The callbacks capture this, so a desk has to stay where it was
// built; the mutex member already rules out copying and moving. Members are initialised in the
// order they stand, and the companion's initialiser uses the window and settings declared above
// it.
struct PetDesk {
    VoiceDataRuntime rt;
    platform::fakes::TempDir dir;
    // Shared with the companion, so a test looks at the same file that setConfig writes.
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    std::shared_ptr<RecordingCompanionWindow> window = std::make_shared<RecordingCompanionWindow>();
    // Plays the part of the window's thread: work posted by the companion and by the procedures
    // runs here, not on the calling thread.
    std::shared_ptr<platform::MainThreadPoster> main_thread = app::make_serial_thread_poster("pet-test-main");
    // Guards the three lists below, which the callbacks may fill from a thread other than the
    // test's.
    std::mutex mutex;
    std::vector<std::string> page_events;  // name@target
    // Names only; the payload is dropped.
    std::vector<std::string> bus_events;
    std::vector<nlohmann::json> app_events;  // the configurations announced to every page
    std::shared_ptr<pet_floating::PetCompanion> companion = std::make_shared<pet_floating::PetCompanion>(
        std::make_shared<pet_floating::PetFloatingConfigState>(), window, settings,
        pet_floating::CompanionOutlets{
            .emit =
                [this](std::string_view name, const std::string&, std::optional<std::string_view> target) {
                    std::lock_guard lock(mutex);
                    // An event without a target is recorded with "*", so a broadcast can be told
                    // apart from one sent to a single page.
                    page_events.push_back(std::string(name) + "@" + std::string(target.value_or("*")));
                },
            .config_changed =
                [this](const nlohmann::json& config) {
                    std::lock_guard lock(mutex);
                    app_events.push_back(config);
                },
            .publish =
                [this](std::string_view name, const nlohmann::json&) {
                    std::lock_guard lock(mutex);
                    bus_events.emplace_back(name);
                },
            .post_main = [this](std::function<void()> task) { main_thread->post(std::move(task)); },
            .quick_ask_active = [] { return false; }});
    // Declared last and therefore destroyed first, while the companion, the poster and the runtime
    // it was built from still exist.
    std::unique_ptr<DomainRouter> api;

    // Sets up a single monitor at scale 1, with both the cursor and the primary index pointing at
    // it, so placement has a monitor to work with before the first call.
    PetDesk() {
        window->monitor_list = {platform::CompanionMonitor{"A", 0, 0, 1920, 1040, 1.0}};
        window->cursor_on = 0;
        window->primary = 0;
        api = std::make_unique<DomainRouter>(
            "pet", pet_procedures(rt.runtime, {.companion = companion, .post_main = [this](std::function<void()> t) {
                                                   main_thread->post(std::move(t));
                                               }}));
    }
    // Takes the bare procedure name and adds the domain prefix, so "getConfig" calls
    // pet.getConfig. The input stays empty for a procedure without arguments.
    CallAnswer call(std::string_view name, std::string_view input = "") {
        return api->call(rt.runtime.executor(), std::string("pet.") + std::string(name), input);
    }
    std::filesystem::path settings_file() const { return *settings->settings_file_path(); }
    // Reads in binary so that two results can be compared byte for byte; a file that cannot be
    // opened gives an empty string.
    std::string settings_bytes() const {
        std::ifstream in(settings_file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The stored configuration as another program reads the file.
std::string python_reads(const std::filesystem::path& file, std::string_view expression) {
    using namespace std::chrono_literals;
    // The expression is pasted into the Python source, while the path travels as an argument and
    // needs no quoting. The deadline keeps a hanging interpreter from hanging the test.
    auto run = platform::make_process_spawner()->run(
        {.program = "/usr/bin/python3",
         .args = {"-c",
                  "import json,sys; c=json.load(open(sys.argv[1]))['pet_floating_config']; print(" +
                      std::string(expression) + ")",
                  file.string()},
         .deadline = 30s});
    // A failure comes back as text, so the caller's comparison fails and shows the reason.
    if (!run || !run->succeeded()) return "python failed: " + (run ? run->stderr_text : run.error().message());
    return run->stdout_text;
}

// Follows one accepted change through all its effects: the answer, the held configuration, the
// file, the window and the announcements. Nothing waits between the call and the checks, so the
// answer may only come once all of that is done.
TEST(PetDomain, SetConfigStoresAppliesAndAnnouncesTheNormalisedConfiguration) {
    PetDesk desk;
    auto set = desk.call(
        "setConfig",
        R"({"enabled":true,"position":"top_left","render_engine":"video","size":"huge","pixelCompanion":"fox","spritesheetCompanion":"  forest-cat  ","circleMenuItems":[["voice","Voice","mic"]],"anchorEdge":"left"})");
    // Printing the body shows the refusal text if the call fails.
    ASSERT_EQ(set.status, 200) << set.body;
    const nlohmann::json applied = json::parse_tree(set.body);
    // Normalised: size fixed, the trimmed companion name, no anchor outside a manual position.
    EXPECT_EQ(applied["position"], "top_left");
    EXPECT_EQ(applied["renderEngine"], "video");
    EXPECT_EQ(applied["size"], "small");
    EXPECT_EQ(applied["spritesheetCompanion"], "forest-cat");
    // Reading a constant JSON object by key does not add the key, so the field has to be in the
    // answer as an explicit null.
    EXPECT_EQ(applied["anchorEdge"], nullptr);
    // JSON objects compare equal whatever the order of their keys; the item sent as a
    // three-element array must come back as an object.
    EXPECT_EQ(applied["circleMenuItems"], nlohmann::json::parse(R"([{"id":"voice","label":"Voice","icon":"mic"}])"));
    // pet.getConfig answers the same.
    EXPECT_EQ(desk.call("getConfig").body, set.body);
    // Stored under its key, as Python reads it back.
    EXPECT_EQ(python_reads(desk.settings_file(),
                           "c['position'], c['renderEngine'], c['pixelCompanion'], "
                           "c['spritesheetCompanion'], c['circleMenuItems'][0]['icon']"),
              "top_left video fox forest-cat mic\n");
    // The window received it, on its thread: created and shown in its collapsed presentation.
    EXPECT_TRUE(desk.window->created);
    EXPECT_TRUE(desk.window->visible);
    // Changing the configuration does not open the pet: the presentation is still the resting one.
    EXPECT_EQ(desk.companion->presentation().snapshot().mode, "collapsed");
    std::lock_guard lock(desk.mutex);
    // Every page hears the application event with the whole configuration; the companion's page
    // gets its own copy.
    EXPECT_EQ(desk.page_events, (std::vector<std::string>{"pet-floating-config-changed@companion"}));
    // Exactly one announcement, checked before the element is used.
    ASSERT_EQ(desk.app_events.size(), 1u);
    // The call runs while this test holds the lock, so getConfig must not announce anything: its
    // callback would block on the same mutex.
    EXPECT_EQ(desk.app_events[0], json::parse_tree(desk.call("getConfig").body));
    EXPECT_EQ(desk.bus_events, std::vector<std::string>{"pet.config_changed"});
}

// Companion names are names: a value that could walk the file system is refused before anything
// is stored, applied or announced.
TEST(PetDomain, PathLikeCompanionNamesAreRefusedAndNothingChanges) {
    PetDesk desk;
    // One accepted change first, so there is a file, a window and a single event to compare with
    // after the refusals.
    ASSERT_EQ(desk.call("setConfig", R"({"enabled":true,"position":"bottom_right"})").status, 200);
    const std::string before = desk.settings_bytes();
    const int creations = desk.window->creations;
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // The second row uses the snake_case alias, yet the message names the camelCase field. In the
    // third, the raw string holds a JSON escape, so the name contains one backslash. The last row
    // is refused too, although normalising would replace an unknown video companion; the check
    // therefore has to come before normalising.
    const std::vector<Case> cases = {
        {R"({"enabled":true,"position":"top_left","spritesheetCompanion":"../x"})",
         "Bad request: spritesheetCompanion must be a companion name, not a path"},
        {R"({"enabled":true,"position":"top_left","spritesheet_companion":"a/b"})",
         "Bad request: spritesheetCompanion must be a companion name, not a path"},
        {R"({"enabled":true,"position":"top_left","spritesheetCompanion":"a\\b"})",
         "Bad request: spritesheetCompanion must be a companion name, not a path"},
        {R"({"enabled":true,"position":"top_left","spritesheetCompanion":".hidden"})",
         "Bad request: spritesheetCompanion must be a companion name, not a path"},
        {R"({"enabled":true,"position":"top_left","videoCompanion":"../../etc/passwd"})",
         "Bad request: videoCompanion must be a companion name, not a path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto answer = desk.call("setConfig", c.input);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, c.message);
    }
    EXPECT_EQ(desk.settings_bytes(), before);
    EXPECT_EQ(desk.window->creations, creations);
    // Every refused input asks for top_left, so a value that slipped through would show here.
    EXPECT_EQ(json::parse_tree(desk.call("getConfig").body)["position"], "bottom_right");
    std::lock_guard lock(desk.mutex);
    // The one event belongs to the accepted call at the start.
    EXPECT_EQ(desk.bus_events.size(), 1u);
    // A plain name with a dot inside is a name.
    EXPECT_FALSE(pet_companion_path_problem(pet_floating::PetFloatingConfig{.spritesheet_companion = "cat.v2"}));
}

// A settings file that cannot be written fails the call and leaves the held configuration, the
// window and the pages as they were.
TEST(PetDomain, AFailedWriteLeavesEverythingAsItWas) {
    // This desk has had no successful setConfig, so the window must still be uncreated and both
    // lists empty. That only holds if the write comes before the window and the announcements.
    PetDesk desk;
    const auto before = desk.call("getConfig").body;
    // Opening a directory as a file for writing fails, which gives a write error without touching
    // permissions.
    std::filesystem::create_directories(desk.settings_file());  // a folder where the file goes
    auto answer = desk.call("setConfig", R"({"enabled":true,"position":"top_left"})");
    EXPECT_EQ(answer.status, 500);
    EXPECT_FALSE(answer.body.empty());
    EXPECT_EQ(desk.call("getConfig").body, before);
    EXPECT_FALSE(desk.window->created);
    std::lock_guard lock(desk.mutex);
    EXPECT_TRUE(desk.page_events.empty());
    EXPECT_TRUE(desk.bus_events.empty());
}

// The decoding step of pet.setConfig as the router runs it: the form, then the path check.
TEST(PetSetConfigDecodingStep, RunsBeforeTheBody) {
    VoiceDataRuntime rt;
    // No companion is supplied, so the decoding step has to work from the input alone.
    DomainRouter api("pet", pet_procedures(rt.runtime, {}));
    const auto* entry = api.router().find("pet.setConfig");
    ASSERT_NE(entry, nullptr);
    // The step is an optional callable; an empty one must end the test before it is called.
    ASSERT_TRUE(entry->check_input);
    // The form is checked first, so a missing field is reported before any name is looked at.
    EXPECT_EQ(entry->check_input(json::parse_tree(R"({"enabled":true})")).error(), "missing field `position`");
    // The ninth element of the array form is the video companion, so the path check also covers
    // values given by position. The text has no "Bad request: " in front; that appears only in the
    // routed answer.
    EXPECT_EQ(entry->check_input(json::parse_tree(R"([true,"p","d","m","s","g","r","c","../v"])")).error(),
              "videoCompanion must be a companion name, not a path");
    // Two elements are enough, as the rest is optional.
    EXPECT_TRUE(entry->check_input(json::parse_tree(R"([true,"p"])")));
    const auto* get = api.router().find("pet.getConfig");
    // getConfig takes no argument, so even an empty object is refused.
    EXPECT_EQ(get->check_input(json::parse_tree("{}")).error(), "invalid type: map, expected unit");
}
}  // namespace
}  // namespace orvane::pet_floating
