#include "session_location/terminal_programs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>

#include "platform/testing/fakes.hpp"
#include "terminal_test_support.hpp"

namespace orvane::session_location {
namespace {

using namespace testing;
using testing_support::eventually;

TEST(TmuxPaneLine, FieldsAsTheListFormatGivesThem) {
    struct Row {
        std::string line;
        std::optional<TmuxPane> pane;
    };
    const Row rows[] = {
        {"%1\tmain\tzsh\tclaude\t/home/u/repo\ttitle\t4242\t/dev/pts/3",
         TmuxPane{"%1", "main", "zsh", "claude", "/home/u/repo", "title", 4242u, "/dev/pts/3"}},
        {"%2\ts\tw\tcmd\t/p", TmuxPane{"%2", "s", "w", "cmd", "/p", "", std::nullopt, std::nullopt}},
        {"%2\ts\tw\tcmd", std::nullopt},
        {"", std::nullopt},
        {"%3\ts\tw\tc\t/p\tt\tnot-a-number\t  ", TmuxPane{"%3", "s", "w", "c", "/p", "t", std::nullopt, std::nullopt}},
        {"%4\ts\tw\tc\t/p\tt\t4294967296\tpts/1", TmuxPane{"%4", "s", "w", "c", "/p", "t", std::nullopt, "pts/1"}},
        {"%5\ts\tw\tc\t/p\tt\t 7 \t/dev/a\tb ", TmuxPane{"%5", "s", "w", "c", "/p", "t", 7u, "/dev/a\tb"}},
        {" %6\t s \tw\tc\t/p", TmuxPane{" %6", " s ", "w", "c", "/p", "", std::nullopt, std::nullopt}},
    };
    for (const Row& row : rows) EXPECT_EQ(parse_tmux_pane_line(row.line), row.pane) << row.line;
}

TEST(TmuxPaneLine, ListSkipsUnusableRowsAndAcceptsCarriageReturns) {
    auto panes = parse_tmux_pane_list("%1\ta\tb\tc\td\r\nbad\n%2\ta\tb\tc\td\n");
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[0].pane_id, "%1");
    EXPECT_EQ(panes[0].current_path, "d");
    EXPECT_EQ(panes[1].pane_id, "%2");
}

TEST(TmuxClientList, ClientsWithAProcessTheMostRecentlyActiveFirst) {
    const auto clients = parse_tmux_client_list(
        "1700000001\t4242\t/dev/pts/3\r\n"
        "1700000009\t 77 \t/dev/pts/5\n"
        "x\t0\t/dev/pts/6\n"
        "1700000009\tnot-a-pid\t/dev/pts/7\n"
        "unknown\t88\n"
        "1700000009\t99\t/dev/pts/8\n"
        "\n");
    EXPECT_EQ(clients, (std::vector<delivery::TmuxClient>{{77, "/dev/pts/5", 1700000009},
                                                          {99, "/dev/pts/8", 1700000009},
                                                          {4242, "/dev/pts/3", 1700000001},
                                                          {88, "", 0}}));
    EXPECT_TRUE(parse_tmux_client_list("").empty());
}

TEST(CommandWords, PlainWordsStayAndOthersAreSingleQuoted) {
    EXPECT_EQ(quote_command_word("list-panes"), "list-panes");
    EXPECT_EQ(quote_command_word("/usr/bin/tmux"), "/usr/bin/tmux");
    EXPECT_EQ(quote_command_word(""), "");
    EXPECT_EQ(quote_command_word("#{pane_id}\tx"), "'#{pane_id}\tx'");
    EXPECT_EQ(quote_command_word("it's"), "'it'\\''s'");
}

class RealTmux : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("orvane-tmux");
        // Any tmux that missed its -S would find its server here, never the user's.
        ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RealTmux, ListsThePanesOfAPrivateServer) {
    PrivateTmux server(dir_, "alpha");
    ASSERT_TRUE(server.ready());
    TmuxDriver tmux(system_terminal_machine());
    auto panes = tmux.list_panes(server.socket().string());
    ASSERT_TRUE(panes) << panes.error();
    ASSERT_EQ(panes->size(), 1u);
    EXPECT_EQ((*panes)[0].pane_id, "%0");
    EXPECT_EQ((*panes)[0].session_name, "alpha");
    EXPECT_TRUE((*panes)[0].pid.has_value());
    EXPECT_TRUE((*panes)[0].tty && (*panes)[0].tty->starts_with("/dev/"));
}

