/*
 * Tests how the hook bridge's path is quoted for the shell, how its command line is recognised,
 * and what an install and an uninstall do to Codex's hooks.json. The file tests work in a
 * temporary home: they lay down a starting file, call the install or uninstall, and read the
 * result back as a tree or as raw bytes. The expected events come from codex_hook_events(), beside
 * a literal count of 7 in two tests. Two tests start the separate CODEX_HOOKS_WRITER program,
 * because racing and killing need real processes that share one file.
 */
#include "agent_integration/codex_hooks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "agent_integration/config_file_editor.hpp"
#include "agent_integration/hook_command.hpp"
#include "base/json/tree_text.hpp"
#include "file_text.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::fakes::TempDir;
using testing_support::slurp;

// An ofstream does not create folders, so the parents come first. Binary mode keeps the bytes as
// given for later comparisons with slurp, and the temporary stream closes at the end of its
// statement, so the text is in the file before the caller goes on.
void write_codex_hooks_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Malformed text makes this throw, which gtest reports as a failure of the running test.
json read_codex_hooks(const fs::path& file) { return orvane::json::parse_tree(slurp(file)); }

// The managed groups under each event, and the commands of all entries in order.
std::size_t managed_group_count(const json& groups) {
    std::size_t count = 0;
    // A group adds at most 1, however many managed entries it holds.
    for (const json& group : groups) count += is_managed_codex_hook_group(group) ? 1 : 0;
    return count;
}

TEST(HookBridgeCommand, QuotesEveryPathShellWouldSplitOrExpand) {
    struct Case {
        std::string path;
        std::string word;
    };
    // The first two paths hold nothing the shell treats specially and stay bare; the others are
    // wrapped in single quotes, within which the shell expands nothing. A single quote cannot
    // stand inside such quotes, so it's becomes 'it'\''s': close, an escaped quote, open again.
    // Bytes outside ASCII are quoted as well.
    const std::vector<Case> cases = {
        {"/opt/orvane/quor-hook-bridge", "/opt/orvane/quor-hook-bridge"},
        {"/opt/a_b+c-1.2/quor-hook-bridge", "/opt/a_b+c-1.2/quor-hook-bridge"},
        {"/home/u/My Apps/quor-hook-bridge", "'/home/u/My Apps/quor-hook-bridge'"},
        {"/opt/$HOME/quor-hook-bridge", "'/opt/$HOME/quor-hook-bridge'"},
        {"/opt/a;rm -rf ~/quor-hook-bridge", "'/opt/a;rm -rf ~/quor-hook-bridge'"},
        {"/opt/`id`/q", "'/opt/`id`/q'"},
        {"/opt/it's/quor-hook-bridge", "'/opt/it'\\''s/quor-hook-bridge'"},
        {"/opt/a&b(c)/quor-hook-bridge", "'/opt/a&b(c)/quor-hook-bridge'"},
        {"/opt/tab\there", "'/opt/tab\there'"},
        {"/opt/\xc3\xa9t\xc3\xa9/quor-hook-bridge", "'/opt/\xc3\xa9t\xc3\xa9/quor-hook-bridge'"},
    };
    auto spawner = platform::make_process_spawner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string word = shell_quote_hook_bridge_path(c.path);
        EXPECT_EQ(word, c.word);
        // The added flag shows that the word ends at the first blank outside the quotes, and that
        // reading it back undoes the quoting.
        EXPECT_EQ(first_shell_word(word + " --provider codex"), c.path);
        // The shell itself reads the word back as the path, as one argument.
        platform::ProcessRequest request;
        request.program = "/bin/sh";
        // printf repeats its format for each argument, so a path split at its blank would print
        // "/home/u/My|Apps/quor-hook-bridge|", with two bars in place of one.
        request.args = {"-c", "printf '%s|' " + word};
        auto outcome = spawner->run(request);
        ASSERT_TRUE(outcome && outcome->succeeded());
        EXPECT_EQ(outcome->stdout_text, c.path + "|");
    }
}

