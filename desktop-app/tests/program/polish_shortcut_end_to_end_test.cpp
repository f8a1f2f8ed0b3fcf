// A polish shortcut through the whole program (`orvane --headless`) on the dictation desk: the
// held shortcut records through the scripted speech stand-in, the polish model (the account's
// cloud chat, at the same address as the speech service) is a loopback chat server, and the
// model's answer, not the transcript, waits on the floater for the user until Enter (the pending
// result's key) confirms it into the terminal in front.
// The log keeps neither text at the default level.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../local_api/loopback_client.hpp"
#include "agent_conversation/completion_continuation.hpp"
#include "dictation_desk.hpp"
#include "speech_and_chat_front_door.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "voice_coding_settings.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
namespace chat = quor::llm::testing;
using namespace std::chrono_literals;
using orvane::testing_support::read_file_bytes;

constexpr std::string_view kPolishToken = "e2e-polish-token";

class PolishShortcutEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto failure = desk_.start()) FAIL() << *failure;
        const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kPolishToken), std::nullopt};
        if (auto failure = desk_.store_secret(orvane_account::account_credential_target_name(),
                                              *orvane_account::write_stored_credential(session)))
            FAIL() << *failure;
    }

    // The settings: one polish shortcut on the desk's key (and, when asked, a plain voice shortcut
    // on Ctrl+Shift+D and a second polish shortcut on Ctrl+Shift+E), and the page's language when
    // given.
    void write_settings(const char* locale = nullptr, bool with_other_shortcuts = false) {
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        const std::string language = locale ? std::string(R"("locale":")") + locale + R"(",)" : std::string();
        const std::string voice = with_other_shortcuts
                                      ? R"(,{"id":"voice-e2e","shortcut":"Ctrl+Shift+D",)"
                                        R"("activationMode":"long_press","steps":[{"type":"voice_input"}]})"
                                        R"(,{"id":"polish-other-e2e","shortcut":"Ctrl+Shift+E",)"
                                        R"("activationMode":"long_press","steps":[{"type":"voice_input",)"
                                        R"("templateId":"voice_input_cleanup"}]})"
                                      : "";
        std::ofstream(settings) << "{" << language
                                << R"("shortcut_actions":[{"id":"polish-e2e","shortcut":"Ctrl+Shift+Space",)"
                                   R"("activationMode":"long_press","steps":[{"type":"voice_input",)"
                                   R"("templateId":"voice_input_cleanup"}]})"
                                << voice << "]}";
    }

    platform::fakes::TempDir dir_;
    DictationDesk desk_{dir_.path()};

    // The speaking time the Statistics section reads, once the one session is counted.
    std::optional<long> recorded_speaking_ms() {
        static const std::regex listening(R"(\[LocalApi\] loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
        // One session, so today's figure and the total are the same.
        static const std::regex today(R"("total_duration_ms":(\d+))");
        std::smatch match;
        const std::string log = desk_.log();
        if (!std::regex_search(log, match, listening)) return std::nullopt;
        local_api::testing::LoopbackClient client(static_cast<std::uint16_t>(std::stoul(match[1])));
        std::optional<long> found;
        (void)eventually(
            [&] {
                const std::string body =
                    client.call("POST", "/rpc/activity/getDashboardSnapshot", R"({"json":null,"meta":[]})").body;
                std::smatch figure;
                if (body.find("\"totalSessions\":1") == std::string::npos || !std::regex_search(body, figure, today))
                    return false;
                found = std::stol(figure[1]);
                return true;
            },
            60s);
        return found;
    }

    bool start_raw_entry(const std::string& title, const fs::path& out) { return desk_.start_raw_terminal(title, out); }
    // A two-second hold of the shortcut over silence, from its press to its release.
    void hold_two_seconds() { ASSERT_TRUE(desk_.speak_held(2s)) << desk_.log(); }
    // A two-second hold of the polish shortcut over silence, until its result waits for the user.
    void hold_until_the_result_waits() {
        hold_two_seconds();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(desk_.logged("[Dorvik] Shortcut polish result awaiting confirmation", 1, 180s)) << desk_.log();
    }
    // How many pixels differ between two pictures.
    long differing_pixels(const fs::path& a, const fs::path& b) {
        const std::string counted =
            desk_.run("sh", {"-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1; true", a.string(), b.string()});
        return std::atol(counted.c_str());
    }
    void shot(const std::string& name) {
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
            std::this_thread::sleep_for(2s);
            (void)desk_.run("import", {"-window", "root", (fs::path(shots) / name).string()});
        }
    }
    // The held polish shortcut of the program started with `args`; the staged result is then
    // confirmed with Enter.
    void polished_text_lands_in_the_entry(std::vector<std::string> args);
    // `locale`: the page's language, for the window program's pictures of the floater.
    void typing_elsewhere_gives_the_keys_back(std::vector<std::string> args, const char* locale = nullptr);

    // Enter pressed and held until the paste of the `chars` long result has been answered, then let
    // go: the keys the paste sends must reach the window in front while the user's Enter is down.
    void confirm_with_a_held_enter(std::size_t chars) {
        ASSERT_TRUE(desk_.xdotool({"keydown", "Return"}));
        const std::string attempt =
            "[VoiceDelivery] delivery attempt source_window=floater text_chars=" + std::to_string(chars);
        const auto seen = [&](std::string_view line) { return desk_.log().find(line) != std::string::npos; };
        const bool answered =
            desk_.logged(attempt, 1, 60s) &&
            eventually([&] { return seen("[VoiceDelivery] paste taken") || seen("[VoiceDelivery] paste not taken"); },
                       60s);
        ASSERT_TRUE(desk_.xdotool({"keyup", "Return"}));
        ASSERT_TRUE(answered) << desk_.log();
        EXPECT_FALSE(seen("[VoiceDelivery] paste not taken")) << desk_.log();
    }
};

