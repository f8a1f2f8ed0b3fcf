/*
 * Tests SettingsStore on a real settings.json in a temporary config folder. Most tests plant file
 * content, call the store and compare the resulting bytes, because the exact form and the survival
 * of members it did not touch are part of the contract. Others cover what happens around a write:
 * the lock file and its deadline, damaged content kept aside, links, file modes and leftover
 * temporary files. The last ones race threads and forked processes, kill a writer in mid-write and
 * compare the output with Python's json module.
 */
#include "settings_store/settings_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "settings_store/json_text.hpp"

namespace orvane::settings_store {
namespace {
namespace fs = std::filesystem;
using platform::fakes::FakeAppDirectories;
using platform::fakes::TempDir;

// Returns the bytes as they are. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates the folders above the file and replaces its content. The stream closes at the end of the
// statement, so the bytes can be read right after. If the path is a link, the file it names is
// written.
void put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Every lookup fails, to show how the store reports having no config folder.
class FailingDirectories final : public platform::AppDirectories {
public:
    Result<fs::path> config_dir() const override { return fail("no home"); }
    Result<fs::path> data_dir() const override { return fail("no home"); }
    Result<fs::path> cache_dir() const override { return fail("no home"); }
    Result<fs::path> log_dir() const override { return fail("no home"); }
    Result<fs::path> runtime_dir() const override { return fail("no home"); }
};

class SettingsStoreTest : public ::testing::Test {
protected:
    // The folder comes first because the members below are built from its path.
    TempDir temp;
    SettingsStore store{std::make_shared<FakeAppDirectories>(temp.path())};
    fs::path dir = temp.path() / "config";
    fs::path file = dir / "settings.json";

    // Names of the set-aside copies in the config folder. The folder must exist already, or the
    // directory iterator throws.
    std::vector<std::string> corrupt_copies() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            if (name.starts_with("settings.json.corrupt-")) names.push_back(name);
        }
        return names;
    }
};