TEST_F(RealTmux, TextReachesOnlyThePaneOfTheNamedServerLiterally) {
    PrivateTmux target(dir_, "target");
    PrivateTmux other(dir_, "other");  // the same pane id, %0, on another server
    ASSERT_TRUE(target.ready() && other.ready());
    TmuxDriver tmux(system_terminal_machine());
    const std::string text = "-n; echo hi $(id) `x` 'q' \"dq\" 你好世界";
    ASSERT_EQ(tmux.send_text(target.socket().string(), " %0 ", text, true), std::nullopt);
    ASSERT_TRUE(eventually([&] { return target.out() == text + "\n"; }, std::chrono::seconds(10))) << target.out();
    EXPECT_EQ(other.out(), "");
}

// tmux reads an argument's final ";" as the end of its command: without care "return x;" would
// arrive as "return x" and a lone ";" as nothing at all.
TEST_F(RealTmux, TextsEndingInSemicolonsArriveWhole) {
    PrivateTmux target(dir_, "semi");
    ASSERT_TRUE(target.ready());
    TmuxDriver tmux(system_terminal_machine());
    std::string expected;
    for (const std::string text : {"return x;", ";", "a\\;", "x;;", "-t;", "two\nlines;"}) {
        ASSERT_EQ(tmux.send_text(target.socket().string(), "%0", text, true), std::nullopt) << text;
        expected += text + "\n";
        ASSERT_TRUE(eventually([&] { return target.out() == expected; }, std::chrono::seconds(10))) << target.out();
    }
}

// A dictated, polished or typed reply is typed, never pressed: a text holding a control character
// (Ctrl-C, Ctrl-D, ESC, Tab, DEL, a C1 code) is refused before any key reaches the pane, whose
// program goes on running. An empty text is typed as nothing, with no Enter on its own. Line breaks
// are typed.
TEST_F(RealTmux, ControlCharactersInATextAreRefusedBeforeAnyKey) {
    PrivateTmux target(dir_, "keys");
    ASSERT_TRUE(target.ready());
    TmuxDriver tmux(system_terminal_machine());
    const std::string refused[] = {"first half\x03second half",
                                   "\x04",
                                   "up\x1b[A",
                                   "tab\tcompletion",
                                   "rub\x7fout",
                                   "csi \xc2\x9b"
                                   "2J",
                                   std::string("nul\0x", 5)};
    for (const std::string& text : refused) {
        auto failed = tmux.send_text(target.socket().string(), "%0", text, true);
        ASSERT_NE(failed, std::nullopt) << text;
        EXPECT_NE(failed->find("control character"), std::string::npos) << *failed;
    }
    ASSERT_EQ(tmux.send_text(target.socket().string(), "%0", "", true), std::nullopt);
    const std::string lines = "two\r\nlines 你好";
    ASSERT_EQ(tmux.send_text(target.socket().string(), "%0", lines, true), std::nullopt);
    // cat, still running, received only the allowed text and its one Enter: the empty text pressed none.
    ASSERT_TRUE(eventually([&] { return target.out() == "two\n\nlines 你好\n"; }, std::chrono::seconds(10)))
        << target.out();
    EXPECT_NE(target.run({"list-panes", "-a", "-F", "#{pane_current_command}"}).find("cat"), std::string::npos);
}