TEST(HookBridgeCommand, RecognisesTheBridgeForOneProvider) {
    EXPECT_TRUE(is_hook_bridge_command("'/a b/quor-hook-bridge' --provider codex --event stop", "codex"));
    EXPECT_TRUE(is_hook_bridge_command("'/it'\\''s/quor-hook-bridge' --provider codex --event stop", "codex"));
    // Double quotes count too, although shell_quote_hook_bridge_path writes single ones.
    EXPECT_TRUE(is_hook_bridge_command("\"/a b/quor-hook-bridge\" --provider codex --event stop", "codex"));
    EXPECT_TRUE(is_hook_bridge_command("quor-hook-bridge --provider codex", "codex"));
    EXPECT_FALSE(is_hook_bridge_command("quor-hook-bridge --provider claude --event stop", "codex"));
    // The provider is compared as a whole word: "codex" being a prefix of "codexx" is not enough.
    EXPECT_FALSE(is_hook_bridge_command("quor-hook-bridge --provider codexx", "codex"));
    // The bridge has to be the command itself, so its name as an argument of another program does
    // not make the entry managed.
    EXPECT_FALSE(is_hook_bridge_command("my-logger quor-hook-bridge --provider codex", "codex"));
    // A quote that is never closed gives no complete first word, so nothing is recognised.
    EXPECT_FALSE(is_hook_bridge_command("'/open quote/quor-hook-bridge --provider codex", "codex"));
}

TEST(CodexHooksFile, InstallsOneManagedGroupPerEventAndKeepsTheUsers) {
    TempDir home;
    const fs::path file = codex_hooks_json_path(home.path());
    // The blank in the folder's name forces the quoted form of the command, which the check of
    // each entry below expects.
    const fs::path bridge = home.path() / "My Apps" / "quor-hook-bridge";
    // The second Stop group mixes a user's entry with a bridge entry at another path, and Custom
    // is an event outside the program's table. Both must come through with the user's part intact.
    write_codex_hooks_text(file, R"({"version": 1, "hooks": {"Stop": [
        {"matcher": "*", "hooks": [{"type": "command", "command": "notify-send done"}]},
        {"matcher": "*", "hooks": [{"type": "command", "command": "say bye"},
                                   {"type": "command", "command": "/old/quor-hook-bridge --provider codex --event stop"}]}
      ], "Custom": [{"matcher": "x", "hooks": []}]}})");
    ASSERT_TRUE(codex_install_hooks(home.path(), bridge));
    ASSERT_TRUE(codex_install_hooks(home.path(), bridge));  // no duplicate
    const json doc = read_codex_hooks(file);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["hooks"]["Custom"], json::parse(R"([{"matcher": "x", "hooks": []}])"));
    for (const CodexHookEvent& event : codex_hook_events()) {
        SCOPED_TRACE(std::string(event.name));
        const json& groups = doc["hooks"][std::string(event.name)];
        ASSERT_TRUE(groups.is_array());
        EXPECT_EQ(managed_group_count(groups), 1u);
        // The managed group is looked for at the end of the list, since an install places it after
        // the user's groups.
        const json& entry = groups.back()["hooks"][0];
        EXPECT_EQ(entry["command"],
                  "'" + bridge.string() + "' --provider codex --event " + std::string(event.bridge_arg));
        EXPECT_EQ(entry["description"], "quor-hooks managed");
        // The member is present just for the events whose table entry has a timeout; the others
        // leave it out.
        EXPECT_EQ(entry.contains("timeout"), event.timeout.has_value());
    }
    // The user's groups keep their order before the managed one; the mixed group loses only the
    // managed entry.
    const json& stop = doc["hooks"]["Stop"];
    // Two groups of the user's and one managed, after two installs.
    ASSERT_EQ(stop.size(), 3u);
    EXPECT_EQ(stop[0]["hooks"][0]["command"], "notify-send done");
    EXPECT_EQ(stop[1]["hooks"], json::parse(R"([{"type": "command", "command": "say bye"}])"));
    // A file that already held the program's entries (an earlier install's) is not kept as the
    // user's own.
    EXPECT_FALSE(fs::exists(file.string() + ".quor-pallo-backup"));

    ASSERT_TRUE(codex_uninstall_hooks(home.path()));
    const json after = read_codex_hooks(file);
    EXPECT_EQ(after["version"], 1);
    EXPECT_EQ(after["hooks"]["Custom"], json::parse(R"([{"matcher": "x", "hooks": []}])"));
    // The user's two groups stay, including the one that was mixed at the start.
    EXPECT_EQ(after["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(managed_group_count(after["hooks"]["Stop"]), 0u);
    // The lists the install created go with it.
    for (const CodexHookEvent& event : codex_hook_events()) {
        // Stop is left out because its list was the user's before the install.
        if (event.name != std::string_view("Stop")) {
            EXPECT_FALSE(after["hooks"].contains(std::string(event.name)));
        }
    }
}

// Every file under `dir` by its path below it.
std::vector<std::string> files_under_codex_home(const fs::path& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code overloads do not throw: a folder that cannot be opened gives an empty list,
    // and an error on the way ends the walk.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Folders are skipped, so two snapshots compare files alone.
        if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir).string());
    }
    // The order of a directory walk is unspecified; sorting lets two snapshots be compared with
    // ==.
    std::sort(files.begin(), files.end());
    return files;
}

