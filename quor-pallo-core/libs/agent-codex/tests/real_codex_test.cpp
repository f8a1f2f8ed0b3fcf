// The real Codex app server (npm @openai/codex, pinned in tests/codex_peer) started by the runtime,
// offline, with a temporary home and no account: what it answers without one, and that its
// launcher and native program both end at shutdown.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_app_server.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "quor_agent_codex/discovery.hpp"
#include "quor_agent_codex/quota.hpp"
#include "quor_agent_codex/runtime.hpp"

namespace quor::codex {
namespace {

// Runs the client's coroutines on one background thread while the test body waits on the main one.
// The members depend on their order: `context_` and `work_` have to exist before `loop_` starts
// running the context, and the destructor ends the two in reverse.
class RealCodexAppServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but the fixture is still destroyed, so the
        // loop thread ends in the same way as after a full test.
        if (!std::filesystem::exists(CODEX_PEER_BIN)) GTEST_SKIP() << "the Codex peer is not installed (scripts/setup)";
        std::filesystem::create_directories(home_.path() / "codex-home");
    }
    // The guard goes first: while it is held `context_.run()` does not return, and the join would
    // wait forever. The join itself is needed because destroying a thread that is still joinable
    // terminates the program.
    ~RealCodexAppServer() override {
        work_.reset();
        loop_.join();
    }

    // Blocks the calling thread until the coroutine has finished on `loop_`. Call it from the
    // test's own thread only: from inside a coroutine it would hold up the single thread that has
    // to finish the work.
    template <class T>
    T run(asio::awaitable<T> work) {
        return orvane::testing_support::run_awaitable_on(context_.get_executor(), std::move(work));
    }

    // `pgrep -g` prints one process id per line, so the number of lines is the size of the group.
    // A pgrep that could not be started also counts as 0; the check for at least two processes
    // before shutdown shows that the count works, which gives the later 0 its meaning.
    std::size_t group_size(int pgid) {
        auto outcome =
            orvane::platform::make_process_spawner()->run({.program = "pgrep", .args = {"-g", std::to_string(pgid)}});
        std::size_t count = 0;
        std::istringstream lines(outcome ? outcome->stdout_text : "");
        for (std::string line; std::getline(lines, line);) ++count;
        return count;
    }

    orvane::platform::fakes::TempDir home_;
    CodexServerProcesses processes_{orvane::platform::make_process_spawner()};
    asio::io_context context_;
    // Between two calls of `run` the context has nothing to do, and without this guard
    // `context_.run()` would return at the first such pause.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    // Stays the last member: members are built in the order they are declared, and this thread
    // uses `context_` as soon as it starts.
    std::thread loop_{[this] { context_.run(); }};
};

TEST_F(RealCodexAppServer, AnswersWithoutAnAccountAndEndsWithItsLauncher) {
    CodexAppServerConfig config;
    config.executable = CODEX_PEER_BIN;
    config.mode = CodexAppServerMode::always_spawn;
    config.startup_wait = std::chrono::milliseconds(500);
    config.connect_attempts = 80;
    // Both variables lead into the temporary home, so settings and a sign-in of the machine's own
    // user do not reach the server.
    config.environment = {{"HOME", home_.path().string()}, {"CODEX_HOME", (home_.path() / "codex-home").string()}};
    SessionEventSender events(64);
    auto runtime = run(codex_app_server_runtime_run(config, processes_, {}, events));
    ASSERT_TRUE(runtime) << runtime.error().display();
    auto client = runtime->client;
    // Subscribed before the thread is started, so its event is received however soon the server
    // sends it.
    auto thread_events = client->subscribe_thread_events();

    auto listed = run(client->list_threads());
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(listed->at("data"), Json::array());

    // Being refused is the expected result here. Only a part of the message is compared, and the
    // whole of it is printed when that part is absent.
    auto limits = run(client->read_rate_limits());
    ASSERT_FALSE(limits);
    EXPECT_NE(limits.error().display().find("authentication required"), std::string::npos) << limits.error().display();

    // The text is empty on purpose: the start must still give a thread with an id of its own.
    auto thread = run(client->start_thread(CodexTurnRequest{"", home_.path(), std::nullopt}));
    ASSERT_TRUE(thread) << thread.error().display();
    EXPECT_FALSE(thread->empty());
    // Each poll empties the queue and drops the events that do not match, so an event that arrives
    // between two polls is seen by the next one. It ends at the first `Resumed` event whose text
    // is the id `start_thread` returned, or fails after 20 seconds.
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] {
            while (auto event = thread_events.try_recv()) {
                if (auto* started = std::get_if<core::CodexThreadEvent::Resumed>(&event->kind);
                    started && started->text == *thread) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(20)));
    auto read = run(client->read_thread(*thread));
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(thread_id_of(*read), *thread);

    // Copied out now because `*runtime` is moved into the shutdown below, after which its
    // `owned_server` must not be read. The number serves as the process group id for `group_size`.
    const int group = *runtime->owned_server;
    EXPECT_GE(group_size(group), 2u);  // the npm launcher and the native program
    run(codex_app_server_runtime_shutdown(std::move(*runtime), processes_, std::chrono::seconds(2),
                                          std::chrono::seconds(2)));
    // Polled, since a process of the group may still be listed for a moment after shutdown has
    // returned. Counting the group and not one process also covers the native program, which the
    // launcher started.
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return group_size(group) == 0; }, std::chrono::seconds(10)));
}

