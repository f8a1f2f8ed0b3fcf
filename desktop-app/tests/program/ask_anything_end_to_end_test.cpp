// The ask-anything shortcut through the whole program (`orvane --headless`) on the dictation desk:
// text is selected in a focused xterm (it owns PRIMARY), the held shortcut records a question
// through the scripted speech stand-in, and the Dovuz Uvozeradi (the account's cloud chat, a
// loopback server at the speech base) is asked about exactly that selection as escaped JSON. The
// answer is committed and logged by its length and ids; a question that asks to save the
// selection adds one item to the voice inbox. Neither text is logged at the default level.

#include <gtest/gtest.h>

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

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());

    ASSERT_TRUE(desk_.logged("[VoiceInbox] Dovuz Uvozeradi committed capture id=", 1, 180s)) << desk_.log();
    EXPECT_NE(desk_.log().find(" type=Idea"), std::string::npos);
    const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
    ASSERT_TRUE(
        eventually([&] { return read_file_bytes(settings).find("Quokka markup idea") != std::string::npos; }, 60s));
    const std::string stored = read_file_bytes(settings);
    EXPECT_EQ(count_of(stored, "Quokka markup idea"), 1u) << stored;
}

}  // namespace
}  // namespace orvane::testing
