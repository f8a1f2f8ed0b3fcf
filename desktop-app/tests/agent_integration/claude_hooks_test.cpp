/*
 * Checks the module that adds bridge hooks and a status line to a user's Claude settings and later
 * takes them out. The first two tests need no disk: they build commands and ask the recognisers
 * which entries count as managed. The rest run install, uninstall and the state query on a
 * temporary home, then compare what is on disk: the settings, the status-line backup, and the
 * plain copy named with kBackupSuffix. Most of them rest on one cycle, in which install replaces
 * what an earlier install left and keeps the first backup, and uninstall relies on the recognisers
 * and that backup to restore the user's state.
 */
#include "agent_integration/claude_hooks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "agent_integration/config_file_editor.hpp"
#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "file_text.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::fakes::TempDir;
using testing_support::slurp;

// Writes past the editor, as the user or another program would, so the call itself leaves no
// backup or lock file behind. Binary mode keeps the bytes exactly as given, which the byte
// comparisons with slurp() depend on.
void write_claude_settings_text(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

json read_claude_json(const fs::path& file) { return orvane::json::parse_tree(slurp(file)); }

// Counts managed entries rather than groups, so one group holding two of them yields 2. An
// expected 1 therefore rules out duplicates both across groups and inside one.
std::size_t managed_claude_groups(const json& groups) {
    std::size_t count = 0;
    for (const json& group : groups) {
        // A group without "hooks" contributes nothing, because value() falls back to an empty
        // array. A group that is not an object would make value() throw.
        for (const json& entry : group.value("hooks", json::array())) count += is_managed_claude_hook_entry(entry);
    }
    return count;
}

// The user's own settings: hooks of their own, a status line, other members.
const char* kUserSettings = R"json({
  "model": "opus",
  "statusLine": {"type": "command", "command": "~/bin/my-status", "padding": 1},
  "hooks": {
    "Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "notify-send done"}]}],
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "audit.sh"}]}],
    "Custom": [{"matcher": "*", "hooks": [{"type": "command", "command": "x"}]}]
  },
  "permissions": {"allow": ["Bash(ls)"]}
})json";

// One bridge word feeds both the hook entry and the status line, and both results go back through
// the recognisers. Builder and recogniser must agree on quoting, or an uninstall could no longer
// find what an install wrote.
TEST(ClaudeHookCommands, EntriesAndTheBridgeAsOneShellWord) {
    // `word` is the spelling expected in the command line. Without a path it is the bare program
    // name, left for the shell to look up.
    struct Case {
        std::optional<fs::path> bridge;
        std::string word;
    };
    // Plain paths stay unquoted; a space, quote, `$`, `;`, `&` or parenthesis brings single
    // quotes, inside which the shell expands nothing. A single quote cannot be escaped there, so
    // `it's` becomes `'it'\''s'`: close the quotes, add an escaped quote, open them again.
    const Case cases[] = {
        {std::nullopt, "quor-hook-bridge"},
        {fs::path("/opt/orvane/quor-hook-bridge"), "/opt/orvane/quor-hook-bridge"},
        {fs::path("/home/a b/quor-hook-bridge"), "'/home/a b/quor-hook-bridge'"},
        {fs::path("/home/it's/quor-hook-bridge"), "'/home/it'\\''s/quor-hook-bridge'"},
        {fs::path("/x/$HOME;rm/quor-hook-bridge"), "'/x/$HOME;rm/quor-hook-bridge'"},
        {fs::path("/x/(a)&b/quor-hook-bridge"), "'/x/(a)&b/quor-hook-bridge'"},
    };
    for (const Case& c : cases) {
        const std::string word = claude_hook_bridge_command(c.bridge);
        EXPECT_EQ(word, c.word);
        const json entry = claude_hook_entry(word, "pre-tool-use");
        EXPECT_EQ(entry, (json{{"type", "command"}, {"command", c.word + " --provider claude --event pre-tool-use"}}));
        EXPECT_TRUE(is_managed_claude_hook_entry(entry)) << c.word;
        const json status = claude_status_line_entry(word);
        EXPECT_EQ(status["refreshInterval"], 60);
        EXPECT_EQ(status["command"], c.word + " --provider claude --status-line");
        EXPECT_TRUE(is_managed_claude_status_line(status)) << c.word;
        // A hook entry runs the same program for the same provider but lacks the status-line flag,
        // so the two kinds must not be mistaken for each other.
        EXPECT_FALSE(is_managed_claude_status_line(entry));
        // What the shell reads back is the path itself.
        if (c.bridge) {
            // Splitting undoes the quoting: `'/home/it'\''s/quor-hook-bridge'` gives back
            // `/home/it's/quor-hook-bridge`. The bare name is left out because there is no path to
            // compare it with.
            EXPECT_EQ(split_command_program(entry["command"].get<std::string>())->program, c.bridge->string());
        }
    }
}