void PolishShortcutEndToEnd::polished_text_lands_in_the_entry(std::vector<std::string> args) {
    const std::string heard = "zephyr quokka dictated";
    const std::string polished = "Polished zephyr ✓";
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        // Only a prompt that carries the transcript is answered with the polished text.
        const bool carries = request.body.find("zephyr quokka") != std::string::npos;
        chat::stream_lines(reply, "text/event-stream",
                           chat::openai_sse_answer(carries ? std::vector<std::string>{"Polished ", "zephyr ✓"}
                                                           : std::vector<std::string>{"(no transcript)"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = heard});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings();
    const bool windowed = std::find(args.begin(), args.end(), "--headless") == args.end();
    if (auto failure = desk_.start_program(ORVANE_EXE, std::move(args), front.port()))
        FAIL() << *failure << "\n" << desk_.log();

    // The Enter that confirms is taken by the program, and a polish sends none of its own: the
    // terminal is given the polished text alone.
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvanePolishEntry", entry_out));

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.logged("[Dorvik] start_polish_input_async called action_id=polish-e2e")) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());

    // Bound for no agent conversation, the result waits for the user; nothing has landed yet.
    static const std::string staged =
        "[Dorvik] Shortcut polish result awaiting confirmation template_id=voice_input_cleanup asr_chars=22 "
        "text_chars=17 staged=yes";
    ASSERT_TRUE(eventually([&] { return desk_.logged(staged); }, 180s)) << desk_.log();
    // The release only committed the capture: the polish pipeline handed its result on.
    EXPECT_TRUE(desk_.logged("[Dorvik] Shortcut polish capture committed; waiting for pipeline result")) << desk_.log();
    EXPECT_EQ(read_file_bytes(entry_out).find("zephyr"), std::string::npos);
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots && windowed) {
        // The floater showing the kept result, for a person to look at.
        std::this_thread::sleep_for(2s);
        (void)desk_.run("import", {"-window", "root", (fs::path(shots) / "h110-polish-staged-hint.png").string()});
    }
    // In the window program the result waits 20 s for the user, which is no part of the session.
    if (windowed) std::this_thread::sleep_for(20s);
    // Enter confirms it, held down as a person holds it while the result goes out: the kept result
    // is pasted into the target the turn locked, and no Enter follows it.
    confirm_with_a_held_enter(17);
    EXPECT_TRUE(desk_.logged("[Shortcut] Ready result confirmed by keyboard action_id=polish-e2e", 1, 10s))
        << desk_.log();
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == polished; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
    std::this_thread::sleep_for(1s);  // an Enter sent after the paste would have landed by now
    EXPECT_EQ(read_file_bytes(entry_out), polished);
    EXPECT_EQ(desk_.log().find("focused input confirmation sent key=enter"), std::string::npos) << desk_.log();
    if (windowed) {
        shot("h110-polish-inserted-no-enter.png");
        // The statistics count the session from its recording to its text: the two-second hold
        // and the polish, not the 20 s the result waited.
        const auto duration = recorded_speaking_ms();
        ASSERT_TRUE(duration) << desk_.log();
        EXPECT_GT(*duration, 0);
        EXPECT_LT(*duration, 20000) << desk_.log();
    }
    ASSERT_FALSE(model.requests().empty());
    EXPECT_EQ(model.requests().back().headers["authorization"], "Bearer " + std::string(kPolishToken));
    const std::string log = desk_.log();
    EXPECT_EQ(log.find("zephyr"), std::string::npos) << "neither text is logged at the default level";
    EXPECT_EQ(log.find("Shortcut flow not available"), std::string::npos);
}

// The model refuses the polish: nothing is pasted at the release, the floater is told in words
// that the plain text is kept, and the recognised text is the pending result, which stays until
// Enter or the floater's Insert confirms it (in the window program, long after a failure alone
// would have left the floater), in the page's language as in English.
struct FailedPolishRun {
    const char* name;
    std::vector<std::string> args;
    const char* locale;            // the stored page language, or none
    bool insert_by_click = false;  // the floater's Insert, else Enter
    friend void PrintTo(const FailedPolishRun& run, std::ostream* out) { *out << run.name; }
};
class FailedPolish : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<FailedPolishRun> {};

