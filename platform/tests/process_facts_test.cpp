#include "platform/process_facts.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::platform {
namespace {

TEST(ProcessFacts, ReadsNameExecutableAndArgumentsOfARealChild) {
    fakes::TempDir dir;
    // A copy of sleep under another name: the kernel's name, the link and argv all follow the copy.
    const auto renamed = dir.path() / "renamed-sleeper-program";
    std::filesystem::copy_file("/bin/sleep", renamed);
    std::filesystem::permissions(renamed, std::filesystem::perms::owner_all);
    auto spawner = make_process_spawner();
    ProcessRequest request;
    request.program = renamed.string();
    request.args = {"30", "+1"};  // each argument as given (sleep adds them up)
    auto child = spawner->start(request);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    const auto pid = static_cast<std::uint32_t>((*child)->pid());

    // Just after its start the kernel may still be setting the new program's arguments up.
    std::optional<ProcessFacts> facts;
    EXPECT_TRUE(testing_support::eventually([&] {
        facts = system_process_facts()->facts(pid);
        return facts && !facts->args.empty();
    }));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->name, "renamed-sleeper");  // the kernel keeps 15 bytes
    ASSERT_TRUE(facts->executable.has_value());
    EXPECT_EQ(std::filesystem::canonical(*facts->executable), std::filesystem::canonical(renamed));
    EXPECT_EQ(facts->args, (std::vector<std::string>{renamed.string(), "30", "+1"}));
    EXPECT_EQ(facts->parent, static_cast<std::uint32_t>(::getpid()));
    (*child)->kill();
    (*child)->wait_for(std::chrono::seconds(5));
}

TEST(ProcessFacts, ProcessIdZeroAndAVanishedProcessGiveNothing) {
    EXPECT_FALSE(system_process_facts()->facts(0).has_value());
    auto spawner = make_process_spawner();
    ProcessRequest request;
    request.program = "/bin/true";
    auto child = spawner->start(request);
    ASSERT_TRUE(child.has_value());
    const auto pid = static_cast<std::uint32_t>((*child)->pid());
    ASSERT_TRUE((*child)->wait_for(std::chrono::seconds(5)).has_value());  // reaped: the id is free
    EXPECT_FALSE(system_process_facts()->facts(pid).has_value());
}