// Two ways lead to a managed entry. The description mark is enough by itself, whatever the
// command. Otherwise the type must be "command" and the text must start with the bridge program,
// its path and letter case ignored and `.exe` allowed, with a Claude provider somewhere among the
// arguments. The provider's own case does count: `claude` matches, `Claude` does not.
TEST(ClaudeHookCommands, WhichEntriesAreManaged) {
    struct Case {
        json entry;
        bool managed;
    };
    // Leaves out the description, so that these cases are decided by the command text alone.
    auto command = [](std::string text) { return json{{"type", "command"}, {"command", std::move(text)}}; };
    const Case cases[] = {
        {json{{"description", "quor-hooks managed"}, {"command", "anything"}}, true},
        {command("\"C:\\Program Files\\Orvane\\quor-hook-bridge.exe\" --provider claude --event stop"), true},
        {command("/opt/ORVANE/QUOR-HOOK-BRIDGE --provider=claude-code --event stop"), true},
        {command("quor-hook-bridge.exe --provider claudecode --event stop"), true},
        {command("'/home/it'\\''s/quor-hook-bridge' --provider claude --event stop"), true},
        {command("quor-hook-bridge --event stop --provider claude"), true},
        {command("quor-hook-bridge --provider codex --event stop"), false},
        {command("quor-hook-bridge --provider Claude --event stop"), false},
        {command("quor-hook-bridge --provider"), false},
        {command("other-tool --provider claude"), false},
        {command("\"/opt/quor-hook-bridge --provider claude"), false},  // the quote never closes
        {command(" quor-hook-bridge --provider claude"), false},
        {command("quor-hook-bridge-old --provider claude"), false},
        {json{{"type", "http"}, {"command", "quor-hook-bridge --provider claude"}}, false},
        {json{{"type", "command"}, {"command", 3}}, false},
        {json("quor-hook-bridge --provider claude"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_managed_claude_hook_entry(c.entry), c.managed) << c.entry.dump();
    // The flag is accepted with or without its inner hyphen, but only as a whole word:
    // `--status-line-x` does not count. The description mark, which is enough for a hook entry,
    // does not make a status line managed.
    EXPECT_TRUE(is_managed_claude_status_line(command("quor-hook-bridge --provider claude --statusline")));
    EXPECT_FALSE(is_managed_claude_status_line(command("quor-hook-bridge --provider claude --status-line-x")));
    EXPECT_FALSE(is_managed_claude_status_line(json{{"description", "quor-hooks managed"}}));
    // Tabs separate words just as spaces do.
    EXPECT_EQ(command_provider_value(" --provider\tclaude "), "claude");
    // The first `--provider` decides, even when its value is empty; the later `claude` is not
    // consulted. An empty value also differs from the nullopt returned when the option is absent.
    EXPECT_EQ(command_provider_value("--provider= --provider claude"), "");
    EXPECT_EQ(command_provider_value("--event x"), std::nullopt);
}

TEST(ClaudeInstaller, InstallIntoAnEmptyHome) {
    TempDir home;
    // No file is created at this path. Install only writes the path into the commands and does not
    // need the program to exist.
    const fs::path bridge = home.path() / "bin" / "quor-hook-bridge";
    ASSERT_TRUE(claude_install_hooks(home.path(), bridge));
    const fs::path file = claude_settings_file(home.path());
    const json settings = read_claude_json(file);
    // The two members are "hooks" and "statusLine"; install adds nothing else at the root.
    EXPECT_EQ(settings.size(), 2u);
    ASSERT_EQ(settings["hooks"].size(), 9u);
    for (const ClaudeHookEvent& event : claude_hook_events()) {
        const json& groups = settings["hooks"][std::string(event.name)];
        // A fatal check, because the next line indexes the first group.
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0], (json{{"matcher", std::string(event.matcher)},
                                   {"hooks", json::array({claude_hook_entry(bridge.string(), event.bridge_arg)})}}));
    }
    // The loop compares the file with the same event table that install reads, so a wrong matcher
    // in the table would pass there. This literal pins one of them independently.
    EXPECT_EQ(settings["hooks"]["PreToolUse"][0]["matcher"], "AskUserQuestion|ExitPlanMode");
    EXPECT_EQ(settings["statusLine"], claude_status_line_entry(bridge.string()));
    // Sorted keys, two spaces, no newline after the last bracket.
    EXPECT_EQ(slurp(file), orvane::json::value_to_pretty_text(settings));
    // The comparison above uses the formatter's own output and would not notice if the formatter
    // began to add a newline.
    EXPECT_NE(slurp(file).back(), '\n');
    // A record is written even when there was no status line, so that uninstall knows to remove
    // the managed one and restore nothing.
    EXPECT_EQ(read_claude_json(claude_status_line_backup_file(home.path())), (json{{"hadStatusLine", false}}));
    EXPECT_EQ(claude_hooks_state(home.path()), ClaudeHooksState::installed);
}