TEST_P(FailedPolish, KeepsTheRecognisedTextAsThePendingResultUntilTheUserConfirms) {
    const FailedPolishRun& run = GetParam();
    const std::string heard = "zephyr quokka dictated";
    chat::LoopbackChatServer model([](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        const std::string body = R"({"error":{"message":"model refused the request"}})";
        reply.head(400, "application/json", false);
        reply.body(body);
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = heard});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings(run.locale);
    const bool windowed = run.args.empty();
    if (auto failure = desk_.start_program(ORVANE_EXE, run.args, front.port()))
        FAIL() << *failure << "\n" << desk_.log();

    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvanePolishEntry", entry_out));
    hold_two_seconds();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(desk_.logged("[VoiceInput] Polish failed; recognised text staged as the pending result"))
        << desk_.log();
    ASSERT_TRUE(desk_.logged("message=Polishing failed; the plain text is kept for you to deliver, copy or dismiss."))
        << desk_.log();
    EXPECT_TRUE(desk_.logged("LLM API error 400")) << desk_.log();
    EXPECT_TRUE(read_file_bytes(entry_out).empty()) << "nothing is pasted before the user confirms";
    if (windowed) {
        // Thirty seconds on, the floater still offers the kept text: nothing dismissed it.
        std::this_thread::sleep_for(30s);
        const std::string log = desk_.log();
        EXPECT_EQ(log.find("cancelled_pending_result=true"), std::string::npos) << log;
        EXPECT_EQ(log.find("[Shortcut] Voice floater lifecycle dismissed"), std::string::npos) << log;
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
            EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) /
                                                 ("h117-polish-failed-kept-30s-" + std::string(run.name) + ".png")));
        }
    }

    // The floater's Insert (or Enter, the pending result's key) confirms the pending result: the
    // plain transcript is pasted into the entry, with no Enter after it (a polish presses none).
    if (run.insert_by_click) {
        ASSERT_TRUE(desk_.click_floater_insert());
    } else {
        confirm_with_a_held_enter(22);
    }
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == heard; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
    std::this_thread::sleep_for(1s);  // an Enter sent after the paste would have landed by now
    EXPECT_EQ(read_file_bytes(entry_out), heard);
    EXPECT_EQ(desk_.log().find("[Dorvik] Failed to stop voice input for polish"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedPolish,
                         ::testing::Values(FailedPolishRun{"headless", {"--headless"}, nullptr},
                                           FailedPolishRun{"window_en", {}, "en-US"},
                                           FailedPolishRun{"window_zh", {}, "zh-CN", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A polish answer the chat service broke while its status said success never takes the place
// of what the user said: the recognised text waits as the pending result and the floater tells
// why (an error inside the stream, an answer cut at the model's length limit, a refusal in the
// model's words); reasoning sent before the answer is left out of the polished text. The cut
// polish is shown on the floater in both languages.
struct BrokenPolishRun {
    const char* name;
    std::vector<std::string> args;
    const char* locale;
    std::string stream;                   // the 200 answer's server-sent events
    std::string told;                     // what the floater's message says, in the log
    std::optional<std::string> polished;  // the answer's text, when it is one after all
    friend void PrintTo(const BrokenPolishRun& run, std::ostream* out) { *out << run.name; }
};
class BrokenPolishAnswer : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<BrokenPolishRun> {};

TEST_P(BrokenPolishAnswer, NeverReplacesTheRecognisedText) {
    const BrokenPolishRun& run = GetParam();
    const std::string heard = "zephyr quokka dictated";
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", run.stream);
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = heard});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings(run.locale);
    const bool windowed = run.args.empty();
    if (auto failure = desk_.start_program(ORVANE_EXE, run.args, front.port()))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneBrokenPolishEntry", entry_out));
    hold_two_seconds();
    if (HasFatalFailure()) return;

    const std::string& kept = run.polished ? *run.polished : heard;
    if (run.polished) {
        ASSERT_TRUE(desk_.logged("[Dorvik] Shortcut polish result awaiting confirmation", 1, 180s)) << desk_.log();
        EXPECT_EQ(desk_.log().find("Polish failed; recognised text staged"), std::string::npos) << desk_.log();
    } else {
        ASSERT_TRUE(desk_.logged("[VoiceInput] Polish failed; recognised text staged as the pending result", 1, 180s))
            << desk_.log();
        EXPECT_TRUE(desk_.logged(run.told, 1, 10s)) << desk_.log();
    }
    EXPECT_TRUE(read_file_bytes(entry_out).empty()) << "nothing is pasted before the user confirms";
    if (windowed) {
        std::this_thread::sleep_for(2s);  // the floater has drawn the kept text and its reason
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
            EXPECT_TRUE(
                desk_.picture_of_floater(fs::path(shots) / ("floater-polish-" + std::string(run.name) + ".png")));
        }
    }
    const auto chars = std::count_if(kept.begin(), kept.end(), [](char c) { return (c & 0xC0) != 0x80; });
    confirm_with_a_held_enter(static_cast<std::size_t>(chars));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == kept; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file_bytes(entry_out), kept);
}

std::string broken_sse_chunk(const std::string& choice) { return "data: {\"choices\":[" + choice + "]}\n\n"; }

INSTANTIATE_TEST_SUITE_P(
    Streams, BrokenPolishAnswer,
    ::testing::Values(
        BrokenPolishRun{"cut-kept-en",
                        {},
                        "en-US",
                        chat::openai_sse_line("Please send") +
                            broken_sse_chunk(R"({"delta":{},"finish_reason":"length"})") + "data: [DONE]\n\n",
                        "The model's answer was cut at its length limit"},
        BrokenPolishRun{"cut-kept-zh",
                        {},
                        "zh-CN",
                        chat::openai_sse_line("Please send") +
                            broken_sse_chunk(R"({"delta":{},"finish_reason":"length"})") + "data: [DONE]\n\n",
                        "The model's answer was cut at its length limit"},
        BrokenPolishRun{"error-in-stream",
                        {"--headless"},
                        nullptr,
                        chat::openai_sse_line("Please send") +
                            "data: {\"error\":{\"message\":\"upstream overloaded\"}}\n\ndata: [DONE]\n\n",
                        "LLM stream error: upstream overloaded"},
        BrokenPolishRun{"refusal",
                        {"--headless"},
                        nullptr,
                        broken_sse_chunk(R"({"delta":{"content":null,"refusal":"I cannot polish that."}})") +
                            broken_sse_chunk(R"({"delta":{},"finish_reason":"stop"})") + "data: [DONE]\n\n",
                        "The model declined: I cannot polish that."},
        BrokenPolishRun{
            "think-block",
            {"--headless"},
            nullptr,
            chat::openai_sse_answer({"<think>\nThe user wants", " it tidied.\n</think>\n\n", "Polished ", "zephyr ✓"}),
            "",
            std::string("Polished zephyr ✓")},
        // Reasoning whose opening the model's prompt template wrote: only its closing tag streams.
        BrokenPolishRun{
            "unopened-think-block",
            {"--headless"},
            nullptr,
            chat::openai_sse_answer({"The user wants", " it tidied.\n</thi", "nk>\n\n", "Polished ", "zephyr ✓"}),
            "",
            std::string("Polished zephyr ✓")},
        // A whole answer whose connection closed after the model's stop, without "[DONE]".
        BrokenPolishRun{
            "stop-without-done",
            {"--headless"},
            nullptr,
            chat::openai_sse_line("Polished zephyr ✓") + broken_sse_chunk(R"({"delta":{},"finish_reason":"stop"})"),
            "",
            std::string("Polished zephyr ✓")},
        BrokenPolishRun{"json-completion",
                        {"--headless"},
                        nullptr,
                        R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":)"
                        R"({"role":"assistant","content":"Polished zephyr ✓"},"finish_reason":"stop"}]})",
                        "",
                        std::string("Polished zephyr ✓")}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// While the result waits, the user goes on typing in the terminal: the first key gives Enter and
// Escape back, so "ab" and Enter all reach the terminal, and the result still waits (Enter no
// longer confirms it). In the window program the floater's hint then says what inserts it now.
void PolishShortcutEndToEnd::typing_elsewhere_gives_the_keys_back(std::vector<std::string> args, const char* locale) {
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Polished ", "zephyr ✓"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = "zephyr quokka"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings(locale);
    const bool windowed = std::find(args.begin(), args.end(), "--headless") == args.end();
    if (auto failure = desk_.start_program(ORVANE_EXE, std::move(args), front.port()))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneOtherWork", entry_out));
    // The floater as it is drawn, kept with the tests' pictures as `name` and the page's language.
    auto floater = [&](const std::string& name) {
        const fs::path png = dir_.path() / (name + ".png");
        EXPECT_TRUE(desk_.picture_of_floater(png)) << name;
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots && locale)
            fs::copy_file(png, fs::path(shots) / (name + "-" + std::string(locale).substr(0, 2) + ".png"),
                          fs::copy_options::overwrite_existing);
        return png;
    };

    hold_until_the_result_waits();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk_.logged("[Shortcut] Registering temporary shortcut layer=voice-result shortcut=Enter"))
        << desk_.log();
    if (windowed) shot("h110-result-waiting-with-keys.png");
    fs::path with_keys;
    if (windowed) {
        std::this_thread::sleep_for(2s);  // the floater has drawn the waiting result and its hint
        with_keys = floater("floater-result-keys-held");
    }

    ASSERT_TRUE(desk_.xdotool({"type", "ab"}));
    ASSERT_TRUE(desk_.logged("[Shortcut] voice-result keys given back on key", 1, 60s)) << desk_.log();
    if (windowed) {
        // Only the hint changes: it no longer says Enter inserts, but what does. The page draws it
        // a moment after the program told it: looked at until it shows.
        long changed = 0;
        for (int look = 0; look < 25 && changed <= 50; ++look) {
            std::this_thread::sleep_for(200ms);
            changed = differing_pixels(with_keys, floater("floater-result-keys-given-back"));
        }
        EXPECT_GT(changed, 50) << "the floater's hint still says Enter inserts";
    }
    ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == "ab\r"; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
    std::this_thread::sleep_for(1s);  // a confirmation taken by that Enter would be pasting by now
    EXPECT_EQ(read_file_bytes(entry_out), "ab\r");
    const std::string log = desk_.log();
    EXPECT_EQ(log.find("[Shortcut] Ready result confirmed by keyboard"), std::string::npos) << log;
    EXPECT_EQ(log.find("[VoiceDelivery] delivery attempt"), std::string::npos) << log;
    if (windowed) shot("h110-enter-reached-other-window-result-waits.png");
}