// The turns of a thread as the real server reads it back; none when the read fails.
std::optional<std::size_t> real_turn_count(const ConnectorResult<Json>& read) {
    // No value is kept apart from zero turns: {"thread":{"id":"x"}} gives none, while
    // {"thread":{"turns":[]}} gives 0. The result is tested first because a failed read has no
    // JSON to look into.
    if (!read || !read->contains("thread")) return std::nullopt;
    const Json& thread = read->at("thread");
    if (!thread.contains("turns") || !thread.at("turns").is_array()) return std::nullopt;
    return thread.at("turns").size();
}

// A thread starts with the first turn its options ask for, whatever their text; a resume goes on
// with a turn only when its options have words. Against the real server: each started turn is in
// the thread it reads back.
TEST_F(RealCodexAppServer, ThreadStartAndResumeStartTheTurnsTheirOptionsAskFor) {
    CodexAppServerConfig config;
    config.executable = CODEX_PEER_BIN;
    config.mode = CodexAppServerMode::always_spawn;
    config.startup_wait = std::chrono::milliseconds(500);
    config.connect_attempts = 80;
    config.environment = {{"HOME", home_.path().string()}, {"CODEX_HOME", (home_.path() / "codex-home").string()}};
    SessionEventSender events(64);
    auto runtime = run(codex_app_server_runtime_run(config, processes_, {}, events));
    ASSERT_TRUE(runtime) << runtime.error().display();
    auto client = runtime->client;
    // Reads the thread again until it has exactly the wanted number of turns, for at most 30
    // seconds. A miss is recorded here with the last count seen, and the returned bool lets a
    // caller also stop the test, as the first use does with ASSERT_TRUE.
    const auto turns = [&](const std::string& id, std::size_t wanted) {
        std::optional<std::size_t> seen;
        const bool reached = orvane::testing_support::eventually(
            [&] {
                seen = real_turn_count(run(client->read_thread(id)));
                // An empty optional equals no number, so a read that failed just leads to another
                // try, even if 0 turns were wanted.
                return seen == wanted;
            },
            std::chrono::seconds(30));
        EXPECT_TRUE(reached) << "turns: " << (seen ? std::to_string(*seen) : std::string("unreadable"));
        return reached;
    };

    auto thread = run(client->start_thread(CodexTurnRequest{"first words", home_.path(), std::nullopt}));
    ASSERT_TRUE(thread) << thread.error().display();
    ASSERT_TRUE(turns(*thread, 1));
    // Listed soon: the server keeps a thread only once its first turn began, and its listing
    // reads what it has written down of it, which may come a moment after the turn.
    std::string last_listing;
    EXPECT_TRUE(orvane::testing_support::eventually(
        [&] {
            auto listed = run(client->list_threads());
            // Kept outside the lambda so that a failure prints the last listing, or the error that
            // came in its place.
            last_listing = listed ? listed->dump() : listed.error().display();
            // The id is searched for in the dumped text, wherever the listing puts it. `listed` is
            // tested as well, because an error message could contain the id too.
            return listed && last_listing.find(*thread) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << last_listing;

    // Spaces and a line break: the text is not empty, yet it has no words. A plain test for an
    // empty string would take it for a prompt and start a second turn.
    auto blank = run(client->resume_thread(*thread, CodexTurnRequest{"  \n ", home_.path(), std::nullopt}));
    ASSERT_TRUE(blank) << blank.error().display();
    EXPECT_EQ(*blank, *thread);
    EXPECT_TRUE(turns(*thread, 1)) << "a resume without words starts no turn";

    // The first turn (which cannot reach a model without an account) is ended, so the next one is
    // a turn of its own.
    auto interrupted = run(client->interrupt_turn(*thread));
    ASSERT_TRUE(interrupted) << interrupted.error().display();
    // The answer to the interrupt may come before the client has seen the turn end, so the resume
    // below waits until no turn of this thread is active.
    EXPECT_TRUE(
        orvane::testing_support::eventually([&] { return !client->active_turn(*thread); }, std::chrono::seconds(30)));

    auto resumed = run(client->resume_thread(*thread, CodexTurnRequest{"second words", home_.path(), std::nullopt}));
    ASSERT_TRUE(resumed) << resumed.error().display();
    EXPECT_EQ(*resumed, *thread);
    // One turn from "first words", none from the blank resume and one from "second words" make 2.
    EXPECT_TRUE(turns(*thread, 2));

    // The shutdown is itself a coroutine on the loop, so it has to finish before the fixture's
    // destructor stops that loop.
    run(codex_app_server_runtime_shutdown(std::move(*runtime), processes_, std::chrono::seconds(2),
                                          std::chrono::seconds(2)));
}

// The client's requests and notifications, its replies to the server's requests, and the frames
// the scripted server of these tests sends, checked against the schema the real program writes.
TEST_F(RealCodexAppServer, MessagesOnBothSidesFollowTheServersOwnSchema) {
    // The installed program writes its own schema into this directory, so the messages are held
    // against the version under test and not against a copy kept with the tests.
    const auto schema = home_.path() / "schema";
    auto generated = orvane::platform::make_process_spawner()->run(
        {.program = CODEX_PEER_BIN,
         .args = {"app-server", "generate-json-schema", "--out", schema.string()},
         .env_overrides = {{"HOME", home_.path().string()}, {"CODEX_HOME", (home_.path() / "codex-home").string()}}});
    // A program that ran and failed explains itself on stderr; one that never started has only the
    // spawn error, and `error()` may be read only in that case.
    ASSERT_TRUE(generated && generated->succeeded())
        << (generated ? generated->stderr_text : generated.error().message());

    std::vector<Json> sent_by_server;
    // The number 41 is the id that `accept` names further down as the text "41". Change both
    // together, or the client finds no request to answer.
    const Json approval{
        {"id", 41},
        {"method", "item/commandExecution/requestApproval"},
        {"params", {{"threadId", "t1"}, {"turnId", "u1"}, {"itemId", "i1"}, {"startedAtMs", 1}, {"command", "ls"}}}};
    // A whole thread object, although the client needs little of it, since this frame is itself
    // checked against the schema for server notifications.
    const Json started{{"method", "thread/started"},
                       {"params",
                        {{"thread",
                          {{"id", "t1"},
                           {"preview", ""},
                           {"modelProvider", "openai"},
                           {"createdAt", 1},
                           {"updatedAt", 1},
                           {"status", {{"type", "idle"}}},
                           {"path", nullptr},
                           {"cwd", "/"},
                           {"cliVersion", "0"},
                           {"ephemeral", false},
                           {"projectId", nullptr},
                           {"sessionId", "s1"},
                           {"source", "appServer"},
                           {"turns", Json::array()}}}}}};
    sent_by_server = {approval, started};
    // A message without an id is a notification and gets no reply. The others get an empty result,
    // except that thread/start and turn/start return the ids "t1" and "u1", which the approval
    // frame also names.
    testing::FakeAppServer server(
        [&](testing::ServerConnection& connection, const Json& message) -> asio::awaitable<bool> {
            if (!message.contains("id")) co_return true;
            const auto method = json_string(message, "method").value_or("");
            Json result = Json::object();
            if (method == "thread/start") result = Json{{"thread", {{"id", "t1"}}}};
            if (method == "turn/start") result = Json{{"turn", {{"id", "u1"}}}};
            const Json reply{{"id", message.at("id")}, {"result", result}};
            co_await testing::FakeAppServer::send(connection, reply);
            // The reply goes out before the notification and the approval, so the client can know
            // thread "t1" by the time a request about it arrives.
            if (method == "thread/start") {
                co_await testing::FakeAppServer::send(connection, started);
                co_await testing::FakeAppServer::send(connection, approval);
            }
            co_return true;
        });
    // The coroutine refers to its lambda object and, through it, to the test's locals. That object
    // is a temporary that lives to the end of this statement, which is long enough because `run`
    // blocks; an awaitable kept for later would refer to a destroyed lambda.
    run([&]() -> asio::awaitable<void> {
        CodexClientParams params;
        params.listen_url = server.url();
        params.policy.approval_policy = "on-request";
        params.policy.sandbox_mode = "workspace-write";
        SessionEventSender events(64);
        orvane::async::CancellationToken stop;
        auto client = co_await CodexAppServerClient::connect(params, stop, events);
        // The usual ASSERT macros leave by a plain `return`, which a coroutine does not allow,
        // hence the CO_ variant.
        CO_ASSERT_TRUE(client);
        // The results of these calls are ignored: they are made for the messages they send, which
        // the server records and `received()` hands back afterwards.
        co_await (*client)->list_threads();
        CodexTurnRequest turn{"hello", std::filesystem::path("/work"), std::string("gpt-5")};
        co_await (*client)->start_thread(turn);
        std::string thread = "t1";
        co_await (*client)->start_turn(thread, turn);
        co_await (*client)->interrupt_turn(thread);
        co_await (*client)->read_thread(thread);
        co_await (*client)->read_account();
        // The approval arrives after the thread/start reply; wait for it to be stored.
        CodexRequestResolution accept{"41", std::nullopt, std::nullopt, CodexRequestDecision::accept};
        // Tries up to 100 times with 20 ms between, about 2 seconds in all, and ends at the first
        // accepted answer. If none is accepted no reply is sent, and the count of replies below
        // fails.
        for (int attempt = 0; attempt < 100 && !co_await (*client)->respond(accept); ++attempt) {
            // A timer and not a sleep: sleeping would block the one thread that runs this context
            // and everything else waiting on it.
            asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
            co_await tick.async_wait(asio::use_awaitable);
        }
        const auto marker = std::chrono::milliseconds(300);
        std::string method = "thread/list";
        Json no_params{{"archived", false}, {"limit", 1}, {"sortKey", "updated_at"}};
        // Sent through the general `request` call with parameters written out by hand, so these
        // are checked against the client request schema as well.
        co_await (*client)->request(std::move(method), std::move(no_params), marker);
        const auto bound = std::chrono::seconds(2);
        co_await (*client)->shutdown(bound);
    }());

    const auto lines_file = home_.path() / "messages.jsonl";
    {
        // The inner block closes this stream, and so writes out everything buffered, before the
        // validator opens the file.
        std::ofstream lines(lines_file);
        auto line = [&lines](const char* schema_file, const Json& value) {
            lines << orvane::json::dump_tree(Json{{"schema", schema_file}, {"value", value}}) << "\n";
        };
        std::size_t replies = 0;
        // The members tell the kinds apart: no "method" is a reply, "method" with "id" a request,
        // "method" alone a notification. A reply that carried an error has no "result", so `at`
        // would throw and fail the test.
        for (const auto& message : server.received()) {
            if (!message.contains("method")) {
                line("CommandExecutionRequestApprovalResponse.json", message.at("result"));
                ++replies;
            } else if (message.contains("id")) {
                line("ClientRequest.json", message);
            } else {
                line("ClientNotification.json", message);
            }
        }
        // Exactly one reply is expected, the one to approval 41. Without this count a missing
        // answer would pass unnoticed, as there would be no line to validate.
        EXPECT_EQ(replies, 1u);
        // The scripted frames are checked too, so the fake server cannot drift away from what the
        // real one may send.
        line("ServerRequest.json", approval);
        line("ServerNotification.json", started);
        // The replies to the other server requests, as the reply builder makes them.
        const CodexServerRequest permissions{std::string(kPermissionsApprovalMethod), 5,
                                             Json{{"permissions", {{"network", {{"enabled", true}}}}}}};
        // A refusal needs a well-formed result of its own, so both decisions are built and
        // checked.
        for (auto decision : {CodexRequestDecision::accept, CodexRequestDecision::decline}) {
            line("PermissionsRequestApprovalResponse.json",
                 build_server_request_reply({"5", std::nullopt, std::nullopt, decision}, permissions).at("result"));
        }
        // The question has the id "q" and the text "Q", and the resolution below keys its answer
        // by the text. The schema judges the form of the reply that the builder makes from the
        // two.
        const CodexServerRequest user_input{std::string(kUserInputMethod), 6,
                                            Json{{"questions", Json::array({{{"id", "q"}, {"question", "Q"}}})}}};
        line("ToolRequestUserInputResponse.json",
             build_server_request_reply(
                 {"6", std::nullopt, Json{{"answers", {{"Q", "a, b"}}}}, CodexRequestDecision::accept}, user_input)
                 .at("result"));
        const CodexServerRequest elicitation{std::string(kElicitationMethod), 7, Json::object()};
        line("McpServerElicitationRequestResponse.json",
             build_server_request_reply({"7", std::nullopt, Json::object(), CodexRequestDecision::accept}, elicitation)
                 .at("result"));
    }
    auto validated = orvane::platform::make_process_spawner()->run(
        {.program = "/usr/bin/python3", .args = {VALIDATE_APP_SERVER_MESSAGES, schema.string(), lines_file.string()}});
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->exit_code, 0) << validated->stdout_text << validated->stderr_text;
}

}  // namespace
}  // namespace quor::codex