TEST_F(SettingsStoreTest, ReadWithoutFileCreatesTheDirectoryButNoFile) {
    EXPECT_FALSE(store.read_setting<std::string>("locale"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(file));
    // Removing a key when there is no file is a plain "false", not an error, and must not create
    // the file either.
    EXPECT_EQ(store.remove_settings_config_key("locale"), Result<bool>(false));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsStoreTest, WritesArePrettyOrderedByNameAndEndWithoutLineBreak) {
    ASSERT_TRUE(store.write_setting("b", std::string("x")));
    ASSERT_TRUE(store.write_setting("a", true));
    // An 8-bit integer has to be written as the number 3, not as a character.
    ASSERT_TRUE(store.write_setting("Zeta", std::uint8_t{3}));
    nlohmann::json record = {{"enabled", true}, {"position", "left"}, {"displayMode", "pet"}};
    ASSERT_TRUE(store.write_setting("rec", record));
    // Members are sorted by byte value at both levels, so "Zeta" comes before "a" and
    // "displayMode" before "enabled", whatever order they were written in. The text ends at the
    // closing brace.
    EXPECT_EQ(slurp(file),
              "{\n  \"Zeta\": 3,\n  \"a\": true,\n  \"b\": \"x\",\n  \"rec\": {\n"
              "    \"displayMode\": \"pet\",\n    \"enabled\": true,\n    \"position\": \"left\"\n"
              "  }\n}");
    EXPECT_EQ(store.read_setting<std::string>("b"), "x");
    EXPECT_EQ(store.read_setting<bool>("a"), true);
}

TEST_F(SettingsStoreTest, UnknownKeysSurviveAndValuesAreReplacedWhole) {
    put(file, R"({"mystery": {"deep": [1, 2, {"z": null}]}, "rec": {"old": 1, "keep": 2}})");
    // The new value takes the place of the old object; "old" and "keep" are not merged into it.
    ASSERT_TRUE(store.write_setting("rec", nlohmann::json{{"new", 1}}));
    auto root = nlohmann::json::parse(slurp(file));
    EXPECT_EQ(root["mystery"], nlohmann::json::parse(R"({"deep": [1, 2, {"z": null}]})"));
    EXPECT_EQ(root["rec"], nlohmann::json({{"new", 1}}));
}

// Members a write does not touch keep their text: numbers are not rewritten in another form.
TEST_F(SettingsStoreTest, NumbersOfMembersNotWrittenKeepTheirText) {
    // None of these numbers would survive a trip through a parsed value unchanged: 1.10 would lose
    // its zero, the 30-digit integer fits no 64-bit type, and 1E5 and 2.50e-3 would be spelled
    // anew.
    put(file, R"({"ratio": 1.10, "huge": 123456789012345678901234567890, "sci": 1E5, "z": -0,)"
              R"( "deep": {"b": [1.0, 2.50e-3], "a": "\u00e9"}, "theme": "dark"})");
    ASSERT_TRUE(store.write_setting("theme", std::string("light")));
    // Only numbers keep their spelling. Layout and member order are made new, and the escaped
    // letter in "a" comes out as the character itself.
    EXPECT_EQ(slurp(file),
              "{\n  \"deep\": {\n    \"a\": \"\u00e9\",\n    \"b\": [\n      1.0,\n      2.50e-3\n    ]\n  },\n"
              "  \"huge\": 123456789012345678901234567890,\n  \"ratio\": 1.10,\n  \"sci\": 1E5,\n"
              "  \"theme\": \"light\",\n  \"z\": -0\n}");
    // Removal rewrites the file too and has to keep the number texts in the same way.
    ASSERT_EQ(store.remove_settings_config_key("theme"), Result<bool>(true));
    EXPECT_NE(slurp(file).find("\"ratio\": 1.10,"), std::string::npos);
    EXPECT_NE(slurp(file).find("\"huge\": 123456789012345678901234567890,"), std::string::npos);
}

// A file the user made read-only is left as it is; any other mode the user gave it stays.
TEST_F(SettingsStoreTest, AReadOnlyFileIsRefusedAndAnotherModeIsKept) {
    put(file, R"({"theme": "dark"})");
    // Replacing a file by rename needs write access to the folder, not to the file, so the system
    // would not stop it. The refusal has to come from the store looking at the mode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto written = store.write_setting("theme", std::string("light"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Failed to write config: settings.json is read-only");
    EXPECT_EQ(store.remove_settings_config_key("theme").error().message(),
              "Failed to write config: settings.json is read-only");
    EXPECT_EQ(slurp(file), R"({"theme": "dark"})");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Owner read and write plus group read. A replacement file made with default permissions would
    // lose this mode, so the store has to carry it over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(store.write_setting("theme", std::string("light")));
    EXPECT_EQ(store.read_setting<std::string>("theme"), "light");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SettingsStoreTest, ValuesOfTheWrongShapeReadAsAbsentAndAreReplacedOnWrite) {
    // 256 is one past the largest 8-bit value and -1 lies below zero; both must read as absent
    // instead of wrapping to 0 or 255. The text "true" is not taken for a boolean.
    put(file, R"({"locale": 5, "flag": "true", "step": 256, "neg": -1, "ok": 3})");
    EXPECT_FALSE(store.read_setting<std::string>("locale"));
    EXPECT_FALSE(store.read_setting<bool>("flag"));
    EXPECT_FALSE(store.read_setting<std::uint8_t>("step"));
    EXPECT_FALSE(store.read_setting<std::uint8_t>("neg"));
    EXPECT_EQ(store.read_setting<std::uint8_t>("ok"), 3);
    ASSERT_TRUE(store.write_setting("locale", std::string("en")));
    EXPECT_EQ(store.read_setting<std::string>("locale"), "en");
}

TEST_F(SettingsStoreTest, UnparsableContentIsKeptAsideBeforeAWriteReplacesIt) {
    const std::string torn = "{\"locale\": \"en\", \"theme\": \"li";
    put(file, torn);
    EXPECT_FALSE(store.read_setting<std::string>("locale"));
    const auto damaged = store.snapshot();
    EXPECT_EQ(damaged.state, SettingsFileSnapshot::State::unparsable);
    EXPECT_FALSE(damaged.error.empty()) << "the reader's reason is what the user is told";
    // A removal has nothing to build on here, so it fails and leaves the torn text where it is.
    // Only a write, which brings a value of its own, may start a new file.
    auto removed = store.remove_settings_config_key("locale");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message().starts_with("Failed to parse config: "));
    EXPECT_EQ(slurp(file), torn);
    EXPECT_TRUE(store.moved_aside().empty()) << "nothing was moved yet";

    ASSERT_TRUE(store.write_setting("theme", std::string("dark")));
    EXPECT_EQ(slurp(file), "{\n  \"theme\": \"dark\"\n}");
    // The torn bytes must be found unchanged in exactly one copy, and moved_aside() must name that
    // same file.
    auto copies = corrupt_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(dir / copies[0]), torn);
    // The store remembers what it kept and why, for the notice on the main page.
    const auto kept = store.moved_aside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kept_as.filename().string(), copies[0]);
    EXPECT_FALSE(kept[0].reason.empty());

    // A second torn file in the same second gets a name of its own.
    put(file, "{");
    ASSERT_TRUE(store.write_setting("theme", std::string("light")));
    EXPECT_EQ(corrupt_copies().size(), 2u);
    EXPECT_EQ(store.moved_aside().size(), 2u);
}