TEST(ClaudeInstaller, ReinstallKeepsOneGroupPerEventAndTheFirstBackup) {
    TempDir home;
    const fs::path file = claude_settings_file(home.path());
    write_claude_settings_text(file, kUserSettings);
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    const std::string backup = slurp(claude_status_line_backup_file(home.path()));
    // The user points the status line elsewhere and reinstalls: the first backup stands.
    json changed = read_claude_json(file);
    // This overwrites the managed status line in the file. The next install puts its own back, but
    // must not record "later-status" in the backup.
    changed["statusLine"] = {{"type", "command"}, {"command", "later-status"}};
    write_claude_settings_text(file, changed.dump());
    // The first call meets the user's change, the second meets only the output of the first. Both
    // have to leave one managed entry per event.
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    EXPECT_EQ(slurp(claude_status_line_backup_file(home.path())), backup);
    const json settings = read_claude_json(file);
    for (const ClaudeHookEvent& event : claude_hook_events()) {
        EXPECT_EQ(managed_claude_groups(settings["hooks"][std::string(event.name)]), 1u) << event.name;
    }
    // The user's groups come first, the managed one is appended.
    EXPECT_EQ(settings["hooks"]["Stop"].size(), 2u);
    EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], "notify-send done");
    EXPECT_EQ(settings["model"], "opus");

    ASSERT_TRUE(claude_uninstall_hooks(home.path()));
    // What comes back is the status line from before the first install, not the "later-status" set
    // in between.
    EXPECT_EQ(read_claude_json(file)["statusLine"], json::parse(kUserSettings)["statusLine"]);
}