TEST_F(RealTmux, SocketsThatAreNotThisUsersAndBadPaneIdsAreRefusedBeforeAnySpawn) {
    auto spawner = std::make_shared<platform::fakes::FakeProcessSpawner>();
    auto files = std::make_shared<ShadedFileFacts>();
    TerminalMachine machine = system_terminal_machine();
    machine.spawner = spawner;
    machine.files = files;
    TmuxDriver tmux(machine);
    const fs::path plain = dir_ / "plain";
    std::ofstream(plain) << "x";
    const fs::path socket = dir_ / "real.sock";
    make_unix_socket(socket);

    EXPECT_NE(tmux.send_text(plain.string(), "%0", "x", true), std::nullopt);
    EXPECT_NE(tmux.send_text((dir_ / "missing.sock").string(), "%0", "x", true), std::nullopt);
    EXPECT_NE(tmux.send_text("relative.sock", "%0", "x", true), std::nullopt);
    // An empty text runs nothing at all, Enter or not; a blank pane id is still refused.
    for (bool enter : {true, false}) EXPECT_EQ(tmux.send_text(socket.string(), " %0 ", "", enter), std::nullopt);
    EXPECT_EQ(tmux.send_text(socket.string(), " ", "", true),
              std::optional<std::string>("tmux target requires paneId"));
    for (const char* pane : {"", "  ", "%", "0", "%1;x", "-t", "%a", "%1 %2", "$(id)"}) {
        EXPECT_NE(tmux.send_text(socket.string(), pane, "x", true), std::nullopt) << pane;
        EXPECT_NE(tmux.select_pane(socket.string(), pane), std::nullopt) << pane;
    }
    files->foreign_owner = true;
    auto foreign = tmux.list_panes(socket.string());
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("another user"), std::string::npos) << foreign.error();
    EXPECT_TRUE(spawner->requests().empty());

    files->foreign_owner = false;
    spawner->script(platform::ProcessOutcome{0, std::nullopt, false, "", ""});
    EXPECT_TRUE(tmux.run(socket.string(), {"list-panes"}));
    ASSERT_EQ(spawner->requests().size(), 1u);
    EXPECT_EQ(spawner->requests()[0].args, (std::vector<std::string>{"-u", "-S", socket.string(), "list-panes"}));
    EXPECT_EQ(spawner->requests()[0].deadline, kTerminalCommandDeadline);
}

// The program may be started with no locale at all (LANG unset, C or POSIX): tmux then prints the
// pane list's tabs and non-ASCII names as "_" unless told its caller takes UTF-8. Listing,
// bringing a pane forward and typing into it work whatever the caller's locale.
TEST_F(RealTmux, PanesAreFoundAndTypedIntoWhateverTheCallersLocale) {
    PrivateTmux target(dir_, "会话");
    ASSERT_TRUE(target.ready());
    const char* const names[] = {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"};
    std::map<std::string, std::string> saved;
    for (const char* name : names) {
        if (const char* value = std::getenv(name)) saved[name] = value;
    }
    struct Locale {
        const char* what;
        std::map<std::string, std::string> set;
    };
    const Locale locales[] = {{"none", {}}, {"LANG=C", {{"LANG", "C"}}}, {"LC_ALL=POSIX", {{"LC_ALL", "POSIX"}}}};
    std::string expected;
    for (const Locale& locale : locales) {
        SCOPED_TRACE(locale.what);
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : locale.set) ::setenv(name.c_str(), value.c_str(), 1);
        TmuxDriver tmux(system_terminal_machine());
        auto panes = tmux.list_panes(target.socket().string());
        ASSERT_TRUE(panes) << panes.error();
        ASSERT_EQ(panes->size(), 1u);
        EXPECT_EQ((*panes)[0].pane_id, "%0");
        EXPECT_EQ((*panes)[0].session_name, "会话");
        EXPECT_EQ((*panes)[0].current_command, "cat");
        EXPECT_EQ(tmux.select_pane(target.socket().string(), "%0"), std::nullopt);
        const std::string text = std::string("回复 ") + locale.what;
        ASSERT_EQ(tmux.send_text(target.socket().string(), "%0", text, true), std::nullopt);
        expected += text + "\n";
        EXPECT_TRUE(eventually([&] { return target.out() == expected; }, std::chrono::seconds(10))) << target.out();
    }
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST_F(RealTmux, FailureTextsNameTheCommand) {
    auto spawner = std::make_shared<platform::fakes::FakeProcessSpawner>();
    TerminalMachine machine = machine_with_path(dir_, std::make_shared<ShadedFileFacts>());
    machine.spawner = spawner;
    TmuxDriver tmux(machine);
    spawner->script(platform::ProcessOutcome{1, std::nullopt, false, "", ""});
    spawner->script(platform::ProcessOutcome{1, std::nullopt, false, "", "  no server running  \n"});
    spawner->script(fail("No such file or directory"));
    auto empty = tmux.list_panes(std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Command: tmux -u list-panes -a -F '" + std::string(kTmuxListFormat) +
                                 "'\nError: tmux exited with status exit code: 1");
    EXPECT_EQ(tmux.run(std::nullopt, {"x"}).error(), "Command: tmux -u x\nError: no server running");
    EXPECT_EQ(tmux.run(std::nullopt, {"x"}).error(), "Command: tmux -u x\nError: No such file or directory");
}

TEST_F(RealTmux, AHangingTmuxIsStoppedAtTheDeadlineWithItsGroup) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const fs::path child_pid = dir_ / "child.pid";
    write_script(bin / "tmux", "sleep 60 &\necho $! > '" + child_pid.string() + "'\nwait\n");
    TmuxDriver tmux(machine_with_path(bin, std::make_shared<ShadedFileFacts>()));
    auto listed = tmux.list_panes(std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().find("did not finish within 3000 ms"), std::string::npos) << listed.error();
    const int pid = std::stoi(read_text(child_pid));
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10)));
}