// While a polished result waits on the floater, a hold of the voice shortcut and one of another
// polish shortcut (not the one whose result waits, which would edit it) record nothing: no turn
// starts and no audio reaches the speech service, and each hold is told at once on the floater
// above the waiting result, in the page's language, for a few seconds. The result stays and still
// goes in by the floater's Insert.
class RefusedHold : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedHold, IsToldOnTheFloaterAndRecordsNothingWhileAResultWaits) {
    const std::string locale = GetParam();
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Polished ", "zephyr ✓"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = "zephyr quokka"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings(locale.c_str(), true);
    if (auto failure = desk_.start_program(ORVANE_EXE, {}, front.port())) FAIL() << *failure << "\n" << desk_.log();
    ASSERT_TRUE(desk_.logged("shortcut=Ctrl+Shift+D")) << desk_.log();
    ASSERT_TRUE(desk_.logged("shortcut=Ctrl+Shift+E")) << desk_.log();
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneRefusedHold", entry_out));

    hold_until_the_result_waits();
    if (HasFatalFailure()) return;
    const fs::path pictures = dir_.path();
    const std::size_t turns = proxy.turns().size();
    static const std::string recording = "[VoiceInput] Recording started";
    ASSERT_EQ(count_of(desk_.log(), recording), 1u) << desk_.log();

    // The floater as it is drawn.
    auto picture = [&](const std::string& name) {
        const fs::path png = pictures / (name + ".png");
        EXPECT_TRUE(desk_.picture_of_floater(png)) << name;
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            fs::copy_file(png, fs::path(shots) / ("g-" + name + "-" + locale + ".png"),
                          fs::copy_options::overwrite_existing);
        return png;
    };