namespace quor::codex {
namespace {

// The processes whose environment names `marker` (a temporary home of one test).
std::size_t processes_with_environment(const std::string& marker) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories have numeric names; the rest of /proc is passed over. The cast
        // matters because `isdigit` is undefined for a negative char.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // The entries in environ are separated by zero bytes, which a std::string search passes
        // over like other characters. A process that has ended meanwhile, or whose file may not be
        // read, yields no text and is not counted.
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(marker) != std::string::npos) ++count;
    }
    return count;
}

TEST(RealCodexDiscoveryAndQuota, FindsTheLauncherAndProbesWithoutAnAccount) {
    if (!std::filesystem::exists(CODEX_PEER_BIN)) GTEST_SKIP() << "the Codex peer is not installed (scripts/setup)";
    orvane::platform::fakes::TempDir home;
    std::filesystem::create_directories(home.path() / "codex-home");
    const std::filesystem::path launcher = CODEX_PEER_BIN;
    // The search is limited to the launcher's directory, and each variable but HOME and PATH reads
    // as unset. A Codex installed elsewhere on the machine therefore cannot add a second target.
    CodexDiscovery discovery({.search_dirs = std::vector<std::filesystem::path>{launcher.parent_path()},
                              .env = [&home](std::string_view name) -> std::optional<std::string> {
                                  if (name == "HOME") return home.path().string();
                                  if (name == "PATH") return std::string("/usr/bin:/bin");
                                  return std::nullopt;
                              }});
    auto targets = discovery.cli_targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_TRUE(targets[0].version->starts_with("codex-cli 0.")) << *targets[0].version;
    // The id is built from the path with its links resolved, while the search was given the
    // directory of the launcher as named.
    EXPECT_EQ(targets[0].id, codex_target_id("cli", std::filesystem::canonical(launcher).string()));

    // initialize succeeds; without an account "account/read" answers {"account": null,
    // "requiresOpenaiAuth": true}: no Codex account is signed in, which the probe says as such (the
    // rate limits would be refused for it).
    const std::string marker = (home.path() / "codex-home").string();
    // `marker` is the value of CODEX_HOME, so it stands in the environment of the launcher and of
    // what inherits from it. That is how `processes_with_environment` finds them without knowing a
    // process id.
    CodexQuotaProbeOptions options{
        .command = targets[0].path.string(),
        .path_env = codex_launch_path_env(targets[0].path,
                                          [](std::string_view name) {
                                              return name == "PATH" ? std::optional<std::string>("/usr/bin:/bin")
                                                                    : std::nullopt;
                                          }),
        .environment = {{"HOME", home.path().string()}, {"CODEX_HOME", marker}}};
    auto spawner = orvane::platform::make_process_spawner();
    auto probed = run_codex_quota_probe(*spawner, options);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().kind(), core::ConnectorError::Kind::quota_unavailable) << probed.error().display();
    EXPECT_EQ(probed.error().display(),
              "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota");
    // The launcher and the native program it started are both gone.
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return processes_with_environment(marker) == 0; },
                                                    std::chrono::seconds(2)));

    // Killed at a deadline: the same, with "initialize" given no time to answer.
    options.initialize_wait = std::chrono::milliseconds(1);
    // One millisecond is too short for the program to start and answer, so the first request,
    // number 1, runs into its deadline.
    auto cut = run_codex_quota_probe(*spawner, options);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "codex rpc request 1 timed out");
    // Searching by environment also finds a native program that outlived its launcher, which a
    // check of the launcher alone would miss.
    EXPECT_TRUE(orvane::testing_support::eventually([&] { return processes_with_environment(marker) == 0; },
                                                    std::chrono::seconds(2)));
}

}  // namespace
}  // namespace quor::codex
