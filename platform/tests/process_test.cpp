/*
 * Runs real programs through the process spawner and checks what reaches them and what comes back,
 * then covers the fake spawner and the loading of program modules. `run` returns a finished
 * outcome with the captured text, whereas `start` returns a child that the test itself waits for
 * or kills. Several rules are checked both with and without `dies_with_parent`, because a child
 * must be set up and its errors reported the same way in either case.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::platform;
using namespace std::chrono_literals;

TEST(ProcessSpawner, ArgumentsAreNeverInterpretedByAShell) {
    auto spawner = make_process_spawner();
    // printf reuses its format for each remaining argument, so every argument comes out followed
    // by a bar. A shell would have split `a b`, replaced `$(echo x)` with `x` and treated `;` as
    // the end of a command.
    auto outcome = spawner->run({.program = "printf", .args = {"%s|", "a b", "$(echo x)", ";rm"}});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_EQ(outcome->stdout_text, "a b|$(echo x)|;rm|");
}

TEST(ProcessSpawner, AnArgumentHoldingANulIsRefusedNotCutShort) {
    auto spawner = make_process_spawner();
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after the NUL; a plain literal converted to a string would
    // stop at `typed`. The second request has its NUL in the program name, which must be refused
    // with the same message.
    for (auto request : {ProcessRequest{.program = "printf", .args = {"%s|", "typed\0 and the rest"s}},
                         ProcessRequest{.program = "printf\0x"s, .args = {"x"}}}) {
        auto outcome = spawner->run(request);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "spawn: an argument holds a NUL character");
        request.dies_with_parent = true;
        EXPECT_FALSE(spawner->start(request));
    }
}

TEST(ProcessSpawner, AChildKeepsNoneOfOurDescriptorsOpenedWithoutCloseOnExec) {
    // A listening socket opened without the flag, as asio opens them: a child that outlived us
    // would otherwise hold our port.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    // Descriptors 0 to 2 are the standard streams, which a child has open anyway, so the probe
    // only means something for a higher number.
    ASSERT_GE(held, 3);
    fakes::TempDir dir;
    const std::string probe =
        "if [ -e /proc/self/fd/" + std::to_string(held) + " ]; then echo open; else echo closed; fi";
    auto spawner = make_process_spawner();
    auto ran = spawner->run({.program = "sh", .args = {"-c", probe}});
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->stdout_text, "closed\n");
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies);
        // The shell writes its answer to a file in the working folder, and the wait before reading
        // ensures that the file is complete.
        auto child = spawner->start(
            {.program = "sh", .args = {"-c", probe + " > out"}, .working_dir = dir.path(), .dies_with_parent = dies});
        ASSERT_TRUE(child) << child.error().message();
        ASSERT_TRUE((*child)->wait_for(5s).has_value());
        std::ifstream out(dir.path() / "out");
        const std::string text((std::istreambuf_iterator<char>(out)), {});
        EXPECT_EQ(text, "closed\n");
    }
    ::close(held);
}

TEST(ProcessSpawner, StdinEnvWorkingDirAndExitCode) {
    fakes::TempDir dir;
    auto spawner = make_process_spawner();
    // `cat` ends only at the end of its input, so this also needs the spawner to close the child's
    // input after the text. The remaining commands then show the variable, the folder, the
    // separate error stream and the exit code, in that order.
    auto outcome = spawner->run({.program = "sh",
                                 .args = {"-c", "cat; echo \"$ORVANE_T\"; pwd; echo err >&2; exit 3"},
                                 .working_dir = dir.path(),
                                 .env_overrides = {{"ORVANE_T", "value"}},
                                 .stdin_text = "input\n"});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->exit_code, 3);
    EXPECT_FALSE(outcome->succeeded());
    EXPECT_EQ(outcome->stdout_text, "input\nvalue\n" + dir.path().string() + "\n");
    EXPECT_EQ(outcome->stderr_text, "err\n");
}

TEST(ProcessSpawner, DeadlineKillsTheProgramAndWhatItStarted) {
    auto spawner = make_process_spawner();
    const auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the shell's output. If only the shell were killed, that sleep
    // would live on and keep the output open for up to 30 seconds.
    auto outcome = spawner->run({.program = "sh", .args = {"-c", "sleep 30 & sleep 30"}, .deadline = 200ms});
    // Running out of time is an outcome, not an error: `timed_out` is set and there is no exit
    // code, since the program did not exit by itself.
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->timed_out);
    EXPECT_FALSE(outcome->exit_code.has_value());
    // Generous bound: only checks that we did not wait for the 30 s sleeps.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessSpawner, MissingProgramIsAnError) {
    auto spawner = make_process_spawner();
    auto outcome = spawner->run({.program = "/nonexistent/orvane-no-such-program"});
    ASSERT_FALSE(outcome);
    // The failed exec is reported as an error carrying the system's text, not as an outcome with
    // some exit code.
    EXPECT_EQ(outcome.error().message(), "spawn /nonexistent/orvane-no-such-program: No such file or directory");
}

TEST(ChildProcess, KillEndsAStartedProgram) {
    auto spawner = make_process_spawner();
    auto child = spawner->start({.program = "sleep", .args = {"30"}});
    ASSERT_TRUE(child) << child.error().message();
    // An empty result means that the child is still running; the same child can be waited for
    // again, as happens after the kill.
    EXPECT_FALSE((*child)->wait_for(10ms).has_value());
    (*child)->kill();
    auto outcome = (*child)->wait_for(5s);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->term_signal, 9);
}

// A child started from a thread that then ends, with and without the wish to die with its parent:
// the first is killed when the thread goes, the other runs on.
TEST(ChildProcess, OneThatDiesWithItsParentEndsWithTheThreadThatStartedIt) {
    auto spawner = make_process_spawner();
    for (bool dies : {true, false}) {
        // Starts as a failure, so the check after the join reports "not started" if the thread
        // assigned nothing.
        orvane::Result<std::unique_ptr<ChildProcess>> child = orvane::fail("not started");
        std::thread starter(
            [&] { child = spawner->start({.program = "sleep", .args = {"30"}, .dies_with_parent = dies}); });
        // The join guarantees both that the starting thread has ended and that its write to
        // `child` is visible here.
        starter.join();
        ASSERT_TRUE(child) << child.error().message();
        // The two limits serve opposite ends: 5 s is ample time for the expected kill to arrive,
        // while 300 ms is how long the other child must outlive its thread.
        auto ended = (*child)->wait_for(dies ? 5s : 300ms);
        if (dies) {
            ASSERT_TRUE(ended.has_value());
            EXPECT_EQ(ended->term_signal, 9);
        } else {
            EXPECT_FALSE(ended.has_value());
            (*child)->kill();
            EXPECT_TRUE((*child)->wait_for(5s).has_value());
        }
    }
}

TEST(ChildProcess, OneThatDiesWithItsParentGetsItsEnvironmentDirectoryAndErrors) {
    fakes::TempDir dir;
    auto spawner = make_process_spawner();
    auto child = spawner->start({.program = "sh",
                                 .args = {"-c", "echo \"$ORVANE_T\" > out; pwd >> out"},
                                 .working_dir = dir.path(),
                                 .env_overrides = {{"ORVANE_T", "value"}},
                                 .dies_with_parent = true});
    ASSERT_TRUE(child) << child.error().message();
    auto ended = (*child)->wait_for(5s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->exit_code, 0);
    std::ifstream out(dir.path() / "out");
    const std::string text((std::istreambuf_iterator<char>(out)), {});
    EXPECT_EQ(text, "value\n" + dir.path().string() + "\n");

    // The exec failure has to travel back to `start` as an error with the same text that `run`
    // gives, not show up later as a child that ended early.
    auto missing = spawner->start({.program = "/nonexistent/orvane-no-such-program", .dies_with_parent = true});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "spawn /nonexistent/orvane-no-such-program: No such file or directory");
    auto not_on_path = spawner->start({.program = "orvane-no-such-program", .dies_with_parent = true});
    ASSERT_FALSE(not_on_path);
}

TEST(FakeProcessSpawner, RecordsRequestsAndReplaysOutcomes) {
    fakes::FakeProcessSpawner fake;
    // Only one outcome is scripted, so the first run consumes it and the second gets the fake's
    // default, exit code 0. Both requests are recorded in call order.
    fake.script(ProcessOutcome{.exit_code = 1, .stdout_text = "scripted"});
    auto first = fake.run({.program = "git", .args = {"status"}});
    auto second = fake.run({.program = "git"});
    EXPECT_EQ(first->stdout_text, "scripted");
    EXPECT_EQ(second->exit_code, 0);
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[0].args, std::vector<std::string>{"status"});
}

// The C library stands in for a program module: `getpid` is an `int entry()` whose answer is known.
TEST(ProgramModule, RunsTheEntryOfALoadedModule) {
    auto outcome = run_program_module("libc.so.6", "getpid");
    ASSERT_TRUE(outcome) << outcome.error().message();
    // The match also shows that the entry ran inside this process, since another process would
    // have returned a different id.
    EXPECT_EQ(static_cast<unsigned>(*outcome), current_process_id());
}

TEST(ProgramModule, AMissingModuleOrEntryIsAnErrorNamingIt) {
    fakes::TempDir dir;
    struct Case {
        std::filesystem::path module;
        const char* entry;
        std::string named;
    };
    // The first row fails while loading the module and must name its path. In the second the C
    // library loads, so the failure comes from looking up the entry and must name that instead.
    const Case cases[] = {
        {dir.path() / "absent.so", "main_entry", (dir.path() / "absent.so").string()},
        {"libc.so.6", "orvane_no_such_entry", "orvane_no_such_entry"},
    };
    for (const auto& c : cases) {
        auto outcome = run_program_module(c.module, c.entry);
        ASSERT_FALSE(outcome) << c.named;
        EXPECT_NE(outcome.error().message().find(c.named), std::string::npos) << outcome.error().message();
    }
}

}  // namespace