    int told = 0;
    for (const auto& [keys, action] : {std::pair<std::string, std::string>{"ctrl+shift+d", "voice-e2e"},
                                       std::pair<std::string, std::string>{"ctrl+shift+e", "polish-other-e2e"}}) {
        const std::string kept = "[Shortcut] Start kept by the waiting result action_id=" + action + " gesture=hold";
        const fs::path waiting = picture("hold-waiting-" + action);
        ASSERT_TRUE(desk_.xdotool({"keydown", keys}));
        ASSERT_TRUE(desk_.logged(kept, 1, 30s)) << desk_.log();
        // The page draws the notice a moment after the program told it: looked at until it shows.
        fs::path shown;
        for (int look = 0; look < 15; ++look) {
            shown = picture("hold-refused-" + action);
            if (differing_pixels(waiting, shown) > 50) break;
            std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_for(1500ms);  // held on, as a person speaks into the shortcut
        ASSERT_TRUE(desk_.release(keys));
        const std::string log = desk_.log();
        const std::string line = log.substr(log.find(kept), log.find('\n', log.find(kept)) - log.find(kept));
        if (line.find(" told=yes") != std::string::npos) ++told;
        // A few seconds on the notice has gone from above the result, which still waits.
        std::this_thread::sleep_for(6s);
        const fs::path after = picture("hold-refused-gone-" + action);
        EXPECT_GT(differing_pixels(shown, after), 50) << "the floater showed nothing of the refused hold";
    }
    EXPECT_EQ(told, 2) << desk_.log();
    // Nothing was recorded: no turn started, nothing reached the speech service.
    EXPECT_EQ(count_of(desk_.log(), recording), 1u) << desk_.log();
    EXPECT_EQ(desk_.log().find("[Shortcut] Ready result voice editing started"), std::string::npos) << desk_.log();
    EXPECT_EQ(proxy.turns().size(), turns);
    EXPECT_TRUE(read_file_bytes(entry_out).empty()) << read_file_bytes(entry_out);

    // The waiting result goes in by Insert, the polished text alone. Insert stands under its one
    // line of words and the room the notice took: the choices keep their place once it has gone.
    ASSERT_TRUE(desk_.click_floater_insert(locale == "zh-CN" ? 92 : 96));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == "Polished zephyr ✓"; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
}

INSTANTIATE_TEST_SUITE_P(Pages, RefusedHold, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// While its polished result waits, the polish shortcut held again edits it by voice: what is said
// while it is held is an instruction, which goes with the waiting text to the chat model, and the
// model's revision waits in its place until Enter or the floater's Insert puts it into the
// terminal. A model that fails the revision leaves the previous text waiting, nothing lost.
struct VoiceEditRun {
    const char* name;
    std::vector<std::string> args;
    bool model_fails_revision = false;
    bool insert_by_click = false;  // the floater's Insert, else Enter
    const char* locale = nullptr;  // the stored page language, or none
    friend void PrintTo(const VoiceEditRun& run, std::ostream* out) { *out << run.name; }
};
class VoiceEdit : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<VoiceEditRun> {};

TEST_P(VoiceEdit, AHoldOfThePolishShortcutOverItsWaitingResultRevisesItBySpeech) {
    const VoiceEditRun& run = GetParam();
    const std::string heard = "zephyr quokka dictated";
    const std::string instruction = "shout it in capitals";
    const std::string polished = "Polished zephyr note";
    const std::string revised = "POLISHED ZEPHYR NOTE";
    std::mutex mutex;
    std::vector<std::string> revisions;  // the bodies of the requests that carried the instruction
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        if (request.body.find(instruction) == std::string::npos) {
            chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Polished ", "zephyr note"}));
            return;
        }
        {
            std::lock_guard lock(mutex);
            revisions.push_back(request.body);
        }
        if (run.model_fails_revision) {
            reply.head(500, "application/json", false);
            reply.body(R"({"error":{"message":"model is overloaded"}})");
            return;
        }
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"POLISHED ", "ZEPHYR NOTE"}));
    });
    // The first turn dictates, the second speaks the instruction.
    VolcengineProxyStandIn proxy(
        {.bearer_token = std::string(kPolishToken), .scripted_text = instruction, .scripted_text_by_turn = {heard}});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings(run.locale);
    const bool windowed = std::find(run.args.begin(), run.args.end(), "--headless") == run.args.end();
    if (auto failure = desk_.start_program(ORVANE_EXE, run.args, front.port()))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneVoiceEdit", entry_out));
    // The floater as a person sees it at each step, for the pictures of a run that asks for them.
    const auto look = [&](const std::string& moment) {
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots && windowed) {
            std::this_thread::sleep_for(1500ms);
            EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) /
                                                 ("voice-edit-" + moment + "-" + std::string(run.name) + ".png")));
        }
    };

    hold_until_the_result_waits();
    if (HasFatalFailure()) return;
    static const std::string enter_taken =
        "[Shortcut] Registering temporary shortcut layer=voice-result shortcut=Enter";
    const std::size_t enter_before = count_of(desk_.log(), enter_taken);

    // The same shortcut held over its waiting result records the instruction.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    EXPECT_TRUE(desk_.logged("[Shortcut] Ready result voice editing started action_id=polish-e2e")) << desk_.log();
    look("holding");
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(mutex);
            return !revisions.empty();
        },
        180s))
        << desk_.log();
    {
        // The model is asked to revise the waiting text with the spoken instruction.
        std::lock_guard lock(mutex);
        EXPECT_NE(revisions.front().find(polished), std::string::npos) << revisions.front();
    }
    EXPECT_EQ(proxy.turns().size(), 2u);
    if (run.model_fails_revision) {
        EXPECT_TRUE(desk_.logged("[Shortcut] Failed to apply voice editing instruction: ", 1, 60s)) << desk_.log();
    }
    // The result waits again (revised, or as it was) and holds Enter once more.
    ASSERT_TRUE(desk_.logged(enter_taken, enter_before + 1, 60s)) << desk_.log();
    EXPECT_TRUE(read_file_bytes(entry_out).empty()) << "nothing is pasted before the user confirms";
    look(run.model_fails_revision ? "failed" : "revised");

    const std::string expected = run.model_fails_revision ? polished : revised;
    if (run.insert_by_click) {
        // Under the line that says it was revised, or that the revision failed, and the text.
        ASSERT_TRUE(desk_.click_floater_insert());
    } else {
        confirm_with_a_held_enter(expected.size());
    }
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == expected; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
    std::this_thread::sleep_for(1s);  // an Enter sent after the paste would have landed by now
    EXPECT_EQ(read_file_bytes(entry_out), expected);
    const std::string log = desk_.log();
    EXPECT_EQ(log.find("admission rejected without editable pending result"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Shortcut] Start kept by the waiting result"), std::string::npos) << log;
    EXPECT_EQ(log.find("zephyr"), std::string::npos) << "no text is logged at the default level";
    EXPECT_EQ(log.find("ZEPHYR"), std::string::npos);
    EXPECT_EQ(log.find(instruction), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, VoiceEdit,
                         ::testing::Values(VoiceEditRun{"headless", {"--headless"}},
                                           VoiceEditRun{"window_insert", {}, false, true},
                                           VoiceEditRun{"headless_model_fails", {"--headless"}, true},
                                           VoiceEditRun{"window_model_fails", {}, true, true, "en-US"},
                                           VoiceEditRun{"window_zh_model_fails", {}, true, true, "zh-CN"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The speech service goes away before its final: the words heard so far wait on the floater, and a
// hold of the same shortcut over them is a new dictation they refuse, not an instruction to edit
// them. It records nothing, is told at once above the words in the page's language, and the words
// still go in by Insert.
class HoldOverKeptWords : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(HoldOverKeptWords, RecordsNothingAndIsToldAsOverAnyOtherWaitingResult) {
    const std::string locale = GetParam();
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"never asked"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken),
                                  .scripted_text = "never sent",
                                  .partials_by_turn = {{"zephyr", "zephyr quokka"}},
                                  .cut_after_partials = true,
                                  .withhold_final = true});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings(locale.c_str());
    if (auto failure = desk_.start_program(ORVANE_EXE, {}, front.port())) FAIL() << *failure << "\n" << desk_.log();
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneKeptWords", entry_out));

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.logged("EVENT >>> voice.error", 1, 60s)) << desk_.log();
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged("words heard so far staged as the pending result", 1, 60s)) << desk_.log();
    const std::size_t turns = proxy.turns().size();
    static const std::string recording = "[VoiceInput] Recording started";
    ASSERT_EQ(count_of(desk_.log(), recording), 1u) << desk_.log();

    static const std::string kept = "[Shortcut] Start kept by the waiting result action_id=polish-e2e gesture=hold";
    ASSERT_TRUE(desk_.xdotool({"keydown", "ctrl+shift+space"}));
    ASSERT_TRUE(desk_.logged(kept, 1, 30s)) << desk_.log();
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) / ("hold-over-kept-words-" + locale + ".png")));
    }
    std::this_thread::sleep_for(1500ms);  // held on, as a person dictates again
    ASSERT_TRUE(desk_.release());
    const std::string log = desk_.log();
    const std::size_t at = log.find(kept);
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" told=yes"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Shortcut] Ready result voice editing started"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, recording), 1u) << log;
    EXPECT_EQ(proxy.turns().size(), turns);

    // Once the notice has gone, Insert is where it was drawn under the notice (a click there does
    // not miss) and puts the kept words in as they were heard.
    std::this_thread::sleep_for(6s);
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        EXPECT_TRUE(
            desk_.picture_of_floater(fs::path(shots) / ("hold-over-kept-words-notice-gone-" + locale + ".png")));
    }
    ASSERT_TRUE(desk_.click_floater_insert(locale == "zh-CN" ? 110 : 128));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == "zephyr quokka"; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
}