// Switched on (twice, the second time with the bridge elsewhere) and off, Codex's folder holds
// exactly the user's files again: a hooks.json the user never had is gone, the user's own equals
// what it was, with no lists the install created, no backup that served and no lock file; while
// installed, the backup is the user's file from before the first install.
TEST(CodexHooksFile, OnAndOffGivesTheUsersFolderBack) {
    struct Case {
        const char* what;
        // Without a value the case starts with no hooks.json at all, which is different from an
        // empty one.
        std::optional<std::string> hooks;
    };
    // The third case has a list that is empty before the install fills it. The uninstall must
    // leave it as an empty list, not drop it as one of its own making.
    const Case cases[] = {
        {"no hooks file", std::nullopt},
        {"the user's hooks",
         std::string(R"({"version": 1, "hooks": {"Stop": [{"matcher": "*", "hooks": [{"type": "command",
            "command": "notify-send done"}]}]}})")},
        {"an empty list of the user's own", std::string(R"({"hooks": {"PreToolUse": []}})")},
        {"no hooks member", std::string(R"({"version": 2})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        const fs::path file = codex_hooks_json_path(home.path());
        if (c.hooks) write_codex_hooks_text(file, *c.hooks);
        const auto before = files_under_codex_home(home.path());

        ASSERT_TRUE(codex_install_hooks(home.path(), home.path() / "one" / "quor-hook-bridge"));
        // The other path makes the second install change the file again, so the check below also
        // shows that this did not replace the backup with a file already holding managed entries.
        ASSERT_TRUE(codex_install_hooks(home.path(), home.path() / "two" / "quor-hook-bridge"));
        const fs::path backup = file.string() + std::string(kBackupSuffix);
        if (c.hooks) {
            EXPECT_EQ(slurp(backup), *c.hooks);
            struct stat st {};
            ASSERT_EQ(::stat(backup.c_str(), &st), 0);
            // Only the owner may read or write the copy of the user's settings.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_FALSE(fs::exists(backup));
        }
        ASSERT_TRUE(codex_uninstall_hooks(home.path()));

        // This compares names only; the content is compared below.
        EXPECT_EQ(files_under_codex_home(home.path()), before);
        if (c.hooks) {
            // Compared as trees, because a rewritten file may differ from the user's in layout and
            // in the order of members.
            EXPECT_EQ(read_codex_hooks(file), json::parse(*c.hooks)) << slurp(file);
        }
    }
}