// Runs each kind of unusable content through a read, a removal and a write. Reads find nothing,
// removals fail with the reason, and the write succeeds on a fresh object after keeping the old
// bytes if they are worth it.
TEST_F(SettingsStoreTest, ContentAWriteCannotBuildOnIsKeptAsideAndReplaced) {
    constexpr std::string_view kNotObject = "Settings config must be a JSON object";
    constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
    struct Case {
        std::string content;
        std::string remove_error_prefix;
        std::optional<std::string> kept_because;  // nothing: no content worth keeping
    };
    // An empty file and a bare null are replaced without a copy or a warning, though a removal
    // still fails on them. The other contents must be kept.
    const Case cases[] = {
        {"[]", std::string(kNotObject), std::string(kNotObject)},
        {"[1,2]", std::string(kNotObject), std::string(kNotObject)},
        {"\"text\"", std::string(kNotObject), std::string(kNotObject)},
        {"null", std::string(kNotObject), std::nullopt},
        {"", "Failed to parse config: ", std::nullopt},
        {"\xEF\xBB\xBF{\"k\": true}", "Failed to parse config: ", ""},
        {"{\"k\": \"\xFF\"}", "Failed to read config: " + std::string(kNotUtf8), std::string(kNotUtf8)},
        // Written by an editor in Latin-1.
        {slurp(fs::path(SETTINGS_FIXTURES_DIR) / "settings_latin1.json"),
         "Failed to read config: " + std::string(kNotUtf8), std::string(kNotUtf8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        put(file, c.content);
        // Clears the copies of the previous case so that the count below is about this one. It
        // follows put because put creates the folder that corrupt_copies walks through.
        for (const auto& name : corrupt_copies()) fs::remove(dir / name);
        // Reads and removals leave the content alone.
        EXPECT_FALSE(store.read_setting<bool>("k"));
        EXPECT_FALSE(store.read_setting<std::string>("locale"));
        auto removed = store.remove_settings_config_key("k");
        ASSERT_FALSE(removed);
        EXPECT_TRUE(removed.error().message().starts_with(c.remove_error_prefix)) << removed.error().message();
        EXPECT_EQ(slurp(file), c.content);

        // Capturing starts after the reads and the removal, so the warnings counted below come
        // from the write.
        testing_support::LogCapture logs;
        auto written = store.write_setting("k", false);
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(slurp(file), "{\n  \"k\": false\n}");
        auto copies = corrupt_copies();
        auto warnings = logs.messages();
        if (!c.kept_because) {
            EXPECT_TRUE(copies.empty());
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(slurp(dir / copies[0]), c.content);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("[Settings] Settings file did not parse (" + *c.kept_because))
            << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("); kept it as " + copies[0] + " and started a new one")) << warnings[0];
        // And the next write builds on the new file.
        ASSERT_TRUE(store.write_setting("locale", std::string("en")));
        EXPECT_EQ(store.read_setting<bool>("k"), false);
    }
}

// Takes the lock in two ways and checks that a write, a key removal and a file deletion each fail
// with the timeout text instead of hanging, while a read still works.
TEST_F(SettingsStoreTest, BehindAStuckLockHolderEveryChangeGivesUpAtItsDeadline) {
    using namespace std::chrono_literals;
    put(file, R"({"a": true})");
    const fs::path lock_file = dir / "settings.json.lock";
    // A second store on the same folder that waits 50 ms for the lock, which keeps the six
    // expected timeouts short.
    SettingsStore impatient(std::make_shared<FakeAppDirectories>(temp.path()), 50ms);
    // A failed ASSERT in here leaves the lambda only, so the test would go on with the next way of
    // holding the lock.
    auto expect_timed_out = [&] {
        auto written = impatient.write_setting("b", true);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), "Failed to lock config: timed out");
        auto removed = impatient.remove_settings_config_key("a");
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().message(), "Failed to lock config: timed out");
        auto deleted = impatient.delete_settings_file();
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().message(), "Failed to lock config: timed out");
        EXPECT_EQ(slurp(file), R"({"a": true})");
        EXPECT_EQ(impatient.read_setting<bool>("a"), true);  // reads take no lock
    };
    {
        SCOPED_TRACE("held by another writer of this process");
        // No wait is needed, as nobody holds the lock yet. It is released when "held" goes out of
        // scope at the end of the block.
        auto held = platform::ExclusiveFileLock::acquire(lock_file, 0ms);
        ASSERT_TRUE(held) << held.error().message();
        expect_timed_out();
    }
    {
        SCOPED_TRACE("held through another open file, as another process holds it");
        // Opened without O_CREAT: the lock file must still be there after the first block let go
        // of it.
        int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A flock belongs to the open file, not to the process. Holding it through a separate
        // descriptor therefore blocks the store just as a holder in another process would.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        expect_timed_out();
        ::close(fd);
    }
    // With both holders gone the same store must work again: a timeout leaves nothing behind that
    // blocks later writes.
    ASSERT_TRUE(impatient.write_setting("b", true));
    EXPECT_EQ(impatient.read_setting<bool>("b"), true);
}

