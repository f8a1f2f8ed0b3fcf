/*
 * Tests edit_json_file with small edits, edit_target with chains of links, and the agents' writer
 * programs on settings files they may not write. The edit's own result decides about the file:
 * false or an error leaves it unwritten, true writes it. The last test goes through child
 * processes so that the writers can run under an ordinary account when the test itself is root.
 * Its helpers hand the tree to that account, run one step of a writer, and record each file's
 * bytes, mode and owner for comparison.
 */
#include "agent_integration/config_file_editor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "file_text.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;
using platform::fakes::TempDir;

using testing_support::slurp;

TEST(EditJsonFile, WritesOnlyWhenTheEditChangedSomething) {
    TempDir dir;
    // Neither folder exists, so the edit that writes has to create both.
    const fs::path file = dir.path() / "deep" / "er" / "agent.json";
    int calls = 0;
    auto unchanged = edit_json_file(file, [&](nlohmann::json& value) -> Result<bool> {
        ++calls;
        // A missing file reaches the edit as an empty object, not as null.
        EXPECT_EQ(value, nlohmann::json::object());
        return false;
    });
    ASSERT_TRUE(unchanged.has_value());
    // The result has two levels: an error means the edit failed, while a value tells whether it
    // changed something.
    EXPECT_FALSE(*unchanged);
    EXPECT_FALSE(fs::exists(file));

    auto refused = edit_json_file(file, [](nlohmann::json& value) -> Result<bool> {
        // The tree is changed before the failure, so a write in spite of the error would leave a
        // file behind.
        value["x"] = 1;
        return fail("no");
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "no");
    EXPECT_FALSE(fs::exists(file));

    auto written = edit_json_file(file, [](nlohmann::json& value) -> Result<bool> {
        value["b"] = {{"z", true}, {"a", nullptr}};
        value["a"] = 2;
        return true;
    });
    ASSERT_TRUE(written.value());
    // Members come out sorted by name, "a" before "b" though "b" was set first, with an indent of
    // two blanks and no line break at the end.
    EXPECT_EQ(slurp(file), "{\n  \"a\": 2,\n  \"b\": {\n    \"a\": null,\n    \"z\": true\n  }\n}");
    // Only the first edit counts its calls: it ran exactly once.
    EXPECT_EQ(calls, 1);
}

TEST(EditJsonFile, EditTargetFollowsRelativeAndAbsoluteLinks) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    std::ofstream(dir.path() / "a" / "real.json") << "{}";
    // A relative link is resolved from the folder that holds it, not from the working directory of
    // the process.
    fs::create_symlink("a/real.json", dir.path() / "rel.json");
    fs::create_symlink(dir.path() / "rel.json", dir.path() / "abs.json");
    // Two steps: abs.json leads to rel.json, and that to a/real.json.
    EXPECT_EQ(edit_target(dir.path() / "abs.json"), dir.path() / "a" / "real.json");
    EXPECT_EQ(edit_target(dir.path() / "a" / "real.json"), dir.path() / "a" / "real.json");
    // A path that does not exist is returned unchanged, so a first write can go there.
    EXPECT_EQ(edit_target(dir.path() / "missing.json"), dir.path() / "missing.json");
}

// The user the agents' writers run as in the test below: root may write any file, so a test run
// as root lets an ordinary account (nobody) own the home and run them.
constexpr unsigned kUnwritableTestUid = 65534;

bool unwritable_test_runs_as_root() { return ::geteuid() == 0; }

void give_unwritable_test_tree_to_writer(const fs::path& root) {
    // Without root the files already belong to the user who runs the writers.
    if (!unwritable_test_runs_as_root()) return;
    // The recursive iterator does not yield its starting folder, so the root is handed over
    // separately. lchown changes a link itself, not its target.
    ASSERT_EQ(::lchown(root.c_str(), kUnwritableTestUid, kUnwritableTestUid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kUnwritableTestUid, kUnwritableTestUid), 0);
    }
}

platform::ProcessOutcome run_unwritable_test_writer(const std::string& writer, const fs::path& home,
                                                    const std::string& step) {
    platform::ProcessRequest request;
    // The Codex writer takes home, bridge, tag and step: "0" installs once, "uninstall" removes,
    // and neither uses the tag.
    request.args = {home.string(), (home / "bin" / "quor-hook-bridge").string(), "t", step};
    request.deadline = std::chrono::seconds(60);
    if (unwritable_test_runs_as_root()) {
        const std::string id = std::to_string(kUnwritableTestUid);
        request.program = "setpriv";
        // setpriv switches the account and then runs the writer, so its options and the writer's
        // path go before the writer's own arguments. Clearing the groups keeps root's
        // supplementary groups from granting access.
        request.args.insert(request.args.begin(), {"--reuid=" + id, "--regid=" + id, "--clear-groups", writer});
    } else {
        request.program = writer;
    }
    auto outcome = platform::make_process_spawner()->run(request);
    EXPECT_TRUE(outcome.has_value());
    // If the program could not be run, the check above has already failed the test, and the caller
    // gets a default outcome.
    return outcome ? *outcome : platform::ProcessOutcome{};
}