// A process id names the process seen under it only while that one runs: an id taken again by a
// later process (another start time, or another name where no start time was kept) names another
// one, and a killed process its parent has not collected yet no longer runs.
TEST(ProcessFacts, AProcessStillRunsOnlyUntilItEndsAndOnlyAsItself) {
    auto spawner = make_process_spawner();
    ProcessRequest request;
    request.program = "/bin/sleep";
    request.args = {"30"};
    auto child = spawner->start(request);
    ASSERT_TRUE(child.has_value()) << child.error().message();
    const auto pid = static_cast<std::uint32_t>((*child)->pid());
    std::optional<ProcessFacts> facts;
    ASSERT_TRUE(testing_support::eventually([&] {
        facts = system_process_facts()->facts(pid);
        return facts && facts->name == "sleep";
    }));
    ASSERT_TRUE(facts->started.has_value());
    EXPECT_FALSE(facts->ended);
    const auto& processes = *system_process_facts();
    struct Seen {
        std::optional<std::uint64_t> started;
        std::optional<std::string_view> name;
        bool running;
    };
    const Seen table[] = {{facts->started, "sleep", true},       {*facts->started + 1, "sleep", false},
                          {std::nullopt, "sleep", true},         {std::nullopt, "sleeper", false},
                          {*facts->started, std::nullopt, true}, {std::nullopt, std::nullopt, true}};
    for (const Seen& seen : table) {
        SCOPED_TRACE(seen.started ? std::to_string(*seen.started) : std::string("no start time"));
        EXPECT_EQ(still_running(processes, pid, seen.started, seen.name), seen.running);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    EXPECT_TRUE(testing_support::eventually([&] {
        auto now = processes.facts(pid);
        return now && now->ended;
    })) << "not collected yet, it is still listed, as ended";
    EXPECT_FALSE(still_running(processes, pid, facts->started, "sleep"));
    ASSERT_TRUE((*child)->wait_for(std::chrono::seconds(5)).has_value());
    EXPECT_FALSE(still_running(processes, pid, facts->started, "sleep"));
}

TEST(ProcessFacts, OwnProcessHasItsArguments) {
    auto facts = system_process_facts()->facts(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(facts.has_value());
    ASSERT_FALSE(facts->args.empty());
    EXPECT_FALSE(facts->name.empty());
    EXPECT_EQ(facts->parent, static_cast<std::uint32_t>(::getppid()));
}

// Its own input, working folder and start as the system tells them: the input by the name the
// system gives it, and the start from the system's boot time ("btime" of /proc/stat) and its
// start in clock ticks.
TEST(ProcessFacts, OwnProcessHasItsInputFolderAndStartAsTheSystemTellsThem) {
    auto facts = system_process_facts()->facts(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->input, std::filesystem::read_symlink("/proc/self/fd/0").string());
    EXPECT_EQ(own_standard_input(), facts->input);
    EXPECT_EQ(facts->current_directory, std::filesystem::current_path());
    std::ifstream stat("/proc/stat");
    std::uint64_t btime = 0;
    for (std::string word; stat >> word;) {
        if (word == "btime" && stat >> btime) break;
    }
    ASSERT_NE(btime, 0u);
    ASSERT_TRUE(facts->started && facts->started_unix_ms);
    const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    EXPECT_EQ(*facts->started_unix_ms, btime * 1000 + *facts->started * 1000 / ticks);
}

// `/bin/sh` with `args`, for the pseudo-terminal tests; none when it did not start.
std::unique_ptr<ChildProcess> start_shell(ProcessSpawner& spawner, std::vector<std::string> args) {
    ProcessRequest request;
    request.program = "/bin/sh";
    request.args = std::move(args);
    auto child = spawner.start(request);
    EXPECT_TRUE(child.has_value());
    return child ? std::move(*child) : nullptr;
}

std::uint32_t pid(const std::unique_ptr<ChildProcess>& child) { return static_cast<std::uint32_t>(child->pid()); }

// A terminal is known by the pseudo-terminal it holds, in its own process or in one it started:
// `script` opens /dev/ptmx for the program it runs, as a terminal emulator does for its shell. A
// process that holds none, and a search allowed no descendants, find nothing.
TEST(ProcessFacts, TheHolderOfAPseudoTerminalIsFoundInTheProcessOrItsDescendants) {
    auto spawner = make_process_spawner();
    auto start = [&](std::vector<std::string> args) { return start_shell(*spawner, std::move(args)); };
    auto holder = start({"-c", "exec script -q -c 'sleep 30' /dev/null"});
    auto parent = start({"-c", "script -q -c 'sleep 30' /dev/null; :"});
    auto plain = start({"-c", "sleep 30; :"});
    ASSERT_TRUE(holder && parent && plain);
    const auto facts = system_process_facts();
    EXPECT_TRUE(
        testing_support::eventually([&] { return facts->pseudo_terminal_holder(pid(holder), 0) == pid(holder); }));
    std::optional<std::uint32_t> found;
    EXPECT_TRUE(testing_support::eventually([&] {
        found = facts->pseudo_terminal_holder(pid(parent), 16);
        return found.has_value();
    }));
    ASSERT_TRUE(found.has_value());
    EXPECT_NE(*found, pid(parent));
    EXPECT_EQ(facts->facts(*found)->parent, pid(parent));
    EXPECT_EQ(facts->pseudo_terminal_holder(pid(parent), 0), std::nullopt);
    EXPECT_EQ(facts->pseudo_terminal_holder(pid(plain), 16), std::nullopt);
    EXPECT_EQ(facts->pseudo_terminal_holder(0, 16), std::nullopt);
    for (auto* child : {&holder, &parent, &plain}) {
        (*child)->kill();
        (*child)->wait_for(std::chrono::seconds(5));
    }
}

// Only the window's own process tree is searched, and only this user's processes in it: the
// system's first process (every process's ancestor) names no terminal, nor does a process of
// another user, whether it is the window's or one its program started.
TEST(ProcessFacts, OnlyThisUsersProcessesOfTheWindowsOwnTreeNameItsTerminal) {
    auto spawner = make_process_spawner();
    auto start = [&](std::vector<std::string> args) { return start_shell(*spawner, std::move(args)); };
    auto ours = start({"-c", "exec script -q -c 'sleep 30' /dev/null"});
    ASSERT_TRUE(ours);
    const auto facts = system_process_facts();
    EXPECT_TRUE(testing_support::eventually([&] { return facts->pseudo_terminal_holder(pid(ours), 0) == pid(ours); }));
    EXPECT_EQ(facts->pseudo_terminal_holder(1, 100000), std::nullopt);
    std::vector<std::unique_ptr<ChildProcess>> others;
    if (::getuid() == 0) {
        // Another user's terminal, alone and started by one of ours.
        const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        others.push_back(start({"-c", "exec " + as_nobody + "script -q -c 'sleep 30' /dev/null"}));
        others.push_back(start({"-c", as_nobody + "script -q -c 'sleep 30' /dev/null; :"}));
        ASSERT_TRUE(others[0] && others[1]);
        // Both hold theirs once `script` runs its command.
        EXPECT_TRUE(testing_support::eventually([&] {
            const auto a = facts->facts(pid(others[0]));
            return a && a->name == "script";
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(facts->pseudo_terminal_holder(pid(others[0]), 16), std::nullopt);
        EXPECT_EQ(facts->pseudo_terminal_holder(pid(others[1]), 16), std::nullopt);
    }
    for (auto* child : {&ours}) {
        (*child)->kill();
        (*child)->wait_for(std::chrono::seconds(5));
    }
    for (auto& child : others) {
        child->kill();
        child->wait_for(std::chrono::seconds(5));
    }
}

TEST(ProcessFacts, FixedTableAnswersOnlyItsRows) {
    fakes::FixedProcessFacts table({{7, ProcessFacts{"claude", std::nullopt, {"claude"}}}});
    EXPECT_EQ(table.facts(7)->name, "claude");
    EXPECT_FALSE(table.facts(8).has_value());
}

}  // namespace
}  // namespace orvane::platform
