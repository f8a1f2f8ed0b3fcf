// The ask-anything shortcut through the whole program (`orvane --headless`) on the dictation desk:
// text is selected in a focused xterm (it owns PRIMARY), the held shortcut records a question
// through the scripted speech stand-in, and the Dovuz Uvozeradi (the account's cloud chat, a
// loopback server at the speech base) is asked about exactly that selection as escaped JSON. The
// answer is committed and logged by its length and ids; a question that asks to save the
// selection adds one item to the voice inbox. Neither text is logged at the default level. In the
// window program the floater shows the question, then its answer, or why it has none in the
// page's words, and a hold while the answer is coming says why it recorded nothing.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json/tree_text.hpp"
#include "dictation_desk.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "speech_and_chat_front_door.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace chat = quor::llm::testing;
using namespace std::chrono_literals;
using orvane::testing_support::read_file_bytes;

constexpr std::string_view kAskToken = "e2e-ask-token";
constexpr std::string_view kSelection = "quokka <b>&amp; zephyr</b>";

// One streamed answer of the chat model: text, or one call of `tool` with `arguments`.
std::string streamed_answer(const std::string& text, const std::string& tool, const nlohmann::json& arguments) {
    nlohmann::json delta = nlohmann::json::object();
    if (tool.empty()) {
        delta["content"] = text;
    } else {
        delta["tool_calls"] =
            nlohmann::json::array({{{"index", 0},
                                    {"id", "call_0"},
                                    {"type", "function"},
                                    {"function", {{"name", tool}, {"arguments", json::dump_tree(arguments)}}}}});
    }
    nlohmann::json chunk = {
        {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", tool.empty() ? "stop" : "tool_calls"}}}}};
    return "data: " + json::dump_tree(chunk) + "\n\ndata: [DONE]\n\n";
}

class AskAnythingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto failure = desk_.start()) FAIL() << *failure;
        const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kAskToken), std::nullopt};
        if (auto failure = desk_.store_secret(orvane_account::account_credential_target_name(),
                                              *orvane_account::write_stored_credential(session)))
            FAIL() << *failure;
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << R"({"shortcut_actions":[{"id":"ask-e2e","shortcut":"Ctrl+Shift+Space",)"
                                   R"("activationMode":"long_press","steps":[{"type":"ask_anything"}]}]})";
    }

    // An xterm in front whose first line is selected by a triple click, so it owns PRIMARY.
    void select_in_xterm() {
        ASSERT_TRUE(desk_.start_child("xterm", {"-T", "OrvaneAskTerm", "-geometry", "80x10+0+0", "-e", "sh", "-c",
                                                "printf '%s\\n' \"$0\"; exec sleep 600", std::string(kSelection)}));
        ASSERT_TRUE(desk_.bring_to_front("OrvaneAskTerm"));
        const std::string window = desk_.run("xdotool", {"search", "--onlyvisible", "--name", "^OrvaneAskTerm$"});
        ASSERT_FALSE(window.empty());
        const std::string id = window.substr(0, window.find('\n'));
        ASSERT_TRUE(eventually(
            [&] {
                (void)desk_.xdotool({"mousemove", "--window", id, "20", "8", "click", "--repeat", "3", "1"});
                return desk_.run("xclip", {"-o", "-selection", "primary"}).starts_with(kSelection);
            },
            60s));
    }

    platform::fakes::TempDir dir_;
    DictationDesk desk_{dir_.path()};
};

class AskAnythingAnswered : public AskAnythingEndToEnd {
protected:
    // The held question of the program started with `args`.
    void answered_about_the_selection(std::vector<std::string> args);
};

TEST_F(AskAnythingAnswered, AHeldQuestionAboutTheXtermSelectionIsAnsweredByTheRealTurn) {
    answered_about_the_selection({"--headless"});
}

// The window program: the same question, with the pages and the floater loaded.
TEST_F(AskAnythingAnswered, TheWindowProgramAnswersTheSameQuestion) { answered_about_the_selection({}); }