TEST_F(SettingsStoreTest, RemovingAnAbsentKeyDoesNotRewrite) {
    ASSERT_TRUE(store.write_setting("a", true));
    auto before = fs::last_write_time(file);
    auto inode_text = slurp(file);
    // Lets the clock move on, so a needless rewrite would show as a different modification time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(store.remove_settings_config_key("b"), Result<bool>(false));
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_EQ(store.remove_settings_config_key("a"), Result<bool>(true));
    // Taking out the last key leaves an empty object; the file itself stays.
    EXPECT_EQ(slurp(file), "{}");
}

TEST_F(SettingsStoreTest, AnUnreadableFileFailsWritesWithTheSystemsText) {
    fs::create_directories(file);  // a directory where the file should be
    auto written = store.write_setting("a", true);
    ASSERT_FALSE(written);
    // Error 21 is Linux's EISDIR. Unlike content that does not parse, a failed read stops the
    // write, and nothing is moved aside or replaced.
    EXPECT_EQ(written.error().message(), "Failed to read config: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_FALSE(store.read_setting<bool>("a"));
}

TEST_F(SettingsStoreTest, DeletingTheFileTakesTheLockAndSaysWhetherItExisted) {
    // A file that is not there is reported as false, not as a failure.
    EXPECT_EQ(store.delete_settings_file(), Result<bool>(false));
    ASSERT_TRUE(store.write_setting("a", true));
    EXPECT_EQ(store.delete_settings_file(), Result<bool>(true));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(store.read_setting<bool>("a"));
}

// A settings file linked from the user's dotfiles: the settings in the file it names go, and the
// link stays where the user put it; what is not a file is never removed.
TEST_F(SettingsStoreTest, DeletingALinkedFileRemovesWhatItNamesAndKeepsTheLink) {
    const fs::path dotfiles = temp.path() / "dotfiles";
    struct Row {
        const char* name;
        std::function<void()> plant;
        std::string deleted;  // "true", "false" or the failure
        std::vector<fs::path> gone, kept;
    };
    // Each row plants a layout, names the outcome and lists the paths that must be gone or still
    // present. The lambdas refer to local paths, so they are run inside this test only.
    const Row rows[] = {
        {"a link to a file: the file goes, the link stays",
         [&] {
             put(dotfiles / "orvane.json", R"({"theme": "light"})");
             fs::create_symlink(dotfiles / "orvane.json", file);
         },
         "true",
         {dotfiles / "orvane.json"},
         {file, dotfiles}},
        {"a link through a link to a file",
         [&] {
             put(dotfiles / "orvane.json", "{}");
             fs::create_symlink(dotfiles / "orvane.json", dotfiles / "hop.json");
             fs::create_symlink(dotfiles / "hop.json", file);
         },
         "true",
         {dotfiles / "orvane.json"},
         {file, dotfiles / "hop.json"}},
        {"a dangling link: nothing to remove",
         [&] { fs::create_symlink(dotfiles / "gone.json", file); },
         "false",
         {},
         {file}},
        {"a link to a folder fails and removes nothing",
         [&] {
             put(dotfiles / "keep.txt", "x");
             fs::create_directory_symlink(dotfiles, file);
         },
         "Failed to remove config: found a directory",
         {},
         {file, dotfiles / "keep.txt"}},
        {"a folder where the file belongs fails and removes nothing",
         [&] { put(file / "inner", "x"); },
         "Failed to remove config: found a directory",
         {},
         {file / "inner"}},
    };
    for (const auto& row : rows) {
        fs::create_directories(dir);
        fs::create_directories(dotfiles);
        row.plant();
        const auto deleted = store.delete_settings_file();
        // Turns success and failure into one text, so a single column can describe either.
        EXPECT_EQ(deleted ? (*deleted ? "true" : "false") : deleted.error().message(), row.deleted) << row.name;
        // symlink_status looks at the link itself. Plain exists() follows it and would call a link
        // missing once its target is deleted, which is just the state the first two rows end in.
        for (const auto& path : row.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << row.name << path;
        for (const auto& path : row.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << row.name << path;
        // The next row plants its layout in fresh folders. remove_all deletes links without
        // following them.
        fs::remove_all(dir);
        fs::remove_all(dotfiles);
    }
}

TEST_F(SettingsStoreTest, PathFailuresAreReportedWithTheirTexts) {
    SettingsStore no_dir(std::make_shared<FailingDirectories>());
    // A read has no way to report the failure and just finds no value; the write below carries the
    // text.
    EXPECT_FALSE(no_dir.read_setting<bool>("a"));
    auto written = no_dir.write_setting("a", true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Failed to get config dir: no home");

    // The path given as root is an ordinary file, so no config folder can be created beneath it.
    put(temp.path() / "blocked" / "x", "");
    SettingsStore blocked(std::make_shared<FakeAppDirectories>(temp.path() / "blocked" / "x"));
    auto removed = blocked.remove_settings_config_key("a");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().message().starts_with("Failed to create config dir: "));
}

// One batch either lands as a whole or leaves the file as it was. The first batch has a good entry
// followed by one that cannot produce its value; the good one must not reach the file.
TEST_F(SettingsStoreTest, SeveralKeysLandInOneRewriteOrNotAtAll) {
    put(file, R"({"x": 1})");
    std::vector<SettingWrite> writes;
    writes.push_back(setting_write("a", true));
    // A write is a key and a function that fills in the value, so the failure arises while the new
    // content is being built.
    writes.push_back({"b", [](nlohmann::json&) -> Result<void> { return fail("no form"); }});
    auto written = store.write_settings(std::move(writes));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Serialize error: no form");
    EXPECT_EQ(slurp(file), R"({"x": 1})");

    std::vector<SettingWrite> both;
    both.push_back(setting_write("a", true));
    both.push_back(setting_write("b", false));
    ASSERT_TRUE(store.write_settings(std::move(both)));
    EXPECT_EQ(slurp(file), "{\n  \"a\": true,\n  \"b\": false,\n  \"x\": 1\n}");
}

// Covers three ways of linking the settings file elsewhere. Writes and removals must change the
// file at the end of the chain; renaming a new file over the link itself would cut the user's link
// and leave the real file stale.
TEST_F(SettingsStoreTest, ASettingsFileThatIsALinkIsRewrittenWhereTheLinkPoints) {
    const fs::path elsewhere = temp.path() / "dotfiles" / "orvane";
    const fs::path real = elsewhere / "settings.json";
    const struct {
        const char* name;
        std::vector<std::pair<fs::path, fs::path>> links;  // (link, what it names), made in order
    } cases[] = {
        {"absolute link", {{file, real}}},
        {"relative link", {{file, fs::path("..") / "dotfiles" / "orvane" / "settings.json"}}},
        {"link to a link", {{elsewhere / "current.json", "settings.json"}, {file, elsewhere / "current.json"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without the links of the one before. The real file is written before
        // the links are made.
        fs::remove_all(dir);
        fs::remove_all(elsewhere);
        fs::create_directories(dir);
        put(real, R"({"kept": 1})");
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);

        ASSERT_TRUE(store.write_setting("a", true));
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(slurp(real), "{\n  \"a\": true,\n  \"kept\": 1\n}");
        ASSERT_EQ(store.remove_settings_config_key("kept"), Result<bool>(true));
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(slurp(real), "{\n  \"a\": true\n}");
        EXPECT_EQ(store.read_setting<bool>("a"), true);
    }

    // Content that does not parse is kept aside beside the file it was in; the link stays.
    put(real, "{torn");
    ASSERT_TRUE(store.write_setting("b", false));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(real), "{\n  \"b\": false\n}");
    // Searches the folder of the real file. A copy put next to the link in "config" would not be
    // found here.
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(elsewhere)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with("settings.json.corrupt-")) aside.push_back(slurp(entry.path()));
    }
    EXPECT_EQ(aside, std::vector<std::string>{"{torn"});
}

TEST_F(SettingsStoreTest, StaleTemporaryFilesOfAKilledWriterAreCleared) {
    // Stands for the half-written file of a writer that died before it could rename it.
    put(dir / ".settings.json.tmp-999-0", "{\"half");
    ASSERT_TRUE(store.write_setting("a", true));
    // No temporary file may be left, neither the planted one nor one from the write just made.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".settings.json.tmp-"));
}

// Eight threads write 15 keys each, and the file must end with all 120. Each write reads the file,
// adds a key and replaces it, so two writers overlapping without a lock would lose one of the
// keys.
TEST_F(SettingsStoreTest, ConcurrentWritersFromManyThreadsKeepEveryKey) {
    constexpr int kThreads = 8;
    constexpr int kKeysEach = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            SettingsStore own(std::make_shared<FakeAppDirectories>(temp.path()));
            for (int k = 0; k < kKeysEach; ++k) {
                auto key = "t" + std::to_string(t) + "_" + std::to_string(k);
                // Even keys go through the store shared by the threads and odd ones through the
                // thread's own, so exclusion is tested both within one instance and between
                // instances.
                auto& writer = (k % 2 == 0) ? store : own;
                EXPECT_TRUE(writer.write_setting(key, std::uint8_t(k)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto root = nlohmann::json::parse(slurp(file));
    EXPECT_EQ(root.size(), std::size_t(kThreads * kKeysEach));
}

// Runs `body` in a forked child that exits with 0 when it returns true.
pid_t fork_child(const std::function<bool()>& body) {
    // A failed fork returns -1, which callers check for with ASSERT_GT.
    pid_t pid = ::fork();
    // _Exit ends the child at once without destructors or exit handlers, so its copies of the
    // fixture and of the test runner are not torn down and the child does not return into the
    // test.
    if (pid == 0) std::_Exit(body() ? 0 : 1);
    return pid;
}

// Waits for the child and gives its exit code, or -1 if a signal ended it.
int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsStoreTest, ConcurrentWritersFromTwoProcessesKeepEveryKey) {
    constexpr int kKeysEach = 40;
    // Builds the body of one child. The prefix is captured by value because the body runs after
    // this call has returned.
    auto writer = [this](std::string prefix) {
        return [this, prefix] {
            SettingsStore own(std::make_shared<FakeAppDirectories>(temp.path()));
            for (int k = 0; k < kKeysEach; ++k) {
                if (!own.write_setting(prefix + std::to_string(k), true)) return false;
            }
            return true;
        };
    };
    // Both children are started before either is waited for; otherwise they would run one after
    // the other and never compete for the file.
    pid_t first = fork_child(writer("p1_"));
    pid_t second = fork_child(writer("p2_"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(wait_exit(first), 0);
    EXPECT_EQ(wait_exit(second), 0);
    auto root = nlohmann::json::parse(slurp(file));
    // Two times 40 keys: the lock has to hold between processes, not only between threads.
    EXPECT_EQ(root.size(), std::size_t(2 * kKeysEach));
}

TEST_F(SettingsStoreTest, AWriterKilledMidWriteLeavesTheLastCompletedWrite) {
    // Padding makes each write take long enough to be caught in the middle now and then.
    nlohmann::json padding = nlohmann::json::array();
    for (int i = 0; i < 2000; ++i) padding.push_back("padding entry number " + std::to_string(i));
    ASSERT_TRUE(store.write_setting("padding", padding));
    // The child reads this counter to know where to go on, so it must exist before the first
    // round.
    ASSERT_TRUE(store.write_setting("counter", nlohmann::json(0)));

    // A fixed seed repeats the same series of delays in each run, though the moment of the kill
    // still depends on the system.
    std::mt19937 rng(42);
    for (int round = 0; round < 25; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = fork_child([&] {
            ::close(fds[0]);
            SettingsStore own(std::make_shared<FakeAppDirectories>(temp.path()));
            // Goes on from the number in the file, which also shows that a new store can read what
            // the killed one left.
            for (long n = own.read_setting<nlohmann::json>("counter")->get<long>() + 1;; ++n) {
                if (!own.write_setting("counter", nlohmann::json(n))) return false;
                // The number is sent only after the write has returned, so what arrives in the
                // pipe was completed. A pipe write this small is not split, so the kill cannot
                // leave half a number.
                if (::write(fds[1], &n, sizeof n) != sizeof n) return false;
            }
        });
        ::close(fds[1]);
        // The parent's write end is closed by now, so the loop that drains the pipe after the kill
        // stops at end of file instead of blocking.
        ASSERT_GT(child, 0);
        // Wait for a first completed write, then let it run a little before the kill.
        long last = -1, n = 0;
        // Blocks until the child has finished one write, so "last" holds a real number whenever
        // the kill comes.
        ASSERT_EQ(::read(fds[0], &n, sizeof n), ssize_t(sizeof n));
        last = n;
        // Waits between 500 and 5499 microseconds, to hit different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 5000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        while (::read(fds[0], &n, sizeof n) == ssize_t(sizeof n)) last = n;
        ::close(fds[0]);

        // The file must parse in full: a torn mix of old and new content would fail here.
        auto parsed = parse_json_text(slurp(file));
        ASSERT_TRUE(parsed) << "round " << round;
        auto counter = (*parsed)["counter"].get<long>();
        // The write in flight at the kill may or may not have been renamed into place.
        EXPECT_TRUE(counter == last || counter == last + 1) << counter << " vs " << last;
        // The large member has to survive unharmed as well, not just the counter.
        EXPECT_EQ((*parsed)["padding"], padding);
    }
}

// A random float-free value: nested objects and arrays, texts with escapes and non-ASCII.
nlohmann::json random_value(std::mt19937& rng, int depth) {
    // Pieces on which JSON writers may differ: quote, backslash, control characters, DEL, slash
    // and multi-byte UTF-8.
    static const std::vector<std::string> fragments = {"a",
                                                       "Z",
                                                       "_",
                                                       " ",
                                                       "\"",
                                                       "\\",
                                                       "\n",
                                                       "\t",
                                                       "\x01",
                                                       "\x1f",
                                                       "\x7f",
                                                       "/",
                                                       "\xC3\xA9",
                                                       "\xE4\xB8\xAD",
                                                       "\xF0\x9F\x98\x80",
                                                       "\xE2\x80\xA8",
                                                       "key",
                                                       "0"};
    auto text = [&] {
        // Joins zero to five pieces, so empty texts and repeated object keys can occur.
        std::string s;
        for (int i = rng() % 6; i > 0; --i) s += fragments[rng() % fragments.size()];
        return s;
    };
    // Beyond depth 3 only the cases 0 to 4 are drawn, which are scalars, so the recursion ends.
    switch (depth > 3 ? rng() % 5 : rng() % 7) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        // Shifts the generator's 0 to 2^32 - 1 down to the signed 32-bit range.
        case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
        case 3:
            // The largest unsigned and the smallest signed 64-bit values. The latter is written as
            // a subtraction because 9223372036854775808 does not fit the signed type.
            return rng() % 2 ? nlohmann::json(std::uint64_t(18446744073709551615ULL))
                             : nlohmann::json(std::int64_t(-9223372036854775807LL - 1));
        case 4: return text();
        case 5: {
            auto array = nlohmann::json::array();
            for (int i = rng() % 4; i > 0; --i) array.push_back(random_value(rng, depth + 1));
            return array;
        }
        default: {
            auto object = nlohmann::json::object();
            for (int i = rng() % 5; i > 0; --i) object[text()] = random_value(rng, depth + 1);
            return object;
        }
    }
}

// Writes 40 random files and compares them with json.dumps. Floats are left out because the two
// notations differ: Python writes 1e+16 where this code writes 1e16. Python sorts keys by code
// point, which is the same order as sorting their UTF-8 bytes.
TEST_F(SettingsStoreTest, WrittenFileMatchesPythonsSortedIndentedDump) {
    std::mt19937 rng(7);
    auto inputs = nlohmann::json::array();
    std::vector<std::string> written;
    for (int round = 0; round < 40; ++round) {
        // Starts without a file, so the result holds this round's keys and nothing from earlier
        // rounds.
        fs::remove(file);
        nlohmann::json expected_root = nlohmann::json::object();
        std::vector<SettingWrite> writes;
        for (int i = 0; i < 4; ++i) {
            // The same key can be drawn twice in a round. expected_root then keeps the later
            // value, and the batch write must do the same.
            auto key = "k" + std::to_string(rng() % 100) + (rng() % 2 ? "\xC3\xA9" : "A");
            auto value = random_value(rng, 0);
            expected_root[key] = value;
            writes.push_back(setting_write(key, value));
        }
        ASSERT_TRUE(store.write_settings(std::move(writes)));
        written.push_back(slurp(file));
        inputs.push_back(expected_root);
    }

    // One interpreter for all rounds; each dump is followed by a NUL separator.
    platform::ProcessRequest request;
    request.program = "/usr/bin/python3";
    // A NUL can separate the dumps because JSON escapes that character inside strings.
    request.args = {"-c",
                    "import json,sys\n"
                    "for v in json.loads(sys.stdin.buffer.read().decode('utf-8')):\n"
                    "    sys.stdout.buffer.write(json.dumps(v,indent=2,sort_keys=True,"
                    "ensure_ascii=False).encode('utf-8')+b'\\0')\n"};
    request.stdin_text = inputs.dump(-1, ' ', true);  // ASCII escapes: independent of our writer
    auto outcome = platform::make_process_spawner()->run(request);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << outcome->stderr_text;
    std::vector<std::string> expected;
    std::stringstream stream(outcome->stdout_text);
    // Each dump ends with a NUL, so the split gives one part per round and no empty one at the
    // end.
    for (std::string part; std::getline(stream, part, '\0');) expected.push_back(part);
    ASSERT_EQ(expected.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], expected[i]) << "round " << i;
}

}  // namespace
}  // namespace orvane::settings_store