TEST(ClaudeInstaller, InstallThenUninstallGivesTheUsersSettingsBack) {
    TempDir home;
    const fs::path file = claude_settings_file(home.path());
    write_claude_settings_text(file, kUserSettings);
    // A group that mixes one of the user's entries with a managed one keeps the user's.
    json mixed = json::parse(kUserSettings);
    // The second entry carries only the description mark, which is enough for it to count as
    // managed. Cleaning has to work on single entries: dropping the whole group would lose the
    // user's "beep".
    mixed["hooks"]["Notification"] = json::array(
        {{{"matcher", "*"},
          {"hooks", {{{"type", "command"}, {"command", "beep"}}, {{"description", "quor-hooks managed"}}}}}});
    write_claude_settings_text(file, mixed.dump(2));
    // The space forces a quoted command, so the uninstall below must recognise the quoted form in
    // order to remove it.
    ASSERT_TRUE(claude_install_hooks(home.path(), home.path() / "a b" / "quor-hook-bridge"));
    // The whole status-line object is saved, including members the installer does not use, such as
    // "padding".
    EXPECT_EQ(read_claude_json(claude_status_line_backup_file(home.path())),
              (json{{"hadStatusLine", true}, {"statusLine", mixed["statusLine"]}}));
    ASSERT_TRUE(claude_uninstall_hooks(home.path()));
    // The lists the install created go with it; the mixed group keeps the user's entry.
    json expected = mixed;
    // Only the marked entry is gone. The group, its matcher and the user's entry stay as they
    // were.
    expected["hooks"]["Notification"][0]["hooks"] = json::array({{{"type", "command"}, {"command", "beep"}}});
    EXPECT_EQ(read_claude_json(file), expected);
    // The tree is the user's but the text is in the written form, with sorted keys and fixed
    // indentation, so the original bytes are not expected back.
    EXPECT_EQ(slurp(file), orvane::json::value_to_pretty_text(expected));
    EXPECT_FALSE(fs::exists(claude_status_line_backup_file(home.path())));
    EXPECT_EQ(claude_hooks_state(home.path()), ClaudeHooksState::not_installed);
}

// Every file under `dir` by its path below it, with its bytes.
std::map<std::string, std::string> files_under_claude_dir(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // With an error code, a folder that cannot be read ends the walk instead of throwing, and the
    // result holds what was found up to then.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Folders are left out, so an empty one left behind does not show up. The map sorts by
        // name, which makes two snapshots comparable whatever order the file system lists them in.
        if (!it->is_directory()) files[fs::relative(it->path(), dir).string()] = slurp(it->path());
    }
    return files;
}