// No file, an empty one and one of white space alone are the same empty start for an install, and
// hold nothing for an uninstall to remove (it writes nothing then).
TEST(CodexHooksFile, EmptyStartWithoutBridgeWritesTheBareName) {
    for (const std::optional<std::string>& start :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \n\t\r\n")}) {
        SCOPED_TRACE(start ? "text of " + std::to_string(start->size()) + " bytes" : "no file");
        TempDir home;
        // With no start text the "codex" folder does not exist yet, so the install has to create
        // it as well.
        const fs::path file = codex_hooks_json_path(home.path() / "codex");
        if (start) write_codex_hooks_text(file, *start);
        // The uninstall runs before any install, so it must neither create the file nor change the
        // white space in it.
        ASSERT_TRUE(codex_uninstall_hooks(home.path() / "codex"));
        EXPECT_EQ(fs::exists(file), start.has_value());
        if (start) {
            EXPECT_EQ(slurp(file), *start);
        }
        EXPECT_FALSE(fs::exists(file.string() + std::string(kBackupSuffix)));
        // Without a bridge path the command is the bare program name, which the shell looks up in
        // PATH.
        ASSERT_TRUE(codex_install_hooks(home.path() / "codex", std::nullopt));
        const json doc = read_codex_hooks(codex_hooks_json_path(home.path() / "codex"));
        // "hooks" is the only member at the root: an install adds no "version" of its own.
        EXPECT_EQ(doc.size(), 1u);
        EXPECT_EQ(doc["hooks"].size(), 7u);
        EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], "quor-hook-bridge --provider codex --event stop");
        // Stop stands for the events with a timeout and PreToolUse, below, for those without.
        EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["timeout"], 1);
        EXPECT_FALSE(doc["hooks"]["PreToolUse"][0]["hooks"][0].contains("timeout"));
    }
}

TEST(CodexHooksFile, RefusesFilesItCannotReadAndLeavesThemByteForByte) {
    struct Case {
        std::string name;
        std::string text;
        std::string install_error;  // prefix
        // Also a prefix, but an empty one means that the uninstall must succeed.
        std::string uninstall_error;
    };
    // An array is valid JSON, so it passes the parser. The install has nowhere to put its lists
    // and refuses, while the uninstall finds nothing of its own and succeeds without writing.
    const std::vector<Case> cases = {
        {"invalid json", "{\"hooks\": {", "parse failed: ", "parse failed: "},
        {"bad utf-8", "{\"hooks\": {}, \"note\": \"\xff\xfe\"}", "parse failed: ", "parse failed: "},
        {"array root", "[1, 2]", "hooks.json root is not an object", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path file = codex_hooks_json_path(home.path());
        write_codex_hooks_text(file, c.text);
        auto installed = codex_install_hooks(home.path(), std::nullopt);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().message().starts_with(c.install_error)) << installed.error().message();
        EXPECT_EQ(slurp(file), c.text);
        auto removed = codex_uninstall_hooks(home.path());
        // The empty case needs its own branch, since starts_with("") is true of any message.
        if (c.uninstall_error.empty()) {
            EXPECT_TRUE(removed);
        } else {
            ASSERT_FALSE(removed);
            EXPECT_TRUE(removed.error().message().starts_with(c.uninstall_error));
        }
        EXPECT_EQ(slurp(file), c.text);
    }
    // Root can read a file whatever its mode, so the refusal can only be seen as another user.
    if (::geteuid() != 0) {
        TempDir home;
        const fs::path file = codex_hooks_json_path(home.path());
        write_codex_hooks_text(file, "{}");
        fs::permissions(file, fs::perms::none);
        auto installed = codex_install_hooks(home.path(), std::nullopt);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().message().starts_with("read failed: "));
        // Reading must be allowed again before slurp can check the bytes.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(slurp(file), "{}");
    }
}

TEST(CodexHooksFile, EditsALinkedFileAtItsTarget) {
    TempDir home;
    const fs::path real = home.path() / "dotfiles" / "codex-hooks.json";
    write_codex_hooks_text(real, R"({"hooks": {}})");
    fs::create_directories(home.path() / ".codex");
    fs::create_symlink(real, codex_hooks_json_path(home.path() / ".codex"));
    ASSERT_TRUE(codex_install_hooks(home.path() / ".codex", std::nullopt));
    // Renaming a new file over this path would replace the link with a plain file and leave the
    // target as it was.
    EXPECT_TRUE(fs::is_symlink(codex_hooks_json_path(home.path() / ".codex")));
    EXPECT_EQ(read_codex_hooks(real)["hooks"].size(), 7u);
}