struct UnwritableFileFacts {
    std::string bytes;
    unsigned mode = 0;
    unsigned owner = 0;
    // Lets whole lists of facts be compared with ==.
    bool operator==(const UnwritableFileFacts&) const = default;
};

UnwritableFileFacts unwritable_file_facts(const fs::path& file) {
    struct stat st {};
    // A missing file gives empty facts with mode 0, so a file that disappears differs from its
    // earlier record.
    if (::lstat(file.c_str(), &st) != 0) return {};
    return {testing_support::slurp(file), static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid)};
}

// A settings file of an agent that this user may not write (made read-only, or another user's)
// is never replaced, though a rename in its folder could: the switch fails as a write in place
// would, and nothing of the switch's is written beside the file either.
TEST(EditJsonFile, AnAgentsFileTheUserMayNotWriteIsNeverReplaced) {
    struct Agent {
        std::string name;
        std::string writer;
        std::string settings;  // under the home given to the writer
        std::string content;
    };
    const Agent agents[] = {
        {"claude", CLAUDE_HOOKS_WRITER, ".claude/settings.json",
         R"({"model": "opus", "statusLine": {"type": "command", "command": "mine"}})"},
        {"codex", CODEX_HOOKS_WRITER, "hooks.json",
         R"({"hooks": {"Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "say bye"}]}]}})"},
    };
    enum class Lock { read_only, another_users };
    for (const Agent& agent : agents) {
        for (const Lock lock : {Lock::read_only, Lock::another_users}) {
            if (lock == Lock::another_users && !unwritable_test_runs_as_root()) continue;  // no other user to be
            for (const bool installed_before : {false, true}) {
                SCOPED_TRACE(agent.name + (lock == Lock::read_only ? " read-only" : " another user's") +
                             (installed_before ? ", installed before" : ", not installed"));
                TempDir dir;
                const fs::path home = dir.path() / "home";
                const fs::path file = home / agent.settings;
                fs::create_directories(file.parent_path());
                std::ofstream(file, std::ios::binary) << agent.content;
                give_unwritable_test_tree_to_writer(home);
                if (installed_before) {
                    // The install has to come before the file is locked, while the writer may
                    // still write it.
                    ASSERT_TRUE(run_unwritable_test_writer(agent.writer, home, "0").succeeded());
                }
                if (lock == Lock::read_only) {
                    // Mode 0444: even the owner may only read.
                    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                } else {
                    // The file goes to root with mode 0644, so the writer can read it but not
                    // write it, while the folder around it stays the writer's.
                    ASSERT_EQ(::lchown(file.c_str(), 0, 0), 0);
                    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
                }
                // Recorded after any earlier install, so the files which that left beside the
                // settings count as known.
                std::vector<fs::path> beside;
                for (const auto& entry : fs::directory_iterator(file.parent_path())) beside.push_back(entry.path());
                std::vector<UnwritableFileFacts> before;
                for (const fs::path& path : beside) before.push_back(unwritable_file_facts(path));

                // Neither step may change the recorded files, so the uninstall starts from the
                // same settings as the install.
                for (const std::string step : {"0", "uninstall"}) {
                    SCOPED_TRACE(step == "0" ? "install" : "uninstall");
                    const platform::ProcessOutcome outcome = run_unwritable_test_writer(agent.writer, home, step);
                    // An install over its own entries changes nothing, and Codex's uninstall writes
                    // only what it changes: with nothing to write, each succeeds. Claude's
                    // uninstall writes the file even when nothing changed.
                    const bool must_write =
                        step == "0" ? !installed_before : installed_before || agent.name == "claude";
                    // For Codex without an earlier install, the install must write and exits with
                    // 1, while the uninstall has nothing to remove and exits with 0. With an
                    // earlier install it is the other way round.
                    if (must_write) {
                        EXPECT_EQ(outcome.exit_code, 1);
                        EXPECT_TRUE(outcome.stderr_text.starts_with("write failed: Permission denied"))
                            << outcome.stderr_text;
                    } else {
                        EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_text;
                    }
                    std::vector<UnwritableFileFacts> after;
                    for (const fs::path& path : beside) after.push_back(unwritable_file_facts(path));
                    EXPECT_EQ(after, before);
                    std::size_t now_beside = 0;
                    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
                        const bool known = std::find(beside.begin(), beside.end(), entry.path()) != beside.end();
                        // The edit's lock file is all that may be new: it holds nothing.
                        EXPECT_TRUE(known || entry.path().filename() == file.filename().string() + ".lock")
                            << entry.path();
                        ++now_beside;
                    }
                    // At most one file may be new, the lock.
                    EXPECT_LE(now_beside, beside.size() + 1);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orvane::agent_integration