void AskAnythingAnswered::answered_about_the_selection(std::vector<std::string> args) {
    const std::string heard = "what does this markup mean";
    std::vector<std::string> bodies;
    std::mutex mutex;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        {
            std::lock_guard lock(mutex);
            bodies.push_back(request.body);
        }
        chat::stream_lines(reply, "text/event-stream", streamed_answer("It is bold markup around two words.", "", {}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kAskToken), .scripted_text = heard});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    if (auto failure = desk_.start_program(ORVANE_EXE, std::move(args), front.port()))
        FAIL() << *failure << "\n" << desk_.log();
    select_in_xterm();

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.logged("[SmartAssistant] Question recording")) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());

    ASSERT_TRUE(desk_.logged("[SmartAssistant] Answer committed", 1, 180s)) << desk_.log();
    const std::string log = desk_.log();
    EXPECT_NE(log.find(" source_app=xterm"), std::string::npos) << log;
    EXPECT_EQ(log.find("selected_chars=0 "), std::string::npos) << "the selection was captured";
    EXPECT_NE(log.find("answer_chars=35"), std::string::npos) << log;
    EXPECT_NE(log.find("turn_id=lat_"), std::string::npos) << log;
    EXPECT_EQ(log.find("quokka"), std::string::npos) << "the selection is not logged at the default level";
    EXPECT_EQ(log.find(heard), std::string::npos) << "nor the question";
    EXPECT_EQ(log.find("bold markup"), std::string::npos) << "nor the answer";
    std::lock_guard lock(mutex);
    ASSERT_FALSE(bodies.empty());
    const std::string& first = bodies.front();
    EXPECT_NE(first.find(heard), std::string::npos);
    // The selection travels as escaped JSON text inside the user message: its "<", ">" and "&"
    // as \u003c, \u003e and \u0026 (themselves escaped once more by the request's own JSON).
    EXPECT_NE(first.find(R"(quokka \\u003cb\\u003e\\u0026amp; zephyr\\u003c/b\\u003e)"), std::string::npos) << first;
    EXPECT_EQ(first.find("quokka <b>"), std::string::npos);
}

TEST_F(AskAnythingEndToEnd, AskingToSaveTheSelectionAddsOneVoiceInboxItem) {
    const std::string heard = "save this as an idea";
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        const nlohmann::json note = {{"type", "idea"},
                                     {"title", "Quokka markup idea"},
                                     {"content", std::string(kSelection)},
                                     {"taskDay", nullptr},
                                     {"payload", {{"kind", "markdown"}, {"markdown", std::string(kSelection)}}}};
        chat::stream_lines(reply, "text/event-stream", streamed_answer("", "save_flash_note", note));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kAskToken), .scripted_text = heard});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    if (auto failure = desk_.start_program(ORVANE_EXE, {"--headless"}, front.port()))
        FAIL() << *failure << "\n" << desk_.log();
    select_in_xterm();

    ASSERT_TRUE(desk_.speak_held(2s)) << desk_.log();

    ASSERT_TRUE(desk_.logged("[VoiceInbox] Dovuz Uvozeradi committed capture id=", 1, 180s)) << desk_.log();
    EXPECT_NE(desk_.log().find(" type=Idea"), std::string::npos);
    const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
    ASSERT_TRUE(
        eventually([&] { return read_file_bytes(settings).find("Quokka markup idea") != std::string::npos; }, 60s));
    const std::string stored = read_file_bytes(settings);
    EXPECT_EQ(count_of(stored, "Quokka markup idea"), 1u) << stored;
}

// The window program in the page's language: the floater as its page's watcher reports it.
class AskAnythingOnTheFloater : public AskAnythingEndToEnd, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        AskAnythingEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        auto stored = nlohmann::json::parse(read_file_bytes(settings));
        stored["locale"] = GetParam();
        std::ofstream(settings) << stored.dump();
    }
    bool chinese() const { return std::string(GetParam()).starts_with("zh"); }
    std::string language() const { return chinese() ? "zh" : "en"; }

    void start(std::uint16_t front_port) {
        if (auto failure = desk_.start_program(
                ORVANE_EXE, {}, front_port,
                {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "companion"}}))
            FAIL() << *failure << "\n" << desk_.log();
    }
    // The words the floater shows now.
    std::string floater_words() const {
        auto parsed = nlohmann::json::parse(read_file_bytes(report_), nullptr, false);
        if (!parsed.is_object() || !parsed.contains("companion")) return {};
        return parsed["companion"].value("text", "");
    }
    bool floater_says(const std::string& words, std::chrono::seconds bound = 120s) const {
        return eventually([&] { return floater_words().find(words) != std::string::npos; }, bound);
    }
    // A picture of the floater, kept with the tests' pictures as `name` and the page's language.
    void picture(const std::string& name) {
        const fs::path png = dir_.path() / (name + ".png");
        EXPECT_TRUE(desk_.picture_of_floater(png)) << name;
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            fs::copy_file(png, fs::path(shots) / (name + "-" + language() + ".png"),
                          fs::copy_options::overwrite_existing);
    }
    // One held question, its speech played and the shortcut let go of.
    void ask() {
        ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
        ASSERT_TRUE(desk_.logged("[SmartAssistant] Question recording")) << desk_.log();
        desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
        ASSERT_TRUE(desk_.played());
        ASSERT_TRUE(desk_.release());
    }

    fs::path report_ = dir_.path() / "pages.json";
};