TEST(CodexHooksFile, LegacyFolderLosesOnlyMarkedFiles) {
    TempDir home;
    const fs::path legacy = codex_legacy_hooks_dir(home.path());
    fs::create_directories(legacy / "sub");
    write_codex_hooks_text(legacy / "mine.sh", "#!/bin/sh\n# user hook\n");
    write_codex_hooks_text(legacy / "old.sh", "#!/bin/sh\n# quor-hooks managed\n");
    // This file carries the marker but lies in a subfolder; only files directly in the legacy
    // folder are removed.
    write_codex_hooks_text(legacy / "sub" / "deep.sh", "# quor-hooks managed\n");
    ASSERT_TRUE(codex_uninstall_hooks(home.path()));
    // The home had no hooks.json, and the uninstall must not create one.
    EXPECT_FALSE(fs::exists(codex_hooks_json_path(home.path())));
    EXPECT_TRUE(fs::exists(legacy / "mine.sh"));
    EXPECT_FALSE(fs::exists(legacy / "old.sh"));
    EXPECT_TRUE(fs::exists(legacy / "sub" / "deep.sh"));
}

TEST(CodexHooksFile, TwoRacingInstallersLeaveValidJsonWithBothResults) {
    TempDir home;
    auto spawner = platform::make_process_spawner();
    std::vector<std::unique_ptr<platform::ChildProcess>> children;
    for (const char* tag : {"a", "b"}) {
        platform::ProcessRequest request;
        request.program = CODEX_HOOKS_WRITER;
        // Each child adds 15 user groups and installs after each one. The tag goes into the
        // group's command and keeps the two writers' groups apart.
        request.args = {home.path().string(), (home.path() / "bin" / "quor-hook-bridge").string(), tag, "15"};
        auto child = spawner->start(request);
        ASSERT_TRUE(child) << child.error().message();
        children.push_back(std::move(*child));
    }
    // Waiting starts only after both children are running, so that their edits can overlap.
    for (auto& child : children) {
        auto outcome = child->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(outcome && outcome->succeeded());
    }
    const json doc = read_codex_hooks(codex_hooks_json_path(home.path()));
    const json& stop = doc["hooks"]["Stop"];
    // Thirty installs in all still leave one managed group; an edit lost between the writers would
    // show as fewer than 31 groups in the next check.
    EXPECT_EQ(managed_group_count(stop), 1u);
    EXPECT_EQ(stop.size(), 31u);  // 2 × 15 user groups and the managed one
    for (const CodexHookEvent& event : codex_hook_events()) {
        EXPECT_EQ(managed_group_count(doc["hooks"][std::string(event.name)]), 1u);
    }
}

TEST(CodexHooksFile, AWriterKilledMidWriteLeavesTheOldOrTheNewFile) {
    // One home serves all three rounds, so a later writer starts from whatever the killed one
    // before it left there.
    TempDir home;
    auto spawner = platform::make_process_spawner();
    for (int delay_ms : {5, 20, 60}) {
        SCOPED_TRACE(delay_ms);
        platform::ProcessRequest request;
        request.program = CODEX_HOOKS_WRITER;
        request.args = {home.path().string(), (home.path() / "bin" / "quor-hook-bridge").string(),
                        "k" + std::to_string(delay_ms), "400"};
        auto child = spawner->start(request);
        ASSERT_TRUE(child) << child.error().message();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        (*child)->kill();
        // The child must have ended before the file is read. Its exit status is not checked, since
        // a killed writer does not report success.
        ASSERT_TRUE((*child)->wait_for(std::chrono::seconds(5)));
        const fs::path file = codex_hooks_json_path(home.path());
        if (!fs::exists(file)) continue;          // killed before its first write
        const json doc = read_codex_hooks(file);  // throws on a torn file
        ASSERT_TRUE(doc.is_object() && doc.contains("hooks") && doc.at("hooks").is_object());
        // Killed between the user's edit and the install, the file holds the user's group alone.
        for (const CodexHookEvent& event : codex_hook_events()) {
            // find is used because an event's list may be missing, and operator[] on a const tree
            // requires the key to exist.
            const auto it = doc.at("hooks").find(std::string(event.name));
            if (it != doc.at("hooks").end()) {
                EXPECT_LE(managed_group_count(*it), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace orvane::agent_integration