// Switched on (twice, the second time with the bridge elsewhere) and off, the user's folder holds
// exactly the user's files again: the settings equal to what they were (in the written form), no
// lists or members the install created, no backup that served, no lock file; and while installed
// the backup is the user's file from before the first install, not the last edit's.
TEST(ClaudeInstaller, OnAndOffGivesTheUsersFolderBack) {
    struct Case {
        const char* what;
        // nullopt means that no settings file exists beforehand, which is different from a file
        // holding an empty object: the first must be gone afterwards, the second must still be
        // there.
        std::optional<std::string> settings;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt},
        {"the user's settings", std::string(kUserSettings)},
        {"an empty list of the user's own", std::string(R"({"hooks": {"Stop": []}, "model": "m"})")},
        {"an empty object", std::string("{}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        const fs::path folder = home.path() / ".claude";
        // Created even for the case without settings, so that both snapshots look at an existing
        // folder and the folder itself counts as the user's.
        fs::create_directories(folder);
        const fs::path file = claude_settings_file(home.path());
        if (c.settings) write_claude_settings_text(file, *c.settings);
        const auto before = files_under_claude_dir(folder);

        ASSERT_TRUE(claude_install_hooks(home.path(), home.path() / "one" / "quor-hook-bridge"));
        // The second path differs from the first, so the entries cannot be found by comparing
        // whole commands. They have to be recognised as managed and replaced, or both sets would
        // remain.
        ASSERT_TRUE(claude_install_hooks(home.path(), home.path() / "two" / "quor-hook-bridge"));
        const fs::path backup = file.string() + std::string(kBackupSuffix);
        if (c.settings) {
            // Byte equality proves the copy dates from before the first install. Had the second
            // install refreshed it, it would hold the managed hooks.
            EXPECT_EQ(slurp(backup), *c.settings);
        } else {
            EXPECT_FALSE(fs::exists(backup));
        }
        ASSERT_TRUE(claude_uninstall_hooks(home.path()));

        const auto after = files_under_claude_dir(folder);
        std::vector<std::string> names_before, names_after;
        for (const auto& [name, bytes] : before) names_before.push_back(name);
        for (const auto& [name, bytes] : after) names_after.push_back(name);
        // Only names are compared, since a settings file that was edited and restored comes back
        // in the written form. Its content is compared as a tree below.
        EXPECT_EQ(names_after, names_before);
        if (c.settings) {
            EXPECT_EQ(read_claude_json(file), json::parse(*c.settings)) << slurp(file);
        }
    }
}

// Each case swaps the backup that install wrote for a prepared one, then checks what uninstall
// makes of it. An absent backup, or one that promises a status line but holds no copy, counts as
// "there was none". One that cannot be read is an error and stays on disk, yet the managed status
// line is still taken out of the settings.
TEST(ClaudeInstaller, UninstallCasesOfTheStatusLine) {
    struct Case {
        const char* name;
        std::optional<std::string> backup;      // none: no backup file
        std::optional<json> status_line_after;  // none: removed
        bool backup_kept;
        bool fails;
    };
    const json user_status = {{"type", "command"}, {"command", "mine"}};
    const Case cases[] = {
        {"no backup", std::nullopt, std::nullopt, false, false},
        {"had none", R"({"hadStatusLine": false})", std::nullopt, false, false},
        {"had one", R"({"hadStatusLine": true, "statusLine": {"type": "command", "command": "mine"}})", user_status,
         false, false},
        {"had a text", R"({"hadStatusLine": true, "statusLine": "plain"})", json("plain"), false, false},
        {"had one but no copy", R"({"hadStatusLine": true})", std::nullopt, false, false},
        {"not json", "{broken", std::nullopt, true, true},
        {"not a boolean", R"({"hadStatusLine": "yes"})", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        TempDir home;
        ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
        const fs::path backup = claude_status_line_backup_file(home.path());
        // Install has just written its own backup. It has to go first, or the "no backup" case
        // would in fact run with one.
        fs::remove(backup);
        if (c.backup) write_claude_settings_text(backup, *c.backup);
        auto uninstalled = claude_uninstall_hooks(home.path());
        EXPECT_EQ(uninstalled.has_value(), !c.fails) << c.name;
        if (!uninstalled) {
            EXPECT_TRUE(uninstalled.error().message().starts_with("statusLine backup could not be read"));
        }
        // Settings the install created and that are left holding nothing go.
        const fs::path file = claude_settings_file(home.path());
        // The install started from an empty home, so uninstall may leave nothing and delete the
        // file. An empty object then stands in for it, and the checks below work either way.
        const json settings = fs::exists(file) ? read_claude_json(file) : json::object();
        if (c.status_line_after) {
            EXPECT_EQ(settings["statusLine"], *c.status_line_after) << c.name;
        } else {
            EXPECT_FALSE(settings.contains("statusLine")) << c.name;
        }
        EXPECT_EQ(fs::exists(backup), c.backup_kept) << c.name;
    }
}

TEST(ClaudeInstaller, AStatusLineTheUserSetAfterInstallStaysOnUninstall) {
    TempDir home;
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    const fs::path file = claude_settings_file(home.path());
    json settings = read_claude_json(file);
    settings["statusLine"] = {{"type", "command"}, {"command", "their-own"}};
    // Replacing the whole member removes the managed hooks as well. As the status line is the
    // user's too, nothing managed is left and the state below is not_installed rather than
    // partial.
    settings["hooks"] = "not an object";
    write_claude_settings_text(file, settings.dump());
    EXPECT_EQ(claude_hooks_state(home.path()), ClaudeHooksState::not_installed);
    // Finding nothing managed is a success, not an error, and values of an unexpected type are
    // passed over unchanged.
    ASSERT_TRUE(claude_uninstall_hooks(home.path()));
    settings = read_claude_json(file);
    EXPECT_EQ(settings["statusLine"]["command"], "their-own");
    EXPECT_EQ(settings["hooks"], "not an object");
    // The backup is dropped without being applied, because the status line now in the file is the
    // user's newer choice.
    EXPECT_FALSE(fs::exists(claude_status_line_backup_file(home.path())));
    // A "hooks" that is no object is replaced on install.
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    EXPECT_EQ(read_claude_json(file)["hooks"].size(), 9u);
    EXPECT_EQ(claude_hooks_state(home.path()), ClaudeHooksState::installed);
    settings = read_claude_json(file);
    // Eight of the nine events keep their managed entry and the status line is still managed,
    // which is neither fully installed nor absent.
    settings["hooks"].erase("Stop");
    write_claude_settings_text(file, settings.dump());
    EXPECT_EQ(claude_hooks_state(home.path()), ClaudeHooksState::partial);
}

// A file that cannot be used is never replaced, and nothing is written beside it.
TEST(ClaudeInstaller, BadFilesStayByteIdentical) {
    // An empty `uninstall_error` means the uninstall succeeds: a root that is valid JSON but no
    // object cannot hold anything managed. The last case is well-formed apart from the byte 0xFF,
    // which never occurs in UTF-8, so it must fail as a parse error.
    struct Case {
        std::string content;
        std::string install_error;
        std::string uninstall_error;
    };
    const Case cases[] = {
        {"{\"hooks\": ", "parse failed: ", "parse failed: "},
        {"[1, 2]", "Claude settings root is not an object", ""},
        {"\"text\"", "Claude settings root is not an object", ""},
        {"{\"model\": \"\xff\"}", "parse failed: ", "parse failed: "},
    };
    for (const Case& c : cases) {
        TempDir home;
        const fs::path file = claude_settings_file(home.path());
        write_claude_settings_text(file, c.content);
        auto installed = claude_install_hooks(home.path(), std::nullopt);
        ASSERT_FALSE(installed.has_value()) << c.content;
        EXPECT_TRUE(installed.error().message().starts_with(c.install_error)) << installed.error().message();
        EXPECT_EQ(slurp(file), c.content);
        EXPECT_FALSE(fs::exists(claude_status_line_backup_file(home.path())));
        EXPECT_FALSE(fs::exists(file.string() + std::string(kBackupSuffix)));
        auto uninstalled = claude_uninstall_hooks(home.path());
        if (c.uninstall_error.empty()) {
            // A root that is no object is written back as it is.
            EXPECT_TRUE(uninstalled.has_value());
            // Compared as trees, since a successful uninstall may write the same value in a
            // different layout.
            EXPECT_EQ(orvane::json::parse_tree(slurp(file)), orvane::json::parse_tree(c.content));
        } else {
            ASSERT_FALSE(uninstalled.has_value());
            EXPECT_TRUE(uninstalled.error().message().starts_with(c.uninstall_error));
            EXPECT_EQ(slurp(file), c.content);
        }
    }
    TempDir empty_home;
    EXPECT_EQ(claude_uninstall_hooks(empty_home.path()).error().message(), "no settings file found");
    write_claude_settings_text(claude_settings_file(empty_home.path()), " \n\t");
    // White space alone is no settings for the uninstall either: nothing to remove, nothing written.
    EXPECT_EQ(claude_uninstall_hooks(empty_home.path()).error().message(), "no settings file found");
    EXPECT_EQ(slurp(claude_settings_file(empty_home.path())), " \n\t");
    EXPECT_FALSE(fs::exists(claude_settings_file(empty_home.path()).string() + std::string(kBackupSuffix)));
    // For an install, white space counts as empty settings and is filled in; the uninstall above
    // reported the same file as not found.
    ASSERT_TRUE(claude_install_hooks(empty_home.path(), std::nullopt));
    EXPECT_EQ(read_claude_json(claude_settings_file(empty_home.path()))["hooks"].size(), 9u);
}

// Settings removed or emptied after an install hold no managed status line: switching off takes
// the status-line backup along, so that it cannot stand later, as the first backup, for the status
// line the user sets afterwards. A link to nothing keeps it (its file may come back).
TEST(ClaudeInstaller, SettingsGoneOrBlankAfterInstallTakeTheBackupAlong) {
    const std::string users_later =
        R"({"statusLine": {"type": "command", "command": "~/bin/set-later"}, "model": "haiku"})";
    for (const std::string way : {"removed", "emptied", "linked to nothing"}) {
        SCOPED_TRACE(way);
        TempDir home;
        const fs::path file = claude_settings_file(home.path());
        write_claude_settings_text(file, R"({"model": "opus"})");
        ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
        ASSERT_TRUE(fs::exists(claude_status_line_backup_file(home.path())));
        if (way == "removed") {
            fs::remove(file);
        } else if (way == "emptied") {
            write_claude_settings_text(file, "\n");
        } else {
            // The installed settings survive under another name while the settings path becomes a
            // link whose target does not exist, as when a folder of linked configuration files is
            // temporarily away.
            fs::rename(file, home.path() / "kept.json");
            fs::create_symlink(home.path() / "elsewhere" / "settings.json", file);
        }
        auto removed = claude_uninstall_hooks(home.path());
        ASSERT_FALSE(removed.has_value());
        // All three ways give the same error, so the message does not tell whether the backup was
        // dropped; the checks below look at the disk instead.
        EXPECT_EQ(removed.error().message(), "no settings file found");
        if (way == "linked to nothing") {
            EXPECT_TRUE(fs::exists(claude_status_line_backup_file(home.path())));
            continue;
        }
        EXPECT_FALSE(fs::exists(claude_status_line_backup_file(home.path())));
        write_claude_settings_text(file, users_later);
        // The first settings had no status line, so the old backup said `"hadStatusLine": false`.
        // Had it survived, this install would have kept it as the first backup, and the uninstall
        // would have deleted "set-later" instead of restoring it.
        ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
        ASSERT_TRUE(claude_uninstall_hooks(home.path()));
        EXPECT_EQ(read_claude_json(file)["statusLine"], json::parse(users_later)["statusLine"]);
    }
}

// The backup goes only once the restored settings are on disk: a final write that fails keeps it,
// and the settings keep the managed status line until a later uninstall succeeds.
TEST(ClaudeInstaller, AFailedUninstallWriteKeepsTheStatusLineBackup) {
    TempDir home;
    const fs::path file = claude_settings_file(home.path());
    write_claude_settings_text(file, kUserSettings);
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    const std::string installed = slurp(file);
    // Another writer holds the edit lock past the editor's wait, so the replacement fails before
    // the settings change.
    {
        auto lock_file = json_edit_lock_file(file);
        ASSERT_TRUE(lock_file);
        // Takes the same lock file the editor uses. The lock must shut out a second holder even
        // within one process, otherwise the uninstall below would go through. The five seconds
        // limit only the wait for taking it here.
        auto held = platform::ExclusiveFileLock::acquire(*lock_file, std::chrono::seconds(5));
        ASSERT_TRUE(held);
        auto uninstalled = claude_uninstall_hooks(home.path());
        ASSERT_FALSE(uninstalled.has_value());
        EXPECT_TRUE(uninstalled.error().message().starts_with("write failed: ")) << uninstalled.error().message();
    }
    EXPECT_EQ(slurp(file), installed);
    EXPECT_TRUE(fs::exists(claude_status_line_backup_file(home.path())));
    // The enclosing block has ended and released the lock, so the same call now succeeds and still
    // finds the backup it needs.
    ASSERT_TRUE(claude_uninstall_hooks(home.path()));
    EXPECT_EQ(read_claude_json(file)["statusLine"], json::parse(kUserSettings)["statusLine"]);
    EXPECT_FALSE(fs::exists(claude_status_line_backup_file(home.path())));
}

TEST(ClaudeInstaller, ALinkedSettingsFileIsEditedAtItsTarget) {
    TempDir home;
    const fs::path target = home.path() / "dotfiles" / "claude.json";
    write_claude_settings_text(target, kUserSettings);
    // The helper created only the target's folder; the link needs its own folder to exist first.
    fs::create_directories(home.path() / ".claude");
    fs::create_symlink(target, claude_settings_file(home.path()));
    ASSERT_TRUE(claude_install_hooks(home.path(), std::nullopt));
    // Replacing the file by renaming a new one over the link's path would turn the link into a
    // regular file and cut it off from its target.
    EXPECT_TRUE(fs::is_symlink(claude_settings_file(home.path())));
    EXPECT_EQ(read_claude_json(target)["hooks"]["Stop"].size(), 2u);
    ASSERT_TRUE(claude_uninstall_hooks(home.path()));
    EXPECT_TRUE(fs::is_symlink(claude_settings_file(home.path())));
    EXPECT_EQ(read_claude_json(target)["statusLine"], json::parse(kUserSettings)["statusLine"]);
}

// Another program edits the settings while installs run: every edit of both survives.
TEST(ClaudeInstaller, EditsOfAnotherProcessDuringInstallSurvive) {
    TempDir home;
    write_claude_settings_text(claude_settings_file(home.path()), kUserSettings);
    auto spawner = platform::make_process_spawner();
    std::vector<std::unique_ptr<platform::ChildProcess>> children;
    // Both writers are started before either is waited for, so that their edits overlap. Each one
    // runs 15 rounds of adding a group under "Stop" and then installing.
    for (const char* tag : {"a", "b"}) {
        platform::ProcessRequest request;
        request.program = CLAUDE_HOOKS_WRITER;
        // The arguments are home, bridge path, tag and count. The tag keeps the two writers'
        // groups apart.
        request.args = {home.path().string(), (home.path() / "bin" / "quor-hook-bridge").string(), tag, "15"};
        auto child = spawner->start(request);
        ASSERT_TRUE(child) << child.error().message();
        children.push_back(std::move(*child));
    }
    for (auto& child : children) {
        auto outcome = child->wait_for(std::chrono::seconds(60));
        // The writer exits with 1 as soon as an edit or an install fails, so success here means
        // that no step was refused while the other held the lock.
        ASSERT_TRUE(outcome && outcome->succeeded());
    }
    const json settings = read_claude_json(claude_settings_file(home.path()));
    const json& stop = settings["hooks"]["Stop"];
    // Thirty installs ran, and each had to replace the previous managed entry rather than add to
    // it.
    EXPECT_EQ(managed_claude_groups(stop), 1u);
    EXPECT_EQ(stop.size(), 32u);  // the user's own, 2 × 15 added, the managed one
    for (const ClaudeHookEvent& event : claude_hook_events()) {
        EXPECT_EQ(managed_claude_groups(settings["hooks"][std::string(event.name)]), 1u);
    }
    // The backup must still hold the line from before the race. An install that saved a managed
    // line instead would make a later uninstall restore the bridge.
    EXPECT_EQ(read_claude_json(claude_status_line_backup_file(home.path()))["statusLine"]["command"],
              "~/bin/my-status");
}

}  // namespace
}  // namespace orvane::agent_integration