INSTANTIATE_TEST_SUITE_P(Pages, HoldOverKeptWords, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// The speech service goes away while a hold records the instruction for the waiting polished
// text, after hearing some of it: those words are not a new result. The polished text waits again
// as it was, the failure is told, the model is never asked, and Enter puts the polished text in.
TEST_F(PolishShortcutEndToEnd, AnInstructionCutOffByTheSpeechServiceLeavesTheEarlierTextWaiting) {
    const std::string polished = "Polished zephyr note";
    std::atomic<int> revisions{0};
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        if (request.body.find("shout it") != std::string::npos) ++revisions;
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Polished ", "zephyr note"}));
    });
    // The first turn dictates; the second hears part of the instruction, then the connection goes.
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken),
                                  .scripted_text = "never sent",
                                  .scripted_text_by_turn = {"zephyr quokka dictated"},
                                  .partials_by_turn = {{}, {"shout it", "shout it loud"}},
                                  .cut_after_partials = true});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings();
    if (auto failure = desk_.start_program(ORVANE_EXE, {"--headless"}, front.port()))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneCutInstruction", entry_out));

    hold_until_the_result_waits();
    if (HasFatalFailure()) return;
    static const std::string enter_taken =
        "[Shortcut] Registering temporary shortcut layer=voice-result shortcut=Enter";
    const std::size_t enter_before = count_of(desk_.log(), enter_taken);

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.logged("[Shortcut] Ready result voice editing started action_id=polish-e2e")) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.logged("ASR provider error: connection error", 1, 60s)) << desk_.log();
    ASSERT_TRUE(desk_.release());

    EXPECT_TRUE(desk_.logged("[Shortcut] Voice editing instruction not recorded; the earlier text waits again", 1, 60s))
        << desk_.log();
    ASSERT_TRUE(desk_.logged(enter_taken, enter_before + 1, 60s)) << desk_.log();
    EXPECT_EQ(desk_.log().find("words heard so far staged as the pending result"), std::string::npos) << desk_.log();
    confirm_with_a_held_enter(polished.size());
    EXPECT_TRUE(eventually([&] { return read_file_bytes(entry_out) == polished; }, 60s))
        << read_file_bytes(entry_out) << "\n"
        << desk_.log();
    EXPECT_EQ(revisions.load(), 0);
    EXPECT_EQ(proxy.turns().size(), 2u);
}

// The agent panel is open on a coding agent's finished turn (told through the real hook bridge,
// from a WezTerm pane whose terminal integration is not set up) and the user holds the Voice coding
// shortcut to answer the agent: nothing is recorded (no turn starts, nothing reaches the speech
// service), the floater says at once why, in the page's language, and once it has gone the panel
// offers the integration settings in place of the voice answer.
class AgentPanelHold : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<const char*> {
protected:
    // The real bridge as Claude Code runs it for `event` in a terminal pane (`pane`: the terminal's
    // variables, a WezTerm pane unless told), to its end.
    void run_hook(const std::string& event, const nlohmann::json& input,
                  const std::map<std::string, std::string>& pane = {{"WEZTERM_PANE", "4"}}) {
        auto env = desk_.program_env();
        env["QUOR_PALLO_HOOK_REPORT"] = "0";
        for (const auto& [name, value] : pane) env[name] = value;
        const auto done = platform::make_process_spawner()->run({.program = QUOR_HOOK_BRIDGE_EXE,
                                                                 .args = {"--provider", "claude", "--event", event},
                                                                 .env_overrides = env,
                                                                 .stdin_text = input.dump(),
                                                                 .deadline = 60s});
        ASSERT_TRUE(done && done->succeeded()) << event;
    }
    // Claude Code's `session` starts and finishes a turn in `pane` (through the real bridge),
    // which opens the agent panel on its answer.
    void finish_turn_in_pane(const std::string& session,
                             const std::map<std::string, std::string>& pane = {{"WEZTERM_PANE", "4"}}) {
        const fs::path project = dir_.path() / "project";
        fs::create_directories(project);
        const std::string cwd = project.string();
        ASSERT_NO_FATAL_FAILURE(run_hook(
            "session-start", {{"session_id", session}, {"cwd", cwd}, {"hook_event_name", "SessionStart"}}, pane));
        ASSERT_NO_FATAL_FAILURE(run_hook("stop",
                                         {{"session_id", session},
                                          {"cwd", cwd},
                                          {"hook_event_name", "Stop"},
                                          {"last_assistant_message", "The notes are read."}},
                                         pane));
        ASSERT_TRUE(eventually(
            [&] {
                const auto g = desk_.floater_geometry();
                return g.width == 404 && g.height == 248;
            },
            60s))
            << desk_.log();
    }
};

