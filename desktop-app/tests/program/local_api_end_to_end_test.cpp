// The local API of a real `orvane --headless` with a home of its own, reached over a real socket
// as a local script reaches it: the settings procedures, a procedure still to come, the switch and
// the port rule with the ten ports taken.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../local_api/loopback_client.hpp"
#include "headless_program.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/held_ports.hpp"
#include "surfaces/procedures.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::local_api::testing::LoopbackClient;
using orvane::testing_headless::log_of;

// Reads one top-level member of a settings file as an outside script would and returns it as
// `json.dumps` prints it, without the final newline. A string keeps its quotes, and members are
// parted by ", " and ": ", which the expected texts must match. Python's error output is not
// captured, so a missing file or key gives an empty string. The path and the key stand in single
// quotes on a shell command line and must not contain one.
std::string python_reads_setting(const std::filesystem::path& file, const std::string& key) {
    const std::string command =
        "/usr/bin/python3 -c \"import json,sys; print(json.dumps(json.load(open(sys.argv[1]))"
        "[sys.argv[2]]))\" '" +
        file.string() + "' '" + key + "'";
    // When no pipe can be opened, the reading loop and `pclose` are both passed over and the
    // result is empty, which then fails the caller's comparison.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(LocalApiEndToEnd, HeadlessServesTheSettingsProceduresOverItsLoopbackPort) {
    orvane::platform::fakes::TempDir home;
    auto child = orvane::testing_headless::start_headless(
        home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    // The port is not fixed by the test: the program writes it to its log and it is read from
    // there.
    const auto port = orvane::testing_headless::local_api_port_in(log_of(home.path()));
    ASSERT_TRUE(port) << log_of(home.path());

    LoopbackClient client(*port);
    ASSERT_TRUE(client.connected());
    // As `curl -X POST -H 'content-type: application/json' <base>/rpc/appSettings/getTheme` sends it.
    auto theme = client.call("POST", "/rpc/appSettings/getTheme", "");
    EXPECT_EQ(theme.status, 200u);
    // The body is compared as text, so the envelope around the value and the order of its members
    // are checked too.
    EXPECT_EQ(theme.body, R"({"json":"dark","meta":[]})");
    // A fresh home signed out: the start begins from the default models and clears the maker's
    // cloud recognition model, which needs a sign-in; Edge speech keeps its first voice.
    const auto models = nlohmann::json::parse(client.call("POST", "/rpc/models/getActive", "").body)["json"];
    // The parsed document is a temporary; `auto` copies the "json" member out of it, so `models`
    // stays valid after the statement.
    EXPECT_TRUE(models["asr"].is_null()) << models.dump();
    EXPECT_EQ(models["tts"], "msedge");
    EXPECT_TRUE(models["tts_voice"].is_string()) << models.dump();
    EXPECT_EQ(models["tts_voice_by_model"], nlohmann::json::object());
    auto set = client.call("POST", "/rpc/appSettings/setTheme", R"({"json":{"theme":"light"},"meta":[]})");
    EXPECT_EQ(set.body, R"({"json":"light","meta":[]})");
    // The answer alone would not show that the theme was stored. A second reader finds it in the
    // file while the program is still running.
    EXPECT_EQ(python_reads_setting(home.path() / "config" / "com.quor.orvane" / "settings.json", "theme"),
              R"("light")");
    auto mic = client.call("POST", "/rpc/appSettings/setPreferredAudioInput",
                           R"({"json":{"type":"system","deviceId":"mic-1","label":"Desk"},"meta":[]})");
    // The input is sent with "type" first and comes back with its members in alphabetical order,
    // and this comparison by text relies on that order.
    EXPECT_EQ(mic.body, R"({"json":{"deviceId":"mic-1","label":"Desk","type":"system"},"meta":[]})");
    auto info = client.call("POST", "/rpc/system/info", "", "");
    // The address the program gives for itself must carry the port this client is connected to.
    EXPECT_NE(info.body.find("\"baseUrl\":\"http://127.0.0.1:" + std::to_string(*port) + "\""), std::string::npos);
    auto keyflows = client.call("POST", "/rpc/keyflows/list", "");
    EXPECT_EQ(keyflows.status, 200u);
    EXPECT_NE(keyflows.body.find(R"("id":"builtin-ai-status")"), std::string::npos) << keyflows.body;
    orvane::testing_headless::stop_headless(*child);
}

// Runs one statement through the sqlite3 command-line tool and returns what it prints: columns
// parted by "|", each row ended by a newline that is kept. The timeout of 10,000 ms lets it wait
// for a lock the running program may hold. Error output is joined to the result, so a failed
// statement shows in the comparison, while an INSERT that worked gives "". The SQL stands in
// double quotes for the shell, so its own strings take single ones.
std::string sqlite3_prints(const std::filesystem::path& file, const std::string& sql) {
    const std::string command = "sqlite3 -cmd '.timeout 10000' '" + file.string() + "' \"" + sql + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
}

TEST(LocalApiEndToEnd, HeadlessServesTheAssistantIntegrationAndInboxProcedures) {
    orvane::platform::fakes::TempDir home;
    auto child = orvane::testing_headless::start_headless(
        home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = orvane::testing_headless::local_api_port_in(log_of(home.path()));
    ASSERT_TRUE(port) << log_of(home.path());
    LoopbackClient client(*port);
    const auto folder = home.path() / "config" / "com.quor.orvane";

    // The assistant's sessions, in the program's own "dorvik.db".
    auto created = client.call("POST", "/rpc/localAgent/createSession", R"({"json":{"title":" Plans "},"meta":[]})");
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string id = nlohmann::json::parse(created.body)["json"]["id"];
    // The title was sent as " Plans " and the row holds "Plans": it is trimmed before it is
    // stored. The program still has the database open while the tool reads it.
    EXPECT_EQ(sqlite3_prints(folder / "dorvik.db", "SELECT id, title FROM local_agent_sessions"), id + "|Plans\n");
    // This row comes from outside the program and is dated 2020, so it is older than the session
    // just created. The two give the list below an order that can be checked.
    ASSERT_EQ(sqlite3_prints(folder / "dorvik.db",
                             "INSERT INTO local_agent_sessions (id, title, created_at, updated_at) VALUES "
                             "('las_seeded', 'Seeded', '2020-01-01T00:00:00+00:00', '2020-01-01T00:00:00+00:00')"),
              "");
    // The fresh session must come before the one from 2020, newest first. That the seeded row is
    // listed at all shows that the program reads the table anew and does not answer from a copy
    // made at its start.
    auto listed = nlohmann::json::parse(client.call("POST", "/rpc/localAgent/listSessions", "").body)["json"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_EQ(listed[1]["id"], "las_seeded");
    auto deleted =
        client.call("POST", "/rpc/localAgent/deleteSession", R"({"json":{"sessionId":"las_seeded"},"meta":[]})");
    // A procedure with nothing to return still answers with the whole envelope, its value null.
    EXPECT_EQ(deleted.body, R"({"json":null,"meta":[]})");
    // Any id a caller names is taken, up to its cap of 128 characters.
    auto bad_id = client.call("POST", "/rpc/localAgent/sendMessage",
                              R"({"json":{"sessionId":")" + std::string(129, 'a') + R"(","message":"hi"},"meta":[]})");
    EXPECT_EQ(bad_id.status, 400u) << bad_id.body;
    // The assistant's own turn: signed out, it is refused in the assistant's words and stores nothing.
    auto turn = client.call("POST", "/rpc/localAgent/sendMessage", R"({"json":{"message":"hi"},"meta":[]})");
    EXPECT_EQ(turn.status, 401u) << turn.body;
    EXPECT_NE(turn.body.find("请先登录后再使用智能助手"), std::string::npos) << turn.body;
    // The seeded session was deleted above, so the one created at the start is the only row left;
    // a session opened for the refused message would show here as a second line.
    EXPECT_EQ(sqlite3_prints(folder / "dorvik.db", "SELECT id FROM local_agent_sessions"), id + "\n");

    // The integration switches, in the settings file.
    auto config = client.call("POST", "/rpc/agentIntegrations/getConfig", "");
    ASSERT_EQ(config.status, 200u) << config.body;
    EXPECT_EQ(nlohmann::json::parse(config.body)["json"]["surfaces"].size(), 4u);
    auto terminal = client.call("POST", "/rpc/agentIntegrations/setTerminalEnabled",
                                R"({"json":{"integrationId":"TMUX","enabled":true},"meta":[]})");
    ASSERT_EQ(terminal.status, 200u) << terminal.body;
    // The id was sent as "TMUX" and must be stored as "tmux". The text searched for has Python's
    // spacing and the member order of the file, with the three members side by side.
    const std::string stored = python_reads_setting(folder / "settings.json", "agent_provider_integration_config");
    EXPECT_NE(stored.find(R"("displayName": "tmux", "enabled": true, "integrationId": "tmux")"), std::string::npos)
        << stored;
    auto detect =
        client.call("POST", "/rpc/agentIntegrations/detectProvider", R"({"json":{"provider":"opencode"},"meta":[]})");
    EXPECT_EQ(detect.status, 400u) << detect.body;

    // The agents' sessions and quota, with both agents off.
    EXPECT_EQ(client.call("POST", "/rpc/agentSessions/listRecent", R"({"json":{},"meta":[]})").body,
              R"({"json":[],"meta":[]})");
    EXPECT_EQ(client.call("POST", "/rpc/agentSessions/listActive", "").body, R"({"json":[],"meta":[]})");
    // Both providers have an entry while they are switched off, so a reader finds a status to show
    // instead of an empty list.
    auto quota = nlohmann::json::parse(
        client.call("POST", "/rpc/agentIntegrations/getQuotaOverview", R"({"json":{},"meta":[]})").body);
    ASSERT_EQ(quota["json"]["providers"].size(), 2u) << quota.dump();
    EXPECT_EQ(quota["json"]["providers"][0]["status"], "disabled");

    // The voice inbox.
    auto inbox = client.call("POST", "/rpc/voiceInbox/listItems", "");
    EXPECT_EQ(inbox.body, R"({"json":[],"meta":[]})");
    orvane::testing_headless::stop_headless(*child);
}

// The integration switches set over "/rpc" are stored in their normalised form and read back the
// same by the next start of the program on the same home.
// One run of `orvane --headless` in `home`, reached over its local API; no client when it did
// not start. The log is the sign a start is running, so every run begins on a fresh one.
struct HeadlessRun {
    // Null when the program did not start. Otherwise the test stops it with `stop_headless` before
    // it reads the settings file from outside or starts again on the same home.
    std::unique_ptr<orvane::platform::ChildProcess> child;
    // Null when there is no child and also when its log names no port, so a test needs to check
    // this one pointer for both.
    std::unique_ptr<LoopbackClient> client;
};
// Removes the old log, starts the program, then looks for the port in the new log. With the log of
// an earlier run still in place, the port found could be the one that run had. Removing a file
// that is not there is no error, so the first run on a fresh home takes the same path.
HeadlessRun start_run(const std::filesystem::path& home, const std::map<std::string, std::string>& env) {
    std::filesystem::remove(home / "data" / "com.quor.orvane" / "logs" / "Orvane.log");
    HeadlessRun run{orvane::testing_headless::start_headless(home, env), nullptr};
    if (!run.child) return run;
    if (const auto port = orvane::testing_headless::local_api_port_in(log_of(home)))
        run.client = std::make_unique<LoopbackClient>(*port);
    return run;
}

// One request with the refusal it must get. The test below sends `method`, `target` and `body` as
// they stand, so a row carries its own envelope where its path needs one.
struct CallerMistake {
    // Goes into the trace alone, to tell which row failed.
    const char* what;
    const char* method;
    const char* target;
    std::string body;
    // Checked twice: as the status of the HTTP answer and as the "status" member of the record in
    // its body.
    unsigned status;
    const char* code;
    const char* message;
};

// Each mistake of a caller is answered with a 4xx of its own and the words of the refusal, never
// as a failure of the program.
TEST(LocalApiEndToEnd, CallerMistakesAreAnsweredWithTheirOwnStatus) {
    orvane::platform::fakes::TempDir home;
    auto run = start_run(home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(run.client) << log_of(home.path());

    // The rows fix which kind of mistake gets which status. 400 is input that cannot be taken,
    // such as a blank title or 11 clicks; 404 is an id that names nothing; 409 is a request
    // against a switched-off provider, a read-only keyflow or a bound of the store; 405 is the
    // wrong HTTP method. A row for a new refusal should follow the same division.
    const CallerMistake mistakes[] = {
        {"an unknown provider", "POST", "/rpc/agentIntegrations/setProviderEnabled",
         R"({"json":{"provider":"x","enabled":true},"meta":[]})", 400, "BAD_REQUEST",
         "Unsupported agent provider integration: x"},
        {"an unknown provider below api", "POST", "/api/agentIntegrations/setProviderEnabled",
         R"({"provider":"x","enabled":true})", 400, "BAD_REQUEST", "Unsupported agent provider integration: x"},
        {"a session that is not there", "POST", "/rpc/localAgent/clearSession",
         R"({"json":{"sessionId":"las_gone"},"meta":[]})", 404, "NOT_FOUND", "Local agent session not found: las_gone"},
        {"a session named by nothing", "POST", "/rpc/localAgent/deleteSession",
         R"({"json":{"sessionId":"  "},"meta":[]})", 400, "BAD_REQUEST", "Local agent session id is empty"},
        {"an inbox item without a title", "POST", "/rpc/voiceInbox/saveItem",
         R"({"json":{"type":"note","title":"  ","content":"c"},"meta":[]})", 400, "BAD_REQUEST",
         "Voice Inbox title cannot be empty"},
        {"an inbox item that is not there", "POST", "/rpc/voiceInbox/archiveItem",
         R"({"json":{"itemId":"nope"},"meta":[]})", 404, "NOT_FOUND", "Voice Inbox item not found: nope"},
        {"a conversation of the switched-off Codex", "POST", "/rpc/agentSessions/getConversation",
         R"({"json":{"provider":"codex","sessionId":"abc"},"meta":[]})", 409, "CONFLICT", "Codex provider is disabled"},
        {"a conversation that is not there", "POST", "/rpc/agentSessions/getConversation",
         R"({"json":{"provider":"claude-code","sessionId":"nope"},"meta":[]})", 404, "NOT_FOUND",
         "Agent session identity nope was not found"},
        {"an assistant message of white space", "POST", "/rpc/localAgent/sendMessage",
         R"({"json":{"message":"  "},"meta":[]})", 400, "BAD_REQUEST", "Local agent prompt is empty"},
        {"a keyflow without a name", "POST", "/rpc/keyflows/create",
         R"({"json":{"name":" ","description":"","steps":[{"type":"screenshot"}]},"meta":[]})", 400, "BAD_REQUEST",
         "name is required"},
        {"a keyflow that breaks a rule", "POST", "/rpc/keyflows/validate",
         R"({"json":{"name":"n","steps":[{"type":"mouse_click","button":"left","clicks":11}]},"meta":[]})", 400,
         "BAD_REQUEST", "mouse_click clicks must be between 1 and 10"},
        {"a keyflow that is not there", "POST", "/rpc/keyflows/update",
         R"({"json":{"keyflowId":"keyflow-gone","name":"n","description":"","steps":[{"type":"screenshot"}]},"meta":[]})",
         404, "NOT_FOUND", "Keyflow not found"},
        {"a built-in keyflow", "POST", "/rpc/keyflows/delete",
         R"({"json":{"keyflowId":"builtin-ai-status"},"meta":[]})", 409, "CONFLICT", "System Smart Keys are read-only"},
        {"a vocabulary term past its bound", "POST", "/rpc/voiceDictionary/setConfig",
         R"({"json":{"entries":[{"phrase":")" + std::string(101, 'w') + R"("}]},"meta":[]})", 409, "CONFLICT",
         "The vocabulary keeps terms of at most 100 characters"},
        {"GET on rpc", "GET", "/rpc/system/info", "", 405, "METHOD_NOT_ALLOWED",
         "Only GET and POST are allowed for RPC"},
        {"PUT on rpc", "PUT", "/rpc/system/info", "", 405, "METHOD_NOT_ALLOWED",
         "Only GET and POST are allowed for RPC"},
    };
    // `start_run` hands out a client but not the port, so the port is read once more for the
    // connections opened per row.
    const auto port = orvane::testing_headless::local_api_port_in(log_of(home.path()));
    ASSERT_TRUE(port);
    for (const auto& m : mistakes) {
        SCOPED_TRACE(m.what);
        // A refusal before the body is read ends its connection: each call has its own.
        LoopbackClient client(*port);
        auto answer = client.call(m.method, m.target, m.body);
        EXPECT_EQ(answer.status, m.status) << answer.body;
        // Parsing without exceptions turns a body that is not JSON into a discarded value, and the
        // check after it fails with the raw text in view.
        const auto body = nlohmann::json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << answer.body;
        // Below "/api/" the refusal record is the body itself; below "/rpc/" it is wrapped in
        // "json". The table's inputs follow the same rule, which is why its one "/api/" row sends
        // its input bare.
        const auto& record = std::string_view(m.target).starts_with("/api/") ? body : body["json"];
        EXPECT_EQ(record["code"], m.code);
        EXPECT_EQ(record["message"], m.message);
        EXPECT_EQ(record["status"], m.status);
    }
    orvane::testing_headless::stop_headless(*run.child);
}

// Every procedure of the catalogue, each given inputs of the wrong shape and near-misses of the
// right one: whatever the caller got wrong is answered with a 4xx, never as the program's failure.
TEST(LocalApiEndToEnd, NoCallerMistakeOfAnyProcedureIsAnsweredAsTheProgramsFailure) {
    orvane::platform::fakes::TempDir home;
    auto run = start_run(home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(run.client) << log_of(home.path());
    const auto port = orvane::testing_headless::local_api_port_in(log_of(home.path()));
    ASSERT_TRUE(port);
    // Seventeen inputs: bare values and arrays, objects with nothing or something unknown in them,
    // and then objects close to what some procedure takes, with ids that name nothing, blank
    // texts, limits at 0 and 50, and a phrase of 300 characters. An input that is wrong for one
    // procedure may be right for another, so the sweep accepts success as well as a refusal.
    const std::vector<std::string> inputs = {R"("x")",
                                             "42",
                                             "true",
                                             "[]",
                                             "[null]",
                                             R"([1,"a",{}])",
                                             "{}",
                                             R"({"unknown":1})",
                                             R"({"name":" ","description":"","steps":[]})",
                                             R"({"keyflowId":"keyflow-gone","name":"n","description":"",)"
                                             R"("steps":[{"type":"screenshot"}]})",
                                             R"({"keyflowId":"builtin-ai-status"})",
                                             R"({"provider":"claude-code","sessionId":"gone"})",
                                             R"({"sessionId":"gone","message":" "})",
                                             R"({"itemId":"gone"})",
                                             R"({"limit":0})",
                                             R"({"limit":50})",
                                             R"({"entries":[{"phrase":")" + std::string(300, 'w') + R"("}]})"};
    std::size_t calls = 0;
    // The targets come from the program's own catalogue, so a procedure added there is swept
    // without being named here.
    for (const auto& entry : orvane::surfaces::procedure_catalogue()) {
        const std::string target = "/rpc/" + std::string(entry.domain) + "/" + std::string(entry.name);
        for (const auto& input : inputs) {
            // The trace is cut to 120 characters because the last input alone runs past 300.
            SCOPED_TRACE(target + " " + input.substr(0, 120));
            LoopbackClient client(*port);
            auto answer = client.call("POST", target, R"({"json":)" + input + R"(,"meta":[]})");
            ++calls;
            // The two bounds together admit 200 to 499. The lower one keeps out a status that is
            // no final answer, such as 0 or one of the 1xx.
            EXPECT_LT(answer.status, 500u) << answer.body.substr(0, 300);
            EXPECT_GE(answer.status, 200u);
        }
        LoopbackClient client(*port);
        // The body breaks off after the colon, so it is not JSON for whichever procedure it
        // reaches, and here the status must be exactly 400. These calls are not added to `calls`.
        auto unreadable = client.call("POST", target, R"({"json":)");
        EXPECT_EQ(unreadable.status, 400u) << target << " " << unreadable.body.substr(0, 300);
    }
    // 58 procedures with 17 inputs make 986 calls. Without this count, a catalogue that came out
    // short or empty would let the loop pass having tested little or nothing. The 58 has to change
    // along with the catalogue.
    EXPECT_EQ(calls, 58u * inputs.size());

    // Codex switched on where it is not installed: its recent sessions cannot be listed, whatever
    // the limit, and that is the caller's setup, not the program's failure.
    LoopbackClient client(*port);
    // This must succeed before the next checks mean anything: with both agents switched off the
    // same procedure answers 200 and an empty list, as an earlier test shows, and not the 409
    // expected below.
    ASSERT_EQ(client
                  .call("POST", "/rpc/agentIntegrations/setProviderEnabled",
                        R"({"json":{"provider":"codex","enabled":true},"meta":[]})")
                  .status,
              200u);
    for (const char* limit : {"0", "5", "50"}) {
        auto recent = client.call("POST", "/rpc/agentSessions/listRecent",
                                  std::string(R"({"json":{"limit":)") + limit + R"(},"meta":[]})");
        EXPECT_EQ(recent.status, 409u) << recent.body;
    }
    orvane::testing_headless::stop_headless(*run.child);
}

// Lets the JSON library write the body, so quotes and line breaks in a title or content are
// escaped. Both must be valid UTF-8, since `dump` throws on other bytes.
std::string inbox_save_body(const std::string& title, const std::string& content) {
    return nlohmann::json{{"json", {{"type", "note"}, {"title", title}, {"content", content}}},
                          {"meta", nlohmann::json::array()}}
        .dump();
}

// Repeats a whole string and not a single `char`, so that a character of several bytes stays in
// one piece: "题" taken 120 times is 120 characters in 360 bytes. Zero times gives an empty string.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// A local client flooding the inbox: over-long fields are refused, a full inbox lets an archived
// item go and then refuses, and the settings file stays within what fifty items can hold.
TEST(LocalApiEndToEnd, TheInboxRefusesOverLongFieldsAndKeepsTheSettingsFileBounded) {
    orvane::platform::fakes::TempDir home;
    auto run = start_run(home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(run.client) << log_of(home.path());
    LoopbackClient& client = *run.client;
    const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";

    struct Field {
        std::string title;
        std::string content;
        unsigned status;
        // Null for a row that must be accepted; the status alone is checked then.
        const char* message;
    };
    // The limits are tried at their edges: a title of 121 and a content of 20,001 are refused, 120
    // and 20,000 are taken. The accepted row in Chinese characters holds 360 and 60,000 bytes, so
    // a limit counted in bytes would refuse it. The two accepted rows stay in the inbox and count
    // towards the fifty below.
    const Field fields[] = {
        {repeated("t", 121), "c", 400, "Voice Inbox title exceeds 120 characters"},
        {"t", repeated("c", 20001), 400, "Voice Inbox content exceeds 20000 characters"},
        {"t", repeated("c", 200000), 400, "Voice Inbox content exceeds 20000 characters"},
        // Characters are counted, not bytes.
        {repeated("题", 120), repeated("字", 20000), 200, nullptr},
        {repeated("t", 120), repeated("c", 20000), 200, nullptr},
    };
    for (const auto& f : fields) {
        // These sizes are in bytes, so the row in Chinese characters is traced as "360 60000".
        SCOPED_TRACE(std::to_string(f.title.size()) + " " + std::to_string(f.content.size()));
        auto answer = client.call("POST", "/rpc/voiceInbox/saveItem", inbox_save_body(f.title, f.content));
        EXPECT_EQ(answer.status, f.status) << answer.body.substr(0, 300);
        if (f.message) {
            EXPECT_EQ(nlohmann::json::parse(answer.body)["json"]["message"], f.message);
        }
    }

    // Filled to fifty with items as long as may be: the fifty-first is refused until one is archived,
    // and then that one makes room.
    const std::string longest = repeated("c", 20000);
    std::string first_id;
    // Two items are already there from the table above, and 48 more make fifty. A change in the
    // number of accepted rows has to be matched here, or the save after the loop would not meet a
    // full inbox.
    for (int i = 0; i < 48; ++i) {
        auto answer =
            client.call("POST", "/rpc/voiceInbox/saveItem", inbox_save_body("item " + std::to_string(i), longest));
        // The loop stops at the first save that fails, since the checks on a full inbox depend on
        // each of the 48 being kept.
        ASSERT_EQ(answer.status, 200u) << answer.body.substr(0, 300);
        // "item 0" is the one archived later to make room.
        if (i == 0) first_id = nlohmann::json::parse(answer.body)["json"]["id"];
    }
    auto full = client.call("POST", "/rpc/voiceInbox/saveItem", inbox_save_body("one more", longest));
    EXPECT_EQ(full.status, 409u) << full.body.substr(0, 300);
    EXPECT_EQ(nlohmann::json::parse(full.body)["json"]["message"], "Voice Inbox is full");
    // Taken while the inbox is full, as the measure for the flood further down. The limit under it
    // works out as 50 items × 3 copies × 3 bytes × 20,000 characters = 9,000,000 bytes, and
    // 200,000 more for everything else in the file.
    const auto bound = std::filesystem::file_size(settings);
    // Fifty items of 20,000 characters of three bytes at most, with their summaries and originals.
    EXPECT_LT(bound, 50u * 3u * 3u * 20000u + 200000u);

    auto archived =
        client.call("POST", "/rpc/voiceInbox/archiveItem", R"({"json":{"itemId":")" + first_id + R"("},"meta":[]})");
    ASSERT_EQ(archived.status, 200u) << archived.body.substr(0, 300);
    auto made_room = client.call("POST", "/rpc/voiceInbox/saveItem", inbox_save_body("one more", longest));
    EXPECT_EQ(made_room.status, 200u) << made_room.body.substr(0, 300);
    // One archived and one saved leave the count at fifty, and the archived item must be gone from
    // the list, so its place was really given up and not merely added to.
    const auto listed = nlohmann::json::parse(client.call("POST", "/rpc/voiceInbox/listItems", "").body)["json"];
    EXPECT_EQ(listed.size(), 50u);
    for (const auto& item : listed) EXPECT_NE(item["id"], first_id);

    // The inbox is full again at this point, yet the answer is 400 and not 409: the length of the
    // content is judged before the room left. Twenty contents of 200,000 characters would come to
    // 4 MB if they were kept.
    for (int i = 0; i < 20; ++i) {
        auto refused = client.call("POST", "/rpc/voiceInbox/saveItem", inbox_save_body("flood", repeated("x", 200000)));
        EXPECT_EQ(refused.status, 400u);
    }
    // 1,000 bytes allow for small differences between the archived item and the one that took its
    // place, whose contents are equally long. The 20,000 characters of the archived item would not
    // fit in that, so they must have left the file as well as the list.
    EXPECT_LE(std::filesystem::file_size(settings), bound + 1000);
    // Unrelated settings still answer.
    EXPECT_EQ(client.call("POST", "/rpc/appSettings/setTheme", R"({"json":{"theme":"light"},"meta":[]})").body,
              R"({"json":"light","meta":[]})");
    orvane::testing_headless::stop_headless(*run.child);
}

TEST(LocalApiEndToEnd, TheIntegrationSwitchesSurviveARestart) {
    orvane::platform::fakes::TempDir home;
    const auto env = orvane::testing_headless::headless_home_environment(home.path());
    const auto settings = home.path() / "config" / "com.quor.orvane" / "settings.json";
    // The answer of the first run, kept as raw text so that the second run can be held to it byte
    // for byte.
    std::string before_restart;
    {
        auto run = start_run(home.path(), env);
        ASSERT_TRUE(run.client) << log_of(home.path());
        LoopbackClient& client = *run.client;
        // The first and third calls spell the same terminal in two ways. Both must reach one
        // entry: if "TMUX" were kept apart from "tmux", switching off the second would leave the
        // first on.
        for (const char* body : {R"({"json":{"integrationId":"TMUX","enabled":true},"meta":[]})",
                                 R"({"json":{"integrationId":"WezTerm","enabled":true},"meta":[]})",
                                 R"({"json":{"integrationId":"tmux","enabled":false},"meta":[]})"}) {
            auto set = client.call("POST", "/rpc/agentIntegrations/setTerminalEnabled", body);
            ASSERT_EQ(set.status, 200u) << set.body;
        }
        // Switching off an agent surface on a home where the agent was never set up has nothing to
        // remove and is not refused.
        auto surface = client.call("POST", "/rpc/agentIntegrations/setSurfaceEnabled",
                                   R"({"json":{"provider":"claude","surface":"CLI","enabled":false},"meta":[]})");
        ASSERT_EQ(surface.status, 200u) << surface.body;
        // The call must not create the agent's own settings file in the home either.
        EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude" / "settings.json"));
        auto config = client.call("POST", "/rpc/agentIntegrations/getConfig", "");
        ASSERT_EQ(config.status, 200u) << config.body;
        before_restart = config.body;
        orvane::testing_headless::stop_headless(*run.child);
    }
    // What a script reading the file sees: the catalogue's own ids, WezTerm on, tmux off.
    const auto stored = nlohmann::json::parse(python_reads_setting(settings, "agent_provider_integration_config"));
    // Keyed by id, so the order of the stored list does not matter. The checks use `at`, which
    // throws for an id that is missing, while `[]` would add it as false and let the check on tmux
    // pass with no entry there.
    std::map<std::string, bool> terminals;
    for (const auto& t : stored.at("terminalIntegrations")) terminals[t.at("integrationId")] = t.at("enabled");
    EXPECT_TRUE(terminals.at("wezterm")) << stored.dump();
    EXPECT_FALSE(terminals.at("tmux")) << stored.dump();
    // The spellings the caller used must not have been kept as entries beside the normalised ones.
    EXPECT_EQ(terminals.count("TMUX") + terminals.count("WezTerm"), 0u) << stored.dump();

    auto again = start_run(home.path(), env);
    ASSERT_TRUE(again.client) << log_of(home.path());
    LoopbackClient& client = *again.client;
    auto config = client.call("POST", "/rpc/agentIntegrations/getConfig", "");
    ASSERT_EQ(config.status, 200u) << config.body;
    // Comparing the text of the whole answer also holds the order of its entries to what it was
    // before the restart.
    EXPECT_EQ(config.body, before_restart);
    // Equal answers would also come from two runs that both ignored the switches, so the one for
    // wezterm is looked up by itself. The flag begins as false, and a missing entry therefore
    // fails the check.
    const auto answered = nlohmann::json::parse(config.body)["json"];
    bool wezterm_on = false;
    for (const auto& t : answered.at("terminalIntegrations"))
        if (t.at("integrationId") == "wezterm") wezterm_on = t.at("enabled");
    EXPECT_TRUE(wezterm_on) << answered.dump();
    orvane::testing_headless::stop_headless(*again.child);
}

// Takes the configuration the program holds, changes three members and sends the whole back, so
// the test need not know the other members. What the first run answered to the change is then held
// against what the second run reads from the same home.
TEST(LocalApiEndToEnd, ThePetConfigurationSurvivesARestart) {
    orvane::platform::fakes::TempDir home;
    const auto env = orvane::testing_headless::headless_home_environment(home.path());
    std::string set_answer;
    {
        auto run = start_run(home.path(), env);
        ASSERT_TRUE(run.client) << log_of(home.path());
        LoopbackClient& client = *run.client;
        auto held = client.call("POST", "/rpc/pet/getConfig", "");
        ASSERT_EQ(held.status, 200u) << held.body;
        auto config = nlohmann::json::parse(held.body)["json"];
        config["position"] = "top_left";
        config["pixelCompanion"] = "fox";
        // The innermost pairs form one object, and `json::array` puts it in a list of one menu
        // item.
        config["circleMenuItems"] = nlohmann::json::array({{{"id", "notes"}, {"label", "Notes"}, {"icon", "pen"}}});
        auto set = client.call("POST", "/rpc/pet/setConfig",
                               nlohmann::json{{"json", config}, {"meta", nlohmann::json::array()}}.dump());
        ASSERT_EQ(set.status, 200u) << set.body;
        // The answer is kept and not the text that was sent: it is the configuration in the form
        // the program itself gives it, which is also how the second run will print it.
        set_answer = set.body;
        orvane::testing_headless::stop_headless(*run.child);
    }
    auto again = start_run(home.path(), env);
    ASSERT_TRUE(again.client) << log_of(home.path());
    LoopbackClient& client = *again.client;
    // What was stored is what the program holds after the restart, not the built-in default.
    auto held = client.call("POST", "/rpc/pet/getConfig", "");
    ASSERT_EQ(held.status, 200u) << held.body;
    EXPECT_EQ(held.body, set_answer);
    orvane::testing_headless::stop_headless(*again.child);
}

// A saved polishing configuration drops the actions whose template is gone; an element of the
// saved list this program cannot read stays where it stood among the others.
TEST(LocalApiEndToEnd, PolishingPrunesActionsAndLeavesUnreadableOnesInTheirPlaces) {
    orvane::platform::fakes::TempDir home;
    const auto folder = home.path() / "config" / "com.quor.orvane";
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program starts. It holds four elements: an action naming a template that does not exist,
    // a plain string, an action with no template, and one with the activation mode "hold". The
    // first is to go and the other three are to keep their order.
    std::ofstream(folder / "settings.json")
        << R"({"shortcut_actions":[)"
           R"({"activationMode":"long_press","id":"gone","shortcut":"Ctrl+Alt+G","steps":[{"templateId":"no-such-template","type":"voice_input"}]},)"
           R"("from a later version",)"
           R"({"activationMode":"long_press","id":"kept","shortcut":"Ctrl+Alt+K","steps":[{"type":"voice_input"}]},)"
           R"({"activationMode":"hold","id":"later","shortcut":"F10"}]})";
    auto child = orvane::testing_headless::start_headless(
        home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = orvane::testing_headless::local_api_port_in(log_of(home.path()));
    ASSERT_TRUE(port) << log_of(home.path());
    LoopbackClient client(*port);
    auto held = client.call("POST", "/rpc/polish/getConfig", "");
    ASSERT_EQ(held.status, 200u) << held.body;
    // The configuration goes back just as it was read. Saving it is enough to set off the pruning;
    // nothing in it has to change.
    auto set = client.call(
        "POST", "/rpc/polish/setConfig",
        nlohmann::json{{"json", nlohmann::json::parse(held.body)["json"]}, {"meta", nlohmann::json::array()}}.dump());
    ASSERT_EQ(set.status, 200u) << set.body;
    orvane::testing_headless::stop_headless(*child);

    // Read after the program has stopped, so this is the list as the next start would find it.
    const auto saved = nlohmann::json::parse(python_reads_setting(folder / "settings.json", "shortcut_actions"));
    // Four elements less the pruned one. The rest move up by one: the string from index 1 to 0,
    // "kept" from 2 to 1, "later" from 3 to 2.
    ASSERT_EQ(saved.size(), 3u) << saved.dump();
    EXPECT_EQ(saved[0], "from a later version") << saved.dump();
    // The action the program can read is checked by its id. The two it cannot read are compared
    // whole, since they must come through unaltered.
    EXPECT_TRUE(saved[1].is_object() && saved[1]["id"] == "kept") << saved.dump();
    EXPECT_EQ(saved[2], nlohmann::json::parse(R"({"activationMode":"hold","id":"later","shortcut":"F10"})"));
}

// A custom template chosen as the active one is still the active one after a restart: the stored
// id is resolved once the custom templates are loaded, not against the built-in ones alone.
TEST(LocalApiEndToEnd, ACustomActivePolishTemplateSurvivesARestart) {
    orvane::platform::fakes::TempDir home;
    const auto env = orvane::testing_headless::headless_home_environment(home.path());
    std::string set_answer;
    {
        auto run = start_run(home.path(), env);
        ASSERT_TRUE(run.client) << log_of(home.path());
        LoopbackClient& client = *run.client;
        auto held = client.call("POST", "/rpc/polish/getConfig", "");
        ASSERT_EQ(held.status, 200u) << held.body;
        auto config = nlohmann::json::parse(held.body)["json"];
        // The name ends in a character outside ASCII, so the comparison after the restart covers
        // text of several bytes as well.
        config["templates"].push_back({{"id", "my_notes"},
                                       {"name", "My notes ✓"},
                                       {"prompt", "Tidy: {{ dictation_text }}"},
                                       {"systemReserved", false},
                                       {"output", "text"},
                                       {"aliases", nlohmann::json::array()}});
        // Names a template that arrives in this same call, so the id has to be looked up among the
        // templates sent with it and not among those held before.
        config["activeTemplateId"] = "my_notes";
        auto set = client.call("POST", "/rpc/polish/setConfig",
                               nlohmann::json{{"json", config}, {"meta", nlohmann::json::array()}}.dump());
        ASSERT_EQ(set.status, 200u) << set.body;
        // Makes sure the first run took the new id. Otherwise both runs could fall back to the
        // same template and the comparison of their answers would still hold.
        ASSERT_EQ(nlohmann::json::parse(set.body)["json"]["activeTemplateId"], "my_notes") << set.body;
        set_answer = set.body;
        orvane::testing_headless::stop_headless(*run.child);
    }
    auto again = start_run(home.path(), env);
    ASSERT_TRUE(again.client) << log_of(home.path());
    LoopbackClient& client = *again.client;
    auto held = client.call("POST", "/rpc/polish/getConfig", "");
    ASSERT_EQ(held.status, 200u) << held.body;
    EXPECT_EQ(nlohmann::json::parse(held.body)["json"]["activeTemplateId"], "my_notes");
    // `EXPECT_TRUE` on the comparison keeps a failure to the short message; `EXPECT_EQ` would
    // print both configurations in full.
    EXPECT_TRUE(held.body == set_answer) << "the whole configuration is what was saved";
    orvane::testing_headless::stop_headless(*again.child);
    // The stored member holds the id of the active template but no list of templates, though the
    // answer above carries them. That is why the id can only be resolved after the custom ones
    // have been loaded from elsewhere.
    EXPECT_EQ(python_reads_setting(home.path() / "config" / "com.quor.orvane" / "settings.json", "polish_config"),
              R"({"activeTemplateId": "my_notes", "llmModel": "", "llmProviderId": "", )"
              R"("polishConfirmationTimeoutSeconds": 10, "provider": "openai", "shortcut": "Ctrl+Shift+P"})");
}

// These three spellings switch the API off, while the next test sets "Yes" and still finds it
// listening, so upper and lower case count. The program itself must start in both cases.
TEST(LocalApiEndToEnd, TheSwitchTurnsItOffByItsExactSpellings) {
    for (const char* spelling : {"yes", "TRUE", "1"}) {
        SCOPED_TRACE(spelling);
        // A home for each spelling gives each a log of its own; in a shared one the line written
        // for "yes" could satisfy the search made for "1".
        orvane::platform::fakes::TempDir home;
        auto env = orvane::testing_headless::headless_home_environment(home.path());
        env["ORVANE_LOCAL_API_DISABLED"] = spelling;
        auto child = orvane::testing_headless::start_headless(home.path(), env);
        ASSERT_TRUE(child);
        const std::string log = log_of(home.path());
        EXPECT_NE(log.find("[LocalApi] loopback API disabled by ORVANE_LOCAL_API_DISABLED"), std::string::npos);
        // With the API off, the log must name no port at all.
        EXPECT_EQ(orvane::testing_headless::local_api_port_in(log), std::nullopt);
        orvane::testing_headless::stop_headless(*child);
    }
}

TEST(LocalApiEndToEnd, TheTenPortsTakenGiveOneTheSystemPicks) {
    // Ten neighbouring ports held here; the program, told the first with a plus sign and another
    // spelling of the switch that does not turn it off, warns about each and listens elsewhere.
    orvane::testing_ports::HeldLoopbackPorts held;
    // The checks below rely on the ten ports being neighbours: they cover `first` to `first + 9`
    // and are held until the test ends.
    ASSERT_TRUE(held.hold(10));
    const std::uint16_t first = held.first();
    orvane::platform::fakes::TempDir home;
    auto env = orvane::testing_headless::headless_home_environment(home.path());
    // The plus sign must be accepted as part of the number. If the setting were dropped for it,
    // the warnings looked for below would name other ports.
    env["ORVANE_LOCAL_API_PORT"] = "+" + std::to_string(first);
    env["ORVANE_LOCAL_API_DISABLED"] = "Yes";
    auto child = orvane::testing_headless::start_headless(home.path(), env);
    ASSERT_TRUE(child);
    const std::string log = log_of(home.path());
    // If the first port were 40000, the log must carry a line for each of 40000 to 40009. The text
    // searched for ends at the colon because the system's own words for the error follow it.
    for (std::uint16_t p = first; p < first + 10; ++p) {
        EXPECT_NE(log.find("[LocalApi] bind failed addr=127.0.0.1:" + std::to_string(p) + ": "), std::string::npos)
            << p;
    }
    const auto port = orvane::testing_headless::local_api_port_in(log);
    ASSERT_TRUE(port) << log;
    // Continuing that example, 40009 would fail here and 40010 would pass.
    EXPECT_TRUE(*port < first || *port >= first + 10);
    LoopbackClient client(*port);
    auto info = client.call("POST", "/rpc/system/info", "");
    // The program must report the port it is really listening on, not the one it was told to use.
    EXPECT_NE(info.body.find("\"baseUrl\":\"http://127.0.0.1:" + std::to_string(*port) + "\""), std::string::npos);
    orvane::testing_headless::stop_headless(*child);
}

TEST(LocalApiEndToEnd, TheRealOrpcClientCallsWithAndWithoutInput) {
    // The client's packages are looked for beside the peer script. The check stands before the
    // start, so a skipped test leaves no program running.
    if (!std::filesystem::exists(std::filesystem::path(ORPC_PEER).parent_path() / "node_modules")) {
        GTEST_SKIP() << "the oRPC client is not installed (scripts/setup installs it)";
    }
    orvane::platform::fakes::TempDir home;
    auto child = orvane::testing_headless::start_headless(
        home.path(), orvane::testing_headless::headless_home_environment(home.path()));
    ASSERT_TRUE(child);
    const auto port = orvane::testing_headless::local_api_port_in(log_of(home.path()));
    ASSERT_TRUE(port);
    // The peer script runs under node as a separate process, is given the base address as its one
    // argument, and has 60 seconds to finish.
    auto run = orvane::platform::make_process_spawner()->run(
        {.program = "node", .args = {ORPC_PEER, "http://127.0.0.1:" + std::to_string(*port)}, .deadline = 60s});
    ASSERT_TRUE(run) << run.error().message();
    // The peer prints one JSON object per line, and the results are kept by the name in its "call"
    // member. The checks below can then go by name, whatever order the lines came in.
    std::map<std::string, nlohmann::json> calls;
    std::istringstream lines(run->stdout_text);
    for (std::string line; std::getline(lines, line);) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        // Lines that are not JSON objects are passed over, so other output of node does not
        // disturb the count. A name that came twice would keep its last line, which makes the 12
        // below a count of different names.
        if (value.is_object()) calls[value.value("call", "")] = value;
    }
    ASSERT_EQ(calls.size(), 12u) << run->stdout_text << run->stderr_text;
    EXPECT_EQ(calls["getTheme"]["value"], "dark");
    EXPECT_EQ(calls["setTheme"]["value"], "system");
    // Reading the theme again after setting it shows that the new value was kept and not just
    // echoed by the set call.
    EXPECT_EQ(calls["getThemeAgain"]["value"], "system");
    // Compared as parsed values, so the order of the two members does not matter here.
    EXPECT_EQ(calls["setSidebarVisibility"]["value"], nlohmann::json::parse(R"({"showDevices":true,"showPet":false})"));
    EXPECT_EQ(calls["setPreferredAudioInput"]["value"]["deviceId"], "mic-1");
    EXPECT_EQ(calls["listSessions"]["value"], nlohmann::json::array());
    EXPECT_EQ(calls["saveItem"]["value"]["title"], "Milk");
    ASSERT_EQ(calls["listItems"]["value"].size(), 1u);
    // The listed item must carry the id given when it was saved, which ties the two calls to the
    // same entry.
    EXPECT_EQ(calls["listItems"]["value"][0]["id"], calls["saveItem"]["value"]["id"]);
    // The keyflows as the client decodes them: the built-ins, and a refused step with its text.
    ASSERT_EQ(calls["listKeyflows"]["value"].size(), 15u);
    EXPECT_EQ(calls["listKeyflows"]["value"][0]["id"], "builtin-codex-screenshot-area");
    // A refusal reaches the caller of the client library as an error with its code, status and
    // message intact, not as a value that looks like success.
    EXPECT_EQ(calls["validateKeyflow"]["ok"], false);
    EXPECT_EQ(calls["validateKeyflow"]["code"], "BAD_REQUEST");
    EXPECT_EQ(calls["validateKeyflow"]["status"], 400);
    EXPECT_EQ(calls["validateKeyflow"]["message"], "wait must be 30000ms or less");
    EXPECT_EQ(calls["info"]["value"]["baseUrl"], "http://127.0.0.1:" + std::to_string(*port));
    // Calls with and without input alike come as POST with a JSON body, which the content-type
    // rule admits.
    for (const auto& request : calls["requests"]["value"]) {
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["type"], "application/json");
    }
    orvane::testing_headless::stop_headless(*child);
}

}  // namespace