TEST_F(RealTmux, WezTermStandInSeesItsArgumentsAndTheCheckedSocketOrNone) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    const fs::path record = dir_ / "argv.txt";
    write_script(bin / "wezterm", "printf '%s|' \"$@\" >> '" + record.string() +
                                      "'\necho \"socket=${WEZTERM_UNIX_SOCKET-unset}\" >> '" + record.string() + "'\n");
    const fs::path socket = dir_ / "wez.sock";
    make_unix_socket(socket);
    ::setenv("WEZTERM_UNIX_SOCKET", "/inherited/by/us", 1);
    int focused = 0;
    WezTermDriver wezterm(machine_with_path(bin, std::make_shared<ShadedFileFacts>()), [&]() -> StepError {
        ++focused;
        return std::nullopt;
    });
    EXPECT_EQ(wezterm.activate_pane(" 12 ", socket.string()), std::nullopt);
    EXPECT_EQ(wezterm.activate_pane("12", std::string("  ")), std::nullopt);
    EXPECT_EQ(wezterm.activate_pane("12", std::nullopt), std::nullopt);
    ::unsetenv("WEZTERM_UNIX_SOCKET");
    EXPECT_EQ(read_text(record), "cli|--no-auto-start|activate-pane|--pane-id|12|socket=" + socket.string() +
                                     "\ncli|--no-auto-start|activate-pane|--pane-id|12|socket=unset\n"
                                     "cli|--no-auto-start|activate-pane|--pane-id|12|socket=unset\n");
    EXPECT_EQ(focused, 3);
    for (const char* pane : {"", " ", "-1", "+1", "1a", "%1"}) {
        EXPECT_EQ(wezterm.activate_pane(pane, std::nullopt),
                  std::optional<std::string>("WezTerm pane identity must be a non-negative integer"));
    }
    const fs::path plain = dir_ / "plain";
    std::ofstream(plain) << "x";
    EXPECT_NE(wezterm.activate_pane("1", plain.string()), std::nullopt);
    EXPECT_EQ(focused, 3);
}

TEST_F(RealTmux, WezTermFailureAndFocusFailureAreTheAnswer) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    write_script(bin / "wezterm", "exit 4\n");
    WezTermDriver failing(machine_with_path(bin, std::make_shared<ShadedFileFacts>()), nullptr);
    EXPECT_EQ(failing.activate_pane("3", std::nullopt),
              "Command: " + (bin / "wezterm").string() +
                  " cli --no-auto-start activate-pane --pane-id 3\nError: wezterm exited with status exit code: 4");
    write_script(bin / "wezterm", "exit 0\n");
    WezTermDriver unfocused(machine_with_path(bin, std::make_shared<ShadedFileFacts>()),
                            []() -> StepError { return "WezTerm is not running"; });
    EXPECT_EQ(unfocused.activate_pane("3", std::nullopt), std::optional<std::string>("WezTerm is not running"));
}

}  // namespace
}  // namespace orvane::session_location