TEST_P(AgentPanelHold, RecordsNothingAndTellsAtOnceThatTheIntegrationNeedsSettingUp) {
    const std::string locale = GetParam();
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"never asked"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = "zephyr quokka"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"locale":")" << locale
                            << R"(","shortcut_actions":[{"id":"vibe-e2e","shortcut":"Ctrl+Shift+Space",)"
                               R"("activationMode":"long_press","steps":[{"type":"voice_input",)"
                               R"("templateId":"vibe_coding"}]}]})";
    if (auto failure = desk_.start_program(ORVANE_EXE, {}, front.port())) FAIL() << *failure << "\n" << desk_.log();

    // The agent's turn ends while the pet rests, once the page listens: the panel opens on its answer.
    ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready")) << desk_.log();
    std::this_thread::sleep_for(1s);
    ASSERT_NO_FATAL_FAILURE(finish_turn_in_pane("panel-e2e"));
    std::this_thread::sleep_for(1500ms);  // the page draws the panel and arms its offer

    const fs::path pictures = dir_.path();
    auto picture = [&](const std::string& name) {
        const fs::path png = pictures / (name + ".png");
        EXPECT_TRUE(desk_.picture_of_floater(png)) << name;
        return png;
    };
    const auto shot_named = [&](const fs::path& png, const std::string& name) {
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            fs::copy_file(png, fs::path(shots) / (name + "-" + locale.substr(0, 2) + ".png"),
                          fs::copy_options::overwrite_existing);
    };
    const fs::path offered = picture("panel-offers-voice");
    shot_named(offered, "float-d-agent-panel-before-hold");

    static const std::string setup = "[SessionVoice] setup required integration_id=wezterm display_name=WezTerm";
    ASSERT_TRUE(desk_.xdotool({"keydown", "ctrl+shift+space"}));
    ASSERT_TRUE(desk_.logged(setup, 1, 30s)) << desk_.log();
    // Told at once, while the key is still held: the floater changes within a few looks.
    fs::path told;
    bool changed = false;
    for (int look = 0; look < 15 && !changed; ++look) {
        told = picture("hold-told");
        changed = differing_pixels(offered, told) > 50;
        if (!changed) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(changed) << "the floater said nothing of the hold\n" << desk_.log();
    std::this_thread::sleep_for(700ms);
    shot_named(picture("hold-told-settled"), "float-d-agent-panel-hold");
    std::this_thread::sleep_for(1500ms);  // held on, as a person speaks into the shortcut
    ASSERT_TRUE(desk_.release());

    // Nothing was recorded.
    const std::string log = desk_.log();
    EXPECT_EQ(log.find("[VoiceInput] Recording started"), std::string::npos) << log;
    EXPECT_EQ(log.find("start_polish_input_async called"), std::string::npos) << log;
    EXPECT_TRUE(proxy.turns().empty());

    // Once the notice has gone the panel is back, offering the integration settings.
    std::this_thread::sleep_for(7s);
    const fs::path after = picture("panel-offers-setup");
    shot_named(after, "float-d-agent-panel-after-hold");
    EXPECT_TRUE(eventually(
        [&] {
            const auto g = desk_.floater_geometry();
            return g.width == 404 && g.height == 248;
        },
        30s));
    EXPECT_GT(differing_pixels(offered, after), 50) << "the panel offers what it offered before the hold";
}

INSTANTIATE_TEST_SUITE_P(Pages, AgentPanelHold, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// The agent panel is open on a finished turn of Claude Code in a tmux pane (its terminal
// integration on, the session told through the real hook bridge) and the Voice coding shortcut
// answers it: the hold says from its start which agent it answers, the reply waits on the floater
// naming where it goes, and Enter sends it into that pane. A hold of the same shortcut before the
// panel opened went to the window in front, and its waiting result named no agent.
class AgentPanelReply : public AgentPanelHold {
protected:
    // The settings: the Voice coding shortcut on the desk's key, the tmux integration on.
    void write_settings_with_tmux(const std::string& locale) {
        language_ = locale.substr(0, 2);
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << orvane::testing::voice_coding_settings_with_tmux(locale);
    }
    // The tmux pane Claude Code runs in, its client in an xterm brought to the front; `in_tmux_`
    // gets the pane's variables as the agent's hooks see them.
    void start_agent_pane() {
        socket_ = (dir_.path() / "tmux.sock").string();
        (void)desk_.run("tmux", {"-S", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "agent", "-x", "80", "-y",
                                 "20", "cat"});
        ASSERT_TRUE(desk_.start_child("xterm",
                                      {"-T", "OrvaneAgentTerm", "-e", "tmux", "-S", socket_, "attach", "-t", "agent"}));
        ASSERT_TRUE(desk_.bring_to_front("OrvaneAgentTerm"));
        std::string tmux = desk_.run(
            "tmux", {"-S", socket_, "display-message", "-p", "-t", "agent", "#{socket_path},#{pid},#{session_id}"});
        std::string pane = desk_.run("tmux", {"-S", socket_, "display-message", "-p", "-t", "agent", "#{pane_id}"});
        std::erase(tmux, '\n');
        std::erase(tmux, '$');
        std::erase(pane, '\n');
        ASSERT_FALSE(tmux.empty() || pane.empty()) << "tmux did not start";
        in_tmux_ = {{"TMUX", tmux}, {"TMUX_PANE", pane}, {"TERM_PROGRAM", "tmux"}};
    }
    // The reply reached the agent's pane and not the window in front (its output in `entry_out`);
    // the pane's server ends.
    void expect_reply_in_pane_only(const fs::path& entry_out) {
        std::string shown;
        EXPECT_TRUE(eventually(
            [&] {
                shown = desk_.run("tmux", {"-S", socket_, "capture-pane", "-p", "-t", "agent"});
                return shown.find("Ship the fix") != std::string::npos;
            },
            60s))
            << shown << "\n"
            << desk_.log();
        EXPECT_EQ(read_file_bytes(entry_out).find("Ship"), std::string::npos)
            << "the reply went to the window in front";
        (void)desk_.run("tmux", {"-S", socket_, "kill-server"});
    }
    // A picture of the floater, kept under ORVANE_TEST_SHOTS as <name>-<language>.png.
    fs::path picture(const std::string& name) {
        const fs::path png = dir_.path() / (name + ".png");
        EXPECT_TRUE(desk_.picture_of_floater(png)) << name;
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            fs::copy_file(png, fs::path(shots) / (name + "-" + language_ + ".png"),
                          fs::copy_options::overwrite_existing);
        return png;
    }
    // How many pixels of a picture are drawn in the violet of the agent's name.
    long violet_pixels(const fs::path& png) {
        return std::atol(
            desk_
                .run("convert", {png.string(), "-fuzz", "8%", "-fill", "#00ff00", "-opaque", "#b9a7ff", "-fill",
                                 "black", "+opaque", "#00ff00", "-format", "%[fx:round(mean.g*w*h)]", "info:"})
                .c_str());
    }
    std::string socket_;
    std::map<std::string, std::string> in_tmux_;
    std::string language_;
};

TEST_P(AgentPanelReply, NamesTheAgentWhileTheReplyWaitsAndEnterSendsItThere) {
    const std::string locale = GetParam();
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Ship ", "the fix"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = "zephyr quokka"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings_with_tmux(locale);
    if (auto failure = desk_.start_program(ORVANE_EXE, {}, front.port())) FAIL() << *failure << "\n" << desk_.log();
    ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready")) << desk_.log();

    auto hold_until_waiting = [&](std::size_t results) {
        ASSERT_TRUE(desk_.speak_held(2s)) << desk_.log();
        ASSERT_TRUE(desk_.logged("[Dorvik] Shortcut polish result awaiting confirmation", results, 180s))
            << desk_.log();
        std::this_thread::sleep_for(1500ms);  // the page draws it
    };

    // With no panel open the hold goes to the window in front: its waiting result names no agent.
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneFocusedEntry", entry_out));
    ASSERT_NO_FATAL_FAILURE(hold_until_waiting(1));
    EXPECT_EQ(violet_pixels(picture("floater-focused-result-waits")), 0)
        << "a result for the window in front names an agent";
    ASSERT_TRUE(desk_.xdotool({"key", "Escape"}));
    ASSERT_TRUE(eventually([&] { return desk_.floater_geometry().width == 44; }, 30s)) << desk_.log();

    // Claude Code in a tmux pane whose client runs in an xterm.
    ASSERT_NO_FATAL_FAILURE(start_agent_pane());
    ASSERT_NO_FATAL_FAILURE(finish_turn_in_pane("reply-e2e", in_tmux_));
    std::this_thread::sleep_for(1500ms);  // the page draws the panel and arms its offer

    // The hold answers that agent, and says so before anything is said.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(violet_pixels(picture("floater-agent-answering")), 20) << "the hold does not name the agent it answers";
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged("[Dorvik] Shortcut polish result awaiting confirmation", 2, 180s)) << desk_.log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(violet_pixels(picture("floater-agent-result-waits")), 20) << "the waiting reply names no agent";

    // Enter sends it into the agent's pane.
    ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    expect_reply_in_pane_only(entry_out);
}

// The agent panel stays open on the finished turn well past the continuation's lifetime (shortened
// to a few seconds for the test; the page hears it from the program with each arm) while the
// user's own window has the focus: the panel still offers the voice reply, and a hold then still
// answers the agent, whose reply Enter sends into its tmux pane, not into the focused window.
TEST_P(AgentPanelReply, AHoldLongAfterThePanelOpenedStillAnswersTheAgentItOffers) {
    const std::string locale = GetParam();
    constexpr int kLifetimeSeconds = 4;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Ship ", "the fix"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kPolishToken), .scripted_text = "zephyr quokka"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    write_settings_with_tmux(locale);
    if (auto failure = desk_.start_program(
            ORVANE_EXE, {}, front.port(),
            {{std::string(agent_conversation::kContinuationLifetimeVariable), std::to_string(kLifetimeSeconds)}}))
        FAIL() << *failure << "\n" << desk_.log();
    ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready")) << desk_.log();

    // Claude Code in a tmux pane whose client runs in an xterm; the user's own window in front.
    ASSERT_NO_FATAL_FAILURE(start_agent_pane());
    const fs::path entry_out = dir_.path() / "entry.txt";
    ASSERT_TRUE(start_raw_entry("OrvaneFocusedEntry", entry_out));
    ASSERT_NO_FATAL_FAILURE(finish_turn_in_pane("late-e2e", in_tmux_));

    // How many pixels of the offer's line (under the panel's head, whose clock and load change)
    // differ between two pictures.
    auto offer_line_differs = [&](const fs::path& a, const fs::path& b) {
        const std::string counted =
            desk_.run("sh", {"-c", "compare -metric AE \"$0[404x22+0+40]\" \"$1[404x22+0+40]\" null: 2>&1; true",
                             a.string(), b.string()});
        return std::atol(counted.c_str());
    };
    std::this_thread::sleep_for(1500ms);  // the page draws the panel and arms its offer
    const fs::path offered = picture("continuation-panel-offer-at-open");

    // Three lifetimes later the panel offers the same as when it opened.
    std::this_thread::sleep_for(std::chrono::seconds(3 * kLifetimeSeconds));
    const fs::path later = picture("continuation-panel-offer-after-lifetime");
    EXPECT_EQ(offer_line_differs(offered, later), 0) << "the panel's offer changed while it still holds";

    // The hold answers that agent, and says so before anything is said.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(violet_pixels(picture("continuation-hold-after-lifetime-answering")), 20)
        << "the hold does not name the agent it answers\n"
        << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged("[Dorvik] Shortcut polish result awaiting confirmation", 1, 180s)) << desk_.log();
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(violet_pixels(picture("continuation-reply-after-lifetime-waits")), 20)
        << "the waiting reply names no agent";

    // Enter sends it into the agent's pane, not into the window in front.
    ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    expect_reply_in_pane_only(entry_out);
}

INSTANTIATE_TEST_SUITE_P(Pages, AgentPanelReply, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

TEST_F(PolishShortcutEndToEnd, TypingElsewhereGivesEnterBackAndTheResultWaits) {
    typing_elsewhere_gives_the_keys_back({"--headless"});
}

class KeysGivenBack : public PolishShortcutEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeysGivenBack, TheWindowProgramKeepsTheResultOnTheFloaterWhileTheUserTypesElsewhere) {
    typing_elsewhere_gives_the_keys_back({}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pages, KeysGivenBack, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

TEST_F(PolishShortcutEndToEnd, AHeldPolishShortcutKeepsThePolishedTextUntilEnterConfirmsIt) {
    polished_text_lands_in_the_entry({"--headless"});
}

// The window program: the same shortcut, with the pages loaded and the floater showing the result.
TEST_F(PolishShortcutEndToEnd, TheWindowProgramShowsTheKeptPolishedTextOnTheFloaterUntilConfirmed) {
    polished_text_lands_in_the_entry({});
}

}  // namespace
}  // namespace orvane::testing