// The answer shows on the floater under the question, for its few seconds; a hold while it is
// still coming records nothing and says why, above the question.
TEST_P(AskAnythingOnTheFloater, TheAnswerShowsUnderTheQuestionAndAHoldMeanwhileSaysWhyNothingWasRecorded) {
    const std::string heard = "what is the weather in Paris";
    const std::string answer = "It is sunny in Paris today, 21 degrees.";
    std::mutex mutex;
    std::condition_variable changed;
    bool answer_now = false;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        // The model takes its time until the test has held the shortcut again.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 120s, [&] { return answer_now; });
        lock.unlock();
        chat::stream_lines(reply, "text/event-stream", streamed_answer(answer, "", {}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kAskToken), .scripted_text = heard});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    start(front.port());
    if (HasFatalFailure()) return;
    ask();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(model.wait_for_requests(1, 120s)) << desk_.log();
    EXPECT_TRUE(floater_says(chinese() ? "正在回答…" : "Answering…")) << floater_words() << "\n" << desk_.log();
    EXPECT_TRUE(floater_says(heard)) << floater_words();

    // Held again while the answer is coming: nothing records, and the floater says why.
    ASSERT_TRUE(desk_.xdotool({"keydown", "ctrl+shift+space"}));
    EXPECT_TRUE(desk_.logged("[Shortcut] Start kept by the coming answer", 1, 60s)) << desk_.log();
    const std::string refused = chinese() ? "未录音：上一个问题的回答还没有出来"
                                          : "Nothing was recorded: the answer to your question is still coming";
    EXPECT_TRUE(floater_says(refused, 30s)) << floater_words() << "\n" << desk_.log();
    picture("floater-ask-anything-hold-while-answering");
    ASSERT_TRUE(desk_.release());
    EXPECT_EQ(count_of(desk_.log(), "[SmartAssistant] Question recording"), 1u) << desk_.log();
    {
        std::lock_guard lock(mutex);
        answer_now = true;
    }
    changed.notify_all();

    ASSERT_TRUE(desk_.logged("[SmartAssistant] Answer committed", 1, 180s)) << desk_.log();
    ASSERT_TRUE(floater_says(answer, 60s)) << floater_words() << "\n" << desk_.log();
    EXPECT_NE(floater_words().find(heard), std::string::npos) << floater_words();
    picture("floater-ask-anything-answer");
    // Its few seconds over, the page lets it go and the pet is back.
    EXPECT_TRUE(desk_.logged("[Shortcut] Dismissed terminal Voice surface generation=", 1, 60s)) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "no page dismissed it"), 0u) << desk_.log();
    EXPECT_TRUE(eventually([&] { return floater_words().find(answer) == std::string::npos; }, 30s));
    EXPECT_EQ(proxy.turns().size(), 1u) << "the second hold sent no audio";
}

// A chat service that fails says so on the floater in the page's words, never its status line and
// JSON; the Voice section of the same program says it too.
TEST_P(AskAnythingOnTheFloater, AChatServiceThatFailsIsToldInWordsNotItsStatusLine) {
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        reply.head(503, "application/json", false);
        reply.body(R"({"error":{"message":"upstream overloaded","type":"server_error"}})");
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kAskToken), .scripted_text = "what is the weather"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    start(front.port());
    if (HasFatalFailure()) return;
    ask();
    if (HasFatalFailure()) return;
    const std::string told = chinese() ? "聊天服务暂时不可用，请稍后再问"
                                       : "The chat service is unavailable right now: ask again in a moment";
    ASSERT_TRUE(floater_says(told, 180s)) << floater_words() << "\n" << desk_.log();
    EXPECT_EQ(floater_words().find("LLM API error"), std::string::npos) << floater_words();
    EXPECT_EQ(floater_words().find("upstream overloaded"), std::string::npos) << floater_words();
    picture("floater-ask-anything-error");
    EXPECT_TRUE(desk_.logged("[Shortcut] Dismissed terminal Voice surface generation=", 1, 60s)) << desk_.log();
}

INSTANTIATE_TEST_SUITE_P(Pages, AskAnythingOnTheFloater, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

}  // namespace
}  // namespace orvane::testing
