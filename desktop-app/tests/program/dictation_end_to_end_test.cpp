// Dictation through the whole program (`orvane --headless`, and the window program with its page)
// on a private X display (Xvfb + openbox), with a private PulseAudio server whose pipe source
// "orvane_mic" is the microphone, the speech proxy stand-in behind ORVANE_VOICE_HTTP_BASE_URL,
// and a temporary home on a private session bus whose gnome-keyring holds the account session the
// program restores at start. xdotool holds the default shortcut (Ctrl+Shift+Space) while the
// microphone plays; what lands in the focused window must be the stand-in's answer byte for byte,
// and the clipboard must be as it was before.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../local_api/loopback_client.hpp"
#include "dictation_desk.hpp"
#include "orvane_account/account_records.hpp"
#include "orvane_account/account_state.hpp"
#include "platform/testing/clipboard_manager_stand_in.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "speech_and_chat_front_door.hpp"
#include "volcengine_proxy_stand_in.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "e2e-session-token";

using orvane::testing_support::read_file_bytes;

// The words of a dictated text (five letters or more, so that no word of the program's own lines
// matches by chance) that the log holds: the log at the default level keeps what was said out.
std::vector<std::string> dictated_words_in_log(const std::string& dictated, const std::string& log) {
    std::vector<std::string> found;
    std::string word;
    for (std::size_t i = 0; i <= dictated.size(); ++i) {
        const char c = i < dictated.size() ? dictated[i] : ' ';
        if (std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            word += c;
            continue;
        }
        if (word.size() >= 5 && log.find(word) != std::string::npos) found.push_back(word);
        word.clear();
    }
    return found;
}

constexpr std::string_view kFloaterHidden = "[Dorvik] Persistent companion enabled; routed floater hide to Pet drawer";

std::optional<std::uint16_t> desk_local_api_port(const std::string& log);

class DictationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto failure = desk_.start()) FAIL() << *failure;
        // Signed in: the session sits in the keyring before the program starts.
        const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kToken), std::nullopt};
        if (auto failure = desk_.store_secret(orvane_account::account_credential_target_name(),
                                              *orvane_account::write_stored_credential(session)))
            FAIL() << *failure;
    }

    void start_program(std::uint16_t proxy_port, std::vector<std::string> args = {"--headless"}) {
        if (auto failure = desk_.start_program(ORVANE_EXE, std::move(args), proxy_port))
            FAIL() << *failure << "\n" << desk_.log();
    }

    // The program's pages (the floater's among them) in `locale`, from its first start.
    void speak_in(const std::string& locale) {
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << R"({"locale":")" << locale << R"("})";
    }

    // An xterm titled `title` writing what it is given to `out`, in front.
    void terminal_in_front(const std::string& title, const fs::path& out) {
        ASSERT_TRUE(desk_.start_child(
            "xterm", {"-u8", "-T", title, "-geometry", "60x10", "-e", "sh", "-c", "exec cat > \"$0\"", out.string()}));
        ASSERT_TRUE(desk_.bring_to_front(title)) << title << " never came to the front";
    }

    // Speech into a focused GTK entry through the program started with `args`.
    void speech_lands_in_the_entry(std::vector<std::string> args) {
        VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken)});
        const bool windowed = std::find(args.begin(), args.end(), "--headless") == args.end();
        start_program(proxy.port(), std::move(args));
        if (HasFatalFailure()) return;
        const std::string words = desk_.speech("hello world. the weather is good today.");
        ASSERT_FALSE(words.empty());

        // A GTK entry in front; zenity prints what its entry holds when it is confirmed.
        const fs::path entry_out = dir_.path() / "entry.txt";
        ASSERT_TRUE(desk_.start_child(
            "sh", {"-c", "exec zenity --entry --title OrvaneEntry --text Dictate > \"$0\"", entry_out.string()}));
        ASSERT_TRUE(desk_.bring_to_front("OrvaneEntry"));
        const std::string kept = "kept on the clipboard ✓";
        ASSERT_TRUE(desk_.set_clipboard(kept));

        // The stand-in's recogniser can fall behind the client's short wait for the final on a
        // loaded machine; such a turn ends in an error and delivers nothing, so a few are allowed.
        const std::size_t hides_before = count_of(desk_.log(), std::string(kFloaterHidden));
        static const std::string failed = "EVENT >>> voice.error";
        for (int attempt = 0; attempt < 3 && read_file_bytes(entry_out).empty(); ++attempt) {
            const std::size_t failures = count_of(desk_.log(), failed);
            ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
            desk_.microphone().play(words);
            ASSERT_TRUE(desk_.played());
            ASSERT_TRUE(desk_.release());
            // The text is pasted and confirmed with Enter, on which zenity prints it and ends.
            ASSERT_TRUE(eventually(
                [&] { return !read_file_bytes(entry_out).empty() || count_of(desk_.log(), failed) > failures; }, 180s))
                << desk_.log();
        }
        ASSERT_FALSE(read_file_bytes(entry_out).empty()) << desk_.log();
        ASSERT_FALSE(proxy.turns().empty());
        const ProxyTurn turn = proxy.turns().back();
        EXPECT_EQ(turn.authorization, "Bearer " + std::string(kToken));
        EXPECT_NE(turn.answer.find("world"), std::string::npos) << turn.answer;
        EXPECT_EQ(read_file_bytes(entry_out), turn.answer + "\n");
        EXPECT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 60s)) << desk_.clipboard();
        EXPECT_EQ(dictated_words_in_log(turn.answer, desk_.log()), std::vector<std::string>{}) << desk_.log();
        // The floater goes with the turn: the companion collapses back into the pet.
        if (windowed) {
            EXPECT_TRUE(desk_.logged(std::string(kFloaterHidden), hides_before + 1)) << desk_.log();
            // The main page heard the session end and sent it to the statistics: the dashboard
            // counts it (the Statistics section reads the same figures).
            const auto port = desk_local_api_port(desk_.log());
            ASSERT_TRUE(port) << desk_.log();
            local_api::testing::LoopbackClient client(*port);
            std::string body;
            EXPECT_TRUE(eventually(
                [&] {
                    body = client.call("POST", "/rpc/activity/getDashboardSnapshot", R"({"json":null,"meta":[]})").body;
                    return body.find("\"totalSessions\":1") != std::string::npos;
                },
                60s))
                << body;
            if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
                (void)desk_.bring_to_front("Orvane");
                (void)desk_.xdotool({"search", "--name", "^Orvane$", "windowactivate"});
                (void)desk_.xdotool({"mousemove", "40", "143", "click", "1"});
                std::this_thread::sleep_for(2s);
                (void)desk_.run(
                    "import", {"-window", "root", (fs::path(shots) / "h110-statistics-after-dictation.png").string()});
            }
        }

        // Each service the start-up runs is recorded pending, in the setup's order, then ready.
        std::vector<std::string> pending;
        std::map<std::string, std::vector<std::string>> statuses;
        for (const std::string& record : desk_.startup_records()) {
            const std::string id = record.substr(0, record.find(' ')), status = record.substr(record.find(' ') + 1);
            if (status == "Pending") pending.push_back(id);
            statuses[id].push_back(status);
        }
        // The window program also waits for its companion page's listeners ("floater"), right after
        // the voice data.
        std::vector<std::string> expected_pending{"voice_data", "polish_templates", "hook_daemon", "voice_engine"};
        if (windowed) expected_pending.insert(expected_pending.begin() + 1, "floater");
        EXPECT_EQ(pending, expected_pending);
        for (const auto& [id, seen] : statuses) EXPECT_EQ(seen, (std::vector<std::string>{"Pending", "Ready"})) << id;
    }

    // The window program with its voice shortcut (or, with `polish`, a polish action on the same
    // keys) held or toggled, its pages in `locale` and the companion page watched, the speech
    // service and the chat model at `port`; returns once the floater's page listens.
    void start_with_the_shortcut(const std::string& locale, bool polish, bool toggled, std::uint16_t port) {
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        nlohmann::json stored = {{"locale", locale}};
        const char* mode = toggled ? "short_press" : "long_press";
        if (polish) {
            const nlohmann::json step = {{"type", "voice_input"}, {"templateId", "voice_input_cleanup"}};
            stored["shortcut_actions"] = nlohmann::json::array({{{"id", "polish-e2e"},
                                                                 {"shortcut", "Ctrl+Shift+Space"},
                                                                 {"activationMode", mode},
                                                                 {"steps", {step}}}});
        } else {
            stored["voice_shortcut_activation_mode"] = mode;
        }
        std::ofstream(settings) << stored.dump();
        if (auto failure = desk_.start_program(
                ORVANE_EXE, {}, port,
                {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "companion"}}))
            FAIL() << *failure << "\n" << desk_.log();
        ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready", 1, 60s)) << desk_.log();
    }
    // Starts a turn: held down until it records, or tapped (a tap before the program's grab is in
    // place reaches nobody, so it is tapped again until the recording starts).
    void begin_turn(bool toggled) {
        static const std::string started = "[VoiceInput] Recording started";
        if (!toggled) {
            ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
            return;
        }
        const std::size_t before = count_of(desk_.log(), started);
        bool recording = false;
        for (int attempt = 0; attempt < 6 && !recording; ++attempt) {
            ASSERT_TRUE(desk_.xdotool({"key", "ctrl+shift+space"}));
            recording = desk_.logged(started, before + 1, 10s);
        }
        ASSERT_TRUE(recording) << desk_.log();
    }
    // `text` lands in the terminal writing to `out`, and nothing after it.
    void expect_landed_once(const fs::path& out, const std::string& text) {
        EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == text; }, 60s)) << read_file_bytes(out) << "\n"
                                                                                   << desk_.log();
        std::this_thread::sleep_for(1s);  // a second delivery would have landed by now
        EXPECT_EQ(read_file_bytes(out), text);
    }
    // Ends the turn as the user does: the release, or the next press.
    bool end_turn(bool toggled) { return toggled ? desk_.xdotool({"key", "ctrl+shift+space"}) : desk_.release(); }

    // The speech service refuses the connection: told while the shortcut is still held.
    void refusal_is_told_while_the_shortcut_is_held(std::vector<std::string> args);

    // A held dictation of two seconds of audio; every byte the terminal writing `out` was given,
    // once anything came and a second more went by (anything typed after it would have landed).
    std::string dictate_two_seconds_into(const fs::path& out) {
        if (!desk_.hold_until_recording()) return "(no recording) " + desk_.log();
        desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
        if (!desk_.played() || !desk_.release()) return "(not played) " + desk_.log();
        (void)eventually([&] { return !read_file_bytes(out).empty(); }, 60s);
        std::this_thread::sleep_for(1s);
        return read_file_bytes(out);
    }

    // What the window program's watcher of its pages (ORVANE_SHELL_PROBE at `report_`) reports last.
    nlohmann::json report() const {
        auto parsed = nlohmann::json::parse(read_file_bytes(report_), nullptr, false);
        return parsed.is_object() ? parsed : nlohmann::json::object();
    }
    // The words the floater shows, as its page's watcher reports them.
    std::string floater_words() const {
        const auto r = report();
        return r.contains("companion") ? r["companion"].value("text", "") : "";
    }

    platform::fakes::TempDir dir_;
    DictationDesk desk_{dir_.path()};
    fs::path report_ = dir_.path() / "pages.json";
};

TEST_F(DictationEndToEnd, HeldShortcutSpeechLandsInTheFocusedWindow) { speech_lands_in_the_entry({"--headless"}); }

// The window program, whose page initialises the voice engine at load.
TEST_F(DictationEndToEnd, TheWindowProgramLandsHeldShortcutSpeechInTheFocusedWindow) { speech_lands_in_the_entry({}); }

// The streaming path with the scripted stand-in: Escape during a held turn cancels it and nothing
// lands; a hold of several seconds is carried to its release and its final text lands whole.
TEST_F(DictationEndToEnd, ScriptedStreamingTurnLandsEscapeCancelsAndALongHoldIsNeverCut) {
    const std::string scripted = "Scripted 文本 ✓";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = scripted});
    start_program(proxy.port());
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneDictationTerm", out);
    if (HasFatalFailure()) return;

    // Escape while the shortcut's key is held: the turn ends as cancelled, nothing is delivered.
    // The recording's Escape is grabbed without modifiers, so the shortcut's Ctrl and Shift are
    // let go first; Space stays down.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.xdotool({"keyup", "ctrl+shift"}));
    ASSERT_TRUE(desk_.xdotool({"key", "Escape"}));
    ASSERT_TRUE(desk_.logged("[VoiceInput] Recording cancelled")) << desk_.log();
    ASSERT_TRUE(desk_.release());

    // A long hold: the microphone keeps playing for seconds before the release.
    ASSERT_TRUE(desk_.speak_held(6s)) << desk_.log();
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out).empty(); }, 60s)) << desk_.log();
    // Only the released turn reached the terminal, byte for byte, and confirmed with Enter.
    ASSERT_FALSE(proxy.turns().empty());
    EXPECT_EQ(proxy.turns().back().answer, scripted);
    EXPECT_EQ(read_file_bytes(out), scripted + "\n");
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] paste taken"), 1u) << desk_.log();
    // At the default level the log has the turn's length, never its text.
    EXPECT_EQ(dictated_words_in_log(scripted, desk_.log()), std::vector<std::string>{}) << desk_.log();
    EXPECT_EQ(desk_.log().find("文本"), std::string::npos) << desk_.log();
}

// Speech that begins soon after the shortcut goes down reaches the service whole: the audio it
// receives lasts as long as the hold, over a source fed at its own pace (the pipe source) and over
// one that follows a sink's clock (the null sink's monitor), and the recogniser hears the words
// from the first. A hold is known as one only after its threshold, so the microphone opens at the
// press and the turn takes what it kept meanwhile; the first word, spoken before the threshold,
// is lost when it does not.
struct HeldSource {
    const char* name;
    bool sink_monitor;
};

class HoldAgainstAudio : public DictationEndToEnd, public ::testing::WithParamInterface<HeldSource> {};

TEST_P(HoldAgainstAudio, TheServiceReceivesTheWholeHoldFromItsFirstWord) {
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken)});
    if (GetParam().sink_monitor) {
        ASSERT_TRUE(desk_.use_sink_monitor_as_microphone());
    }
    start_program(proxy.port());
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneHoldTerm", out);
    if (HasFatalFailure()) return;
    // The first word starts with the press (into the sink, once its player has started). The
    // recogniser hears "chicago" whole, and nothing like it once its first 0.15 s are cut.
    const std::string words = desk_.speech("chicago. the weather is good today.", "0");
    ASSERT_FALSE(words.empty());

    // A first turn makes sure the shortcut is grabbed, so that the measured press reaches the
    // program at once.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(eventually([&] { return proxy.turns().size() == 1; }, 120s)) << desk_.log();
    ASSERT_TRUE(desk_.logged("[VoiceInput] Recording started", 1));

    // The second turn: the speech starts with the press and the key goes up when it has played.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk_.xdotool({"keydown", "ctrl+shift+space"}));
    if (GetParam().sink_monitor) {
        ASSERT_TRUE(desk_.play_into_sink(words));
    } else {
        desk_.microphone().play(words);
        ASSERT_TRUE(desk_.played());
    }
    ASSERT_TRUE(desk_.release());
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    ASSERT_TRUE(eventually([&] { return proxy.turns().size() == 2; }, 120s)) << desk_.log();

    const ProxyTurn turn = proxy.turns().back();
    const double received = static_cast<double>(turn.audio_bytes) / (16000 * 2);
    std::string voice_lines;
    {
        std::istringstream lines(desk_.log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("[Voice") != std::string::npos || line.find("hortcut") != std::string::npos)
                voice_lines += line + "\n";
    }
    // The speech is played from the press until just before the release, and neither source
    // yields anything while nothing plays into it, so the hold's audio is the speech as played,
    // its silences included: all of it reaches the service, less a margin for the press reaching
    // the program and its microphone opening (well short of the hold's threshold), and nothing
    // beyond the hold.
    const double spoken = static_cast<double>(words.size()) / (48000 * 2 * 2);
    constexpr double kSlack = 0.15;
    EXPECT_GE(received, std::min(held, spoken) - kSlack)
        << "held " << held << " s, spoken " << spoken << " s, received " << received << " s\n"
        << voice_lines;
    EXPECT_LE(received, held + 0.5) << "held " << held << " s, received " << received << " s";
    // The first word, spoken from the press on, before the hold is known.
    EXPECT_TRUE(turn.answer.starts_with("chicago")) << turn.answer << "\n" << voice_lines;
    // What the stand-in's recogniser makes of "the weather is", near the end of the speech.
    EXPECT_NE(turn.answer.find("there is"), std::string::npos) << turn.answer;
}

INSTANTIATE_TEST_SUITE_P(Sources, HoldAgainstAudio,
                         ::testing::Values(HeldSource{"PipeSource", false}, HeldSource{"SinkMonitor", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The port the program's local API listens on, from its log line.
std::optional<std::uint16_t> desk_local_api_port(const std::string& log) {
    static const std::regex line(R"(\[LocalApi\] loopback API listening base_url=http://127\.0\.0\.1:(\d+) )");
    std::smatch match;
    if (!std::regex_search(log, match, line)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(match[1]));
}

// A microphone chosen by its name, as the Settings section stores a source the sound server
// lists: the sink's monitor, while the default source (the pipe microphone) hears only silence.
// Each turn records from the chosen source (the speech is heard), and the choice outlives the turns
// and the keyboard discovery the first one runs.
TEST_F(DictationEndToEnd, TheMicrophoneChosenByNameIsTheOneRecordedFromTurnAfterTurn) {
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken)});
    start_program(proxy.port());
    if (HasFatalFailure()) return;
    const auto port = desk_local_api_port(desk_.log());
    ASSERT_TRUE(port) << desk_.log();
    local_api::testing::LoopbackClient client(*port);
    ASSERT_TRUE(client.connected());
    // The write the Settings section makes when the monitor is chosen from its list.
    constexpr std::string_view kChosen =
        R"({"json":{"deviceId":"orvane_null.monitor","label":"Monitor of Null Output","type":"system"},"meta":[]})";
    auto set = client.call(
        "POST", "/rpc/appSettings/setPreferredAudioInput",
        R"({"json":{"type":"system","deviceId":"orvane_null.monitor","label":"Monitor of Null Output"},"meta":[]})");
    ASSERT_EQ(set.status, 200u) << set.body;
    EXPECT_EQ(set.body, kChosen);

    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneChosenMicTerm", out);
    if (HasFatalFailure()) return;
    const std::string words = desk_.speech("hello world. the weather is good today.");
    ASSERT_FALSE(words.empty());

    for (std::size_t turn = 1; turn <= 2; ++turn) {
        ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
        ASSERT_TRUE(desk_.play_into_sink(words));
        ASSERT_TRUE(desk_.release());
        ASSERT_TRUE(eventually([&] { return proxy.turns().size() == turn; }, 180s)) << desk_.log();
        const ProxyTurn heard = proxy.turns().back();
        EXPECT_NE(heard.answer.find("world"), std::string::npos)
            << "turn " << turn << " did not record the chosen source: " << heard.answer << "\n"
            << desk_.log();
        auto now = client.call("POST", "/rpc/appSettings/getPreferredAudioInput", "");
        EXPECT_EQ(now.body, kChosen) << "after turn " << turn;
    }
    const std::string log = desk_.log();
    EXPECT_EQ(count_of(log, "Audio host selected kind=system native_device=orvane_null.monitor"), 2u) << log;
    EXPECT_EQ(count_of(log, "SystemAudioRecorderDriver initialized: orvane_null.monitor"), 2u) << log;
    EXPECT_EQ(log.find("not found, falling back to default"), std::string::npos) << log;
    EXPECT_EQ(log.find("effective=Automatic"), std::string::npos) << log;
}

// A dictation lasts until the user ends it: held, until the release; toggled (the Shortcuts
// section's "Press to start, press again to stop"), until the next press. The speech service
// streams as a real one does: 1.5 s into the audio it closes the first sentence, then answers each
// frame with all it heard so far, and at the last frame gives the whole text. While the turn goes
// on nothing lands in the terminal in front, however long after the sentence; the whole turn's
// audio reaches the service, and both sentences land once the user ends it: typed with Enter for
// the voice shortcut, polished and waiting for Enter for the polish shortcut. A polish turn is
// told "processing" in the Voice section as soon as the user ends it, while the model works. Pictures of the
// floater while a held turn goes on past its first sentence are kept in both languages.
struct TurnEnding {
    const char* name;
    bool polish;
    bool toggled;
    const char* locale;
    const char* picture;  // the floater past the first sentence, kept under this name (no .png); or none
    friend void PrintTo(const TurnEnding& c, std::ostream* out) { *out << c.name; }
};

class DictationLastsUntilTheUserEndsIt : public DictationEndToEnd, public ::testing::WithParamInterface<TurnEnding> {
protected:
    std::string voice_section_turn() const {
        const auto r = report();
        const nlohmann::json::json_pointer at("/sections/sections/voice/data/turn");
        return r.contains(at) && r[at].is_string() ? r[at].get<std::string>() : "";
    }
    // Shows the Voice section in the main window, as a click on its entry in the side list does.
    bool show_voice_section() {
        return desk_.show_section("voice", [this] { return report(); });
    }
};

TEST_P(DictationLastsUntilTheUserEndsIt, NothingLandsUntilTheUserEndsTheTurnAndThenBothSentencesDo) {
    const TurnEnding c = GetParam();
    const std::string first = "第一句 zephyr。", second = "第二句 quokka ✓";
    const std::string whole = first + second;
    const std::string polished = "润色过的两句 ✓";
    namespace chat = quor::llm::testing;
    // The model takes a few seconds to answer, as a model does; it polishes only a transcript that
    // carries both sentences.
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        std::this_thread::sleep_for(3s);
        const bool both =
            request.body.find("zephyr") != std::string::npos && request.body.find("quokka") != std::string::npos;
        chat::stream_lines(reply, "text/event-stream",
                           chat::openai_sse_answer(both ? std::vector<std::string>{"润色过的", "两句 ✓"}
                                                        : std::vector<std::string>{"(a part of the turn)"}));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken),
                                  .sentences = ProxyStandInOptions::TwoSentences{first, second, 16000 * 2 * 3 / 2}});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());

    const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    nlohmann::json stored = {{"locale", c.locale}};
    const char* mode = c.toggled ? "short_press" : "long_press";
    if (c.polish) {
        const nlohmann::json step = {{"type", "voice_input"}, {"templateId", "voice_input_cleanup"}};
        stored["shortcut_actions"] = nlohmann::json::array(
            {{{"id", "polish-e2e"}, {"shortcut", "Ctrl+Shift+Space"}, {"activationMode", mode}, {"steps", {step}}}});
    } else {
        stored["voice_shortcut_activation_mode"] = mode;
    }
    std::ofstream(settings) << stored.dump();
    if (auto failure =
            desk_.start_program(ORVANE_EXE, {}, front.port(),
                                {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "account"}}))
        FAIL() << *failure << "\n" << desk_.log();
    // The Voice section shown, then the terminal in front of it, out of its way at the top right: a
    // terminal that writes every byte it is given, so an Enter reaches `out` as "\r".
    EXPECT_TRUE(show_voice_section()) << read_file_bytes(report_);
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_child("xterm", {"-u8", "-T", "OrvaneTurnEndTerm", "-geometry", "60x10-0+0", "-e", "sh",
                                            "-c", "stty raw -echo; exec cat > \"$0\"", out.string()}));
    ASSERT_TRUE(desk_.bring_to_front("OrvaneTurnEndTerm"));

    // The turn starts: held down, or tapped (a tap before the program's grab is in place reaches
    // nobody, so it is tapped again until the recording starts).
    static const std::string started = "[VoiceInput] Recording started";
    if (c.toggled) {
        bool recording = false;
        for (int attempt = 0; attempt < 6 && !recording; ++attempt) {
            ASSERT_TRUE(desk_.xdotool({"key", "ctrl+shift+space"}));
            recording = desk_.logged(started, 1, 10s);
        }
        ASSERT_TRUE(recording) << desk_.log();
    } else {
        ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    }
    const auto began = std::chrono::steady_clock::now();
    constexpr double kSpoken = 5.0;
    desk_.microphone().play(std::string(static_cast<std::size_t>(kSpoken * 48000) * 2 * 2, '\0'));

    // The service closes the first sentence; the turn goes on, the floater still listening with
    // what was heard so far.
    ASSERT_TRUE(eventually([&] { return proxy.sentences_closed() == 1; }, 60s)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return floater_words().find("zephyr") != std::string::npos; }, 30s))
        << floater_words() << "\n"
        << desk_.log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file_bytes(out), "") << "the turn ended with its first sentence\n" << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "Shortcut polish result awaiting confirmation"), 0u) << desk_.log();
    EXPECT_TRUE(proxy.turns().empty()) << "the turn's audio ended with its first sentence";
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots && c.picture) {
        // The floater, and the whole screen, where the Voice section says it listens in the
        // page's language.
        EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) / (std::string(c.picture) + ".png")));
        (void)desk_.run("import",
                        {"-window", "root", (fs::path(shots) / (std::string(c.picture) + "-screen.png")).string()});
    }
    ASSERT_TRUE(desk_.played());
    // All of the speech is played and the user has not ended the turn: still nothing has landed.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file_bytes(out), "") << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] paste taken"), 0u) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "Shortcut polish result awaiting confirmation"), 0u) << desk_.log();
    EXPECT_TRUE(proxy.turns().empty()) << "the turn's audio ended before the user ended the turn";
    EXPECT_EQ(voice_section_turn(), "recording");

    // The user ends the turn.
    if (c.toggled) {
        ASSERT_TRUE(desk_.xdotool({"key", "ctrl+shift+space"}));
    } else {
        ASSERT_TRUE(desk_.release());
    }
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (c.polish) {
        // Told at once that the turn is being processed, while the model is still at work.
        EXPECT_TRUE(eventually([&] { return voice_section_turn() == "processing"; }, 30s))
            << voice_section_turn() << "\n"
            << desk_.log();
        ASSERT_TRUE(desk_.logged("Shortcut polish result awaiting confirmation", 1, 120s)) << desk_.log();
        EXPECT_EQ(read_file_bytes(out), "") << "a polished result waits for the user";
        ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
        EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == polished; }, 60s)) << read_file_bytes(out) << "\n"
                                                                                       << desk_.log();
    } else {
        EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == whole + "\r"; }, 60s))
            << read_file_bytes(out) << "\n"
            << desk_.log();
    }
    std::this_thread::sleep_for(1s);  // a second delivery would have landed by now
    EXPECT_EQ(read_file_bytes(out), c.polish ? polished : whole + "\r");
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] paste taken"), 1u) << desk_.log();

    // One turn, which heard all that was played, and nothing beyond the turn.
    ASSERT_EQ(proxy.turns().size(), 1u) << desk_.log();
    const ProxyTurn turn = proxy.turns().back();
    EXPECT_NE(turn.segment_sent_ns, 0u);
    EXPECT_EQ(turn.answer, whole);
    const double received = static_cast<double>(turn.audio_bytes) / (16000 * 2);
    EXPECT_GE(received, kSpoken - 0.25) << "held " << held << " s, received " << received << " s";
    EXPECT_LE(received, held + 1.0) << "held " << held << " s, received " << received << " s";
    if (c.polish) {
        ASSERT_EQ(model.requests().size(), 1u);
    } else {
        EXPECT_TRUE(model.requests().empty());
    }
    // A voice turn is ended by its stop alone (a polish turn's stop hands its capture to the
    // pipeline, which finishes it).
    if (!c.polish) {
        EXPECT_EQ(count_of(desk_.log(), "Auto-completed endpoint-managed session"), 0u) << desk_.log();
    }
    EXPECT_EQ(dictated_words_in_log(whole + " " + polished, desk_.log()), std::vector<std::string>{}) << desk_.log();

    // The keyboard is the program's again: the next turn starts anew.
    if (!c.toggled) {
        ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
        ASSERT_TRUE(desk_.release());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shortcuts, DictationLastsUntilTheUserEndsIt,
    ::testing::Values(TurnEnding{"VoiceHeld", false, false, "en-US", "floater-held-turn-past-a-sentence-en"},
                      TurnEnding{"VoiceHeldChinese", false, false, "zh-CN", "floater-held-turn-past-a-sentence-zh"},
                      TurnEnding{"VoiceToggled", false, true, "zh-CN", nullptr},
                      TurnEnding{"PolishHeld", true, false, "zh-CN", nullptr},
                      TurnEnding{"PolishToggled", true, true, "en-US", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The floater showing a failure is drawn on a cleared surface: the band of its panel between the
// top padding and the first line (the lead's paragraph keeps its margin) is the panel's colour
// alone, with nothing of what the floater showed before ("Listening…", an earlier result's lines)
// behind it. The colours in that band of `png` ("1" when clean), or why it cannot tell.
std::string colours_above_the_failure_lead(DictationDesk& desk, const fs::path& png) {
    const std::string size = desk.run("identify", {"-format", "%w", png.string()});
    if (size.empty()) return "no picture";
    const std::string band = std::to_string(std::stoi(size) - 40) + "x12+20+14";
    const std::string read =
        desk.run("convert", {png.string(), "-crop", band, "+repage", "-format", "%k %[fx:maxima]", "info:"});
    // A band of pure black is a window the page has not drawn on yet, not a clean panel.
    if (read.ends_with(" 0")) return "undrawn";
    return read.substr(0, read.find(' '));
}

// A loopback port that refuses every connection: bound, so that nothing else takes it meanwhile,
// and never listening.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The speech service refuses the connection at the start of the hold: the turn's failure, in the
// provider's words, is told while the user still holds the shortcut (the floater and the Voice
// section hear the same error event; the floater's page lets it go after a few seconds, still
// within the hold), and the next hold starts a turn of its own.
void DictationEndToEnd::refusal_is_told_while_the_shortcut_is_held(std::vector<std::string> args) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const bool windowed = std::find(args.begin(), args.end(), "--headless") == args.end();
    start_program(refusing.port(), std::move(args));
    if (HasFatalFailure()) return;
    // The floater can tell only what its page hears: the hold waits for the page's listeners.
    if (windowed) {
        ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready", 1, 60s)) << desk_.log();
    }
    static const std::string told = "EVENT >>> voice.error";
    static const std::string let_go = "[Shortcut] Voice floater lifecycle dismissed";

    // The desk's microphone gives silence all along, as a live one gives sound.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.logged(told, 1, 60s)) << desk_.log();
    const std::string log = desk_.log();
    const std::string line = log.substr(log.find(told), log.find('\n', log.find(told)) - log.find(told));
    EXPECT_NE(line.find("ASR error: connection error: "), std::string::npos) << line;
    EXPECT_NE(line.find("refused"), std::string::npos) << line;
    if (windowed) {
        // The floater, once its page drew the failure: nothing of "Listening…" behind it.
        std::this_thread::sleep_for(1500ms);
        const fs::path picture = dir_.path() / "refused.png";
        ASSERT_TRUE(desk_.picture_of_floater(picture));
        EXPECT_EQ(colours_above_the_failure_lead(desk_, picture), "1") << "earlier pixels show through";
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            fs::copy_file(picture, fs::path(shots) / "h117-floater-speech-refused.png",
                          fs::copy_options::overwrite_existing);
        // The floater's page had the failure: it lets it go by itself, with the shortcut still down.
        EXPECT_TRUE(desk_.logged(let_go, 1, 60s)) << desk_.log();
    }
    ASSERT_TRUE(desk_.release());
    // Told once, and nothing was left recording: the next hold starts anew.
    EXPECT_EQ(count_of(desk_.log(), told), 1u) << desk_.log();
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.release());
}

TEST_F(DictationEndToEnd, ARefusedSpeechConnectionIsToldWhileTheShortcutIsHeld) {
    refusal_is_told_while_the_shortcut_is_held({"--headless"});
}
TEST_F(DictationEndToEnd, TheWindowProgramTellsARefusedSpeechConnectionOnTheFloaterWhileHeld) {
    refusal_is_told_while_the_shortcut_is_held({});
}

// A speech service that fails partway through a turn of the window program. What it recognised
// before is offered on the floater as a waiting result, told with its reason, and its Insert (or
// Enter) pastes it with no Enter after it; a turn that recognised nothing fails with the text of its own cause.
struct FailingServiceCase {
    const char* name;
    std::vector<std::vector<std::string>> partials_by_turn;
    bool cut_after_partials;
    bool withhold_final;  // on every turn (a cut turn never reaches its final)
    const char* told;     // in the turn's error event
    bool words_kept;
    bool insert_by_click;  // else Enter, the waiting result's key
    friend void PrintTo(const FailingServiceCase& c, std::ostream* out) { *out << c.name; }
};
class FailingSpeechService : public DictationEndToEnd, public ::testing::WithParamInterface<FailingServiceCase> {};

TEST_P(FailingSpeechService, OffersTheWordsHeardBeforeTheFailureOrTellsItsCause) {
    const FailingServiceCase& c = GetParam();
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken),
                                  .scripted_text = "never sent",
                                  .partials_by_turn = c.partials_by_turn,
                                  .cut_after_partials = c.cut_after_partials,
                                  .withhold_final = c.withhold_final});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "entry.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneRawEntry", out));
    static const std::string told = "EVENT >>> voice.error", kept = "words heard so far staged as the pending result";
    const auto shoot = [&](const std::string& moment) {
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
            std::this_thread::sleep_for(1500ms);
            EXPECT_TRUE(
                desk_.picture_of_floater(fs::path(shots) / ("h117-" + std::string(c.name) + "-" + moment + ".png")));
        }
    };

    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    // A cut service ends the recording while the shortcut is held, before all was played.
    if (c.cut_after_partials) {
        ASSERT_TRUE(desk_.logged(told, 1, 60s)) << desk_.log();
    } else {
        ASSERT_TRUE(desk_.played());
    }
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged(told, 1, 60s)) << desk_.log();
    const std::string log = desk_.log();
    const std::string line = log.substr(log.find(told), log.find('\n', log.find(told)) - log.find(told));
    EXPECT_NE(line.find(c.told), std::string::npos) << line;
    shoot("told");
    const fs::path told_picture = dir_.path() / "told.png";
    if (!c.words_kept) {
        std::this_thread::sleep_for(1500ms);  // the page has drawn the failure by then
        ASSERT_TRUE(desk_.picture_of_floater(told_picture));
        EXPECT_EQ(colours_above_the_failure_lead(desk_, told_picture), "1") << "earlier pixels show through";
        EXPECT_EQ(log.find(kept), std::string::npos) << log;
        EXPECT_TRUE(desk_.logged("[Shortcut] Voice floater lifecycle dismissed", 1, 60s)) << desk_.log();
        EXPECT_TRUE(read_file_bytes(out).empty()) << read_file_bytes(out);
        return;
    }
    ASSERT_TRUE(desk_.logged(kept)) << log;
    // Long after a failure alone would have gone, the words still wait; Enter inserts them.
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(desk_.log().find("cancelled_pending_result=true"), std::string::npos) << desk_.log();
    EXPECT_TRUE(read_file_bytes(out).empty()) << "nothing is pasted before the user chooses";
    if (c.insert_by_click) {
        ASSERT_TRUE(desk_.click_floater_insert());
    } else {
        ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    }
    const std::string words = c.partials_by_turn.front().back();
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == words; }, 60s)) << read_file_bytes(out) << "\n"
                                                                                << desk_.log();
    std::this_thread::sleep_for(1s);  // an Enter sent after the paste would have landed by now
    EXPECT_EQ(read_file_bytes(out), words);
    EXPECT_EQ(dictated_words_in_log(words, desk_.log()), std::vector<std::string>{}) << desk_.log();

    // The next turn hears nothing before its failure: it is told on a floater that shows nothing
    // of the result before it.
    const std::size_t told_before = count_of(desk_.log(), told);
    ASSERT_TRUE(desk_.speak_held(2s)) << desk_.log();
    ASSERT_TRUE(desk_.logged(told, told_before + 1, 60s)) << desk_.log();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(desk_.picture_of_floater(told_picture));
    EXPECT_EQ(colours_above_the_failure_lead(desk_, told_picture), "1") << "earlier pixels show through";
    shoot("next-turn-told");
}

INSTANTIATE_TEST_SUITE_P(
    WindowProgram, FailingSpeechService,
    ::testing::Values(
        FailingServiceCase{"cut_after_two_partials",
                           {{"zephyr", "zephyr quokka"}},
                           true,
                           true,
                           "The connection to the speech service was lost; the words heard so far are kept",
                           true,
                           true},
        FailingServiceCase{"final_never_comes_after_partials",
                           {{"zephyr", "zephyr quokka"}},
                           false,
                           true,
                           "No final text came in time; the words heard so far are kept",
                           true,
                           false},
        FailingServiceCase{"final_never_comes", {}, false, true, "no final result within", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A toggled turn ("Press to start, press again to stop") stopped by a press held 0.6 s: the hold
// cancels the turn, as it always did, but the words heard are never lost untold. The floater says
// the turn was cancelled in the page's language, the words wait there long after (nothing is typed
// meanwhile), and Enter inserts them with no Enter after them. The voice shortcut in both
// languages, and the polish shortcut, whose model is never asked. A first press held as long starts
// the turn as a tap does (it once started nothing and showed nothing).
struct CancelledToggledTurn {
    const char* name;
    const char* locale;
    bool polish;
    bool long_first_press;  // else tapped to start
    const char* lead;       // what the floater's page says first
    friend void PrintTo(const CancelledToggledTurn& c, std::ostream* out) { *out << c.name; }
};
class ToggledTurnCancelledByALongPress : public DictationEndToEnd,
                                         public ::testing::WithParamInterface<CancelledToggledTurn> {};

TEST_P(ToggledTurnCancelledByALongPress, KeepsTheWordsHeardOnTheFloaterToldAsCancelled) {
    const CancelledToggledTurn& c = GetParam();
    namespace chat = quor::llm::testing;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"never asked"}));
    });
    const std::string words = "this is a dictation test";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken),
                                  .scripted_text = "never sent",
                                  .partials_by_turn = {{"this is a", "this is a dictation", words}}});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    nlohmann::json stored = {{"locale", c.locale}};
    if (c.polish) {
        const nlohmann::json step = {{"type", "voice_input"}, {"templateId", "voice_input_cleanup"}};
        stored["shortcut_actions"] = nlohmann::json::array({{{"id", "polish-e2e"},
                                                             {"shortcut", "Ctrl+Shift+Space"},
                                                             {"activationMode", "short_press"},
                                                             {"steps", {step}}}});
    } else {
        stored["voice_shortcut_activation_mode"] = "short_press";
    }
    std::ofstream(settings) << stored.dump();
    if (auto failure =
            desk_.start_program(ORVANE_EXE, {}, front.port(),
                                {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "companion"}}))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneCancelledTerm", out));

    // Started (a press before the program's grab is in place reaches nobody).
    const auto long_press = [&] {
        return desk_.xdotool({"keydown", "ctrl+shift+space"}) && (std::this_thread::sleep_for(600ms), true) &&
               desk_.xdotool({"keyup", "ctrl+shift+space"});
    };
    static const std::string started = "[VoiceInput] Recording started";
    bool recording = false;
    for (int attempt = 0; attempt < 6 && !recording; ++attempt) {
        ASSERT_TRUE(c.long_first_press ? long_press() : desk_.xdotool({"key", "ctrl+shift+space"}));
        recording = desk_.logged(started, 1, 10s);
    }
    ASSERT_TRUE(recording) << desk_.log();
    desk_.microphone().play(std::string(3 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(eventually([&] { return floater_words().find(words) != std::string::npos; }, 60s))
        << floater_words() << "\n"
        << desk_.log();

    // The stop press, held past the hold threshold.
    ASSERT_TRUE(long_press());
    ASSERT_TRUE(desk_.logged("Recording cancelled; words heard so far staged as the pending result", 1, 30s))
        << desk_.log();
    static const std::string told = "EVENT >>> voice.error";
    ASSERT_TRUE(desk_.logged(told, 1, 30s)) << desk_.log();
    const std::string log = desk_.log();
    const std::string line = log.substr(log.find(told), log.find('\n', log.find(told)) - log.find(told));
    EXPECT_NE(line.find("Cancelled; the words heard so far are kept"), std::string::npos) << line;
    // The page says it in its own language above the words.
    EXPECT_TRUE(eventually([&] { return floater_words().find(c.lead) != std::string::npos; }, 30s)) << floater_words();
    EXPECT_NE(floater_words().find(words), std::string::npos) << floater_words();
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) / ("floater-" + std::string(c.name) + ".png")));
    }

    // Long after a failure alone would have gone, the words still wait; Enter inserts them.
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(desk_.log().find("cancelled_pending_result=true"), std::string::npos) << desk_.log();
    EXPECT_TRUE(read_file_bytes(out).empty()) << "nothing is typed before the user chooses";
    ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == words; }, 60s)) << read_file_bytes(out) << "\n"
                                                                                << desk_.log();
    std::this_thread::sleep_for(1s);  // an Enter sent after the paste would have landed by now
    EXPECT_EQ(read_file_bytes(out), words);
    EXPECT_TRUE(model.requests().empty()) << "a cancelled turn is not polished";
}

INSTANTIATE_TEST_SUITE_P(
    WindowProgram, ToggledTurnCancelledByALongPress,
    ::testing::Values(CancelledToggledTurn{"toggled-turn-cancelled-by-a-long-press-en", "en-US", false, false,
                                           "Cancelled; the words heard so far are kept"},
                      CancelledToggledTurn{"toggled-turn-started-and-cancelled-by-long-presses-zh", "zh-CN", false,
                                           true, "\u5df2\u53d6\u6d88"},
                      CancelledToggledTurn{"toggled-polish-turn-cancelled-by-a-long-press-en", "en-US", true, false,
                                           "Cancelled; the words heard so far are kept"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A recognition that fails after the service closed a sentence is a failed turn, as one that
// closed nothing is: the service closes "This is a." 1.5 s into the speech, goes on hearing
// "dictation test", and then fails, in each of the ways a real one does: its final comes 4 s (or
// 8 s) after the last packet, past the program's own bound; or, 3 s into the speech while the user
// still speaks, an error frame, a reset connection, or a close with 1011. Nothing is typed (no
// Enter, no polished text): the closed sentence and the pending words wait together on the
// floater with Insert, Copy and Dismiss, the failure told in the page's language, and a failure
// while the user speaks is told while the shortcut is still held. The diagnostic is nowhere on the
// floater, and never reaches the model. Insert puts the words in, with no Enter after them.
struct FailureAfterASentence {
    const char* name;
    ProxyStandInOptions::FailsAfterASentence::Failure failure;
    std::chrono::milliseconds final_after;
    bool polish;
    bool toggled;
    const char* locale;
    const char* lead;     // the floater's lead in the page's language
    const char* picture;  // kept under this name (no .png) once the turn ended; or none
    friend void PrintTo(const FailureAfterASentence& c, std::ostream* out) { *out << c.name; }
};
class FailedAfterASentence : public DictationEndToEnd, public ::testing::WithParamInterface<FailureAfterASentence> {};

TEST_P(FailedAfterASentence, EveryWordTheFloaterShowedWaitsThereAndNothingIsTyped) {
    const FailureAfterASentence& c = GetParam();
    using Failure = ProxyStandInOptions::FailsAfterASentence::Failure;
    const bool while_speaking = c.failure != Failure::late_final;
    const std::string words = "This is a. dictation test";
    namespace chat = quor::llm::testing;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest&, chat::ServerReply& reply) {
        chat::stream_lines(reply, "text/event-stream", chat::openai_sse_answer({"Polished ✓"}));
    });
    constexpr std::size_t kBytesPerSecond = 16000 * 2;
    VolcengineProxyStandIn proxy(
        {.bearer_token = std::string(kToken),
         .fails_after_sentence = ProxyStandInOptions::FailsAfterASentence{
             "This is a.", "dictation test", kBytesPerSecond * 3 / 2, c.failure, kBytesPerSecond * 3, c.final_after}});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    start_with_the_shortcut(c.locale, c.polish, c.toggled, front.port());
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneFailedAfterSentence", out));
    static const std::string told = "EVENT >>> voice.error", kept = "words heard so far staged as the pending result";
    const auto shoot = [&](const std::string& name) {
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
            EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) / (name + ".png")));
        }
    };
    const auto floater_waits_with_the_words = [&] {
        const std::string shown = floater_words();
        return shown.find(words) != std::string::npos && shown.find(c.lead) != std::string::npos;
    };

    begin_turn(c.toggled);
    if (HasFatalFailure()) return;
    desk_.microphone().play(std::string(5 * 48000 * 2 * 2, '\0'));
    ASSERT_TRUE(eventually([&] { return proxy.sentences_closed() == 1; }, 60s)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return floater_words().find(words) != std::string::npos; }, 30s))
        << floater_words() << "\n"
        << desk_.log();
    if (while_speaking) {
        // Told at once, the shortcut still held (or the toggled turn not yet ended by the user).
        ASSERT_TRUE(desk_.logged(told, 1, 60s)) << desk_.log();
        EXPECT_TRUE(eventually(floater_waits_with_the_words, 30s)) << floater_words() << "\n" << desk_.log();
        if (c.picture) {
            std::this_thread::sleep_for(1s);
            shoot(std::string(c.picture) + "-held");
        }
    }
    // A failed recording takes no more of the microphone: what it still had to play is not waited for.
    if (!while_speaking) {
        ASSERT_TRUE(desk_.played());
    }
    // The user ends the turn as ever: the press over the waiting words chooses nothing.
    ASSERT_TRUE(end_turn(c.toggled));
    ASSERT_TRUE(desk_.logged(told, 1, 60s)) << desk_.log();
    ASSERT_TRUE(desk_.logged(kept, 1, 60s)) << desk_.log();
    EXPECT_TRUE(eventually(floater_waits_with_the_words, 30s)) << floater_words() << "\n" << desk_.log();
    const std::string log = desk_.log();
    const std::string line = log.substr(log.find(told), log.find('\n', log.find(told)) - log.find(told));
    EXPECT_NE(line.find(while_speaking ? (c.failure == Failure::error_frame ? "msg=server is busy"
                                                                            : "connection lost before the final")
                                       : "no final result within"),
              std::string::npos)
        << line;
    // Long after a failure alone would have gone, the words still wait, and nothing was typed.
    std::this_thread::sleep_for(8s);
    const std::string shown = floater_words();
    EXPECT_NE(shown.find(words), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.lead), std::string::npos) << shown;
    EXPECT_EQ(shown.find("ASR error"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Listening"), std::string::npos) << shown;
    EXPECT_EQ(read_file_bytes(out), "") << "nothing is typed before the user chooses\n" << desk_.log();
    EXPECT_TRUE(model.requests().empty()) << "a failed recognition was sent to the model";
    if (c.picture) shoot(c.picture);

    // Where Insert stands: an English lead as long as the dropped connection's takes two lines
    // above the words, and the press that ended a toggled turn already failed was told "Nothing was
    // recorded" above them, a box whose height the choices keep for as long as the words wait.
    const bool lead_on_two_lines = std::string_view(c.locale) == "en-US" && std::string_view(c.lead).size() > 64;
    const bool told_over_the_words = c.toggled && while_speaking;
    ASSERT_TRUE(desk_.click_floater_insert((lead_on_two_lines ? 98 : 84) + (told_over_the_words ? 30 : 0)));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == words; }, 60s)) << read_file_bytes(out) << "\n"
                                                                                << desk_.log();
    std::this_thread::sleep_for(1s);  // an Enter sent after the paste would have landed by now
    EXPECT_EQ(read_file_bytes(out), words);
    EXPECT_TRUE(model.requests().empty());
    EXPECT_EQ(count_of(desk_.log(), told), 1u) << desk_.log();
    ASSERT_EQ(proxy.turns().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    WindowProgram, FailedAfterASentence,
    ::testing::Values(
        FailureAfterASentence{"LateFinalVoiceHeld", ProxyStandInOptions::FailsAfterASentence::Failure::late_final,
                              4000ms, false, false, "en-US",
                              "No text came back in time; the words heard so far are kept",
                              "floater-failed-after-a-sentence-late-final-en"},
        FailureAfterASentence{"LateFinalPolishToggledChinese",
                              ProxyStandInOptions::FailsAfterASentence::Failure::late_final, 8000ms, true, true,
                              "zh-CN", "未及时收到识别文字，已保留识别到的文字",
                              "floater-failed-after-a-sentence-late-final-zh"},
        FailureAfterASentence{
            "ErrorFrameVoiceHeldChinese", ProxyStandInOptions::FailsAfterASentence::Failure::error_frame, 0ms, false,
            false, "zh-CN", "语音识别提前结束，已保留识别到的文字", "floater-failed-after-a-sentence-error-frame-zh"},
        FailureAfterASentence{"ErrorFramePolishHeld", ProxyStandInOptions::FailsAfterASentence::Failure::error_frame,
                              0ms, true, false, "en-US", "Recognition ended early; the words heard so far are kept",
                              "floater-failed-after-a-sentence-error-frame-en"},
        FailureAfterASentence{
            "ResetVoiceToggled", ProxyStandInOptions::FailsAfterASentence::Failure::reset, 0ms, false, true, "en-US",
            "The connection to the speech service was lost; the words heard so far are kept", nullptr},
        FailureAfterASentence{"ResetPolishHeldChinese", ProxyStandInOptions::FailsAfterASentence::Failure::reset, 0ms,
                              true, false, "zh-CN", "与语音识别服务的连接已断开，已保留识别到的文字", nullptr},
        FailureAfterASentence{
            "Close1011VoiceHeld", ProxyStandInOptions::FailsAfterASentence::Failure::close_internal_error, 0ms, false,
            false, "en-US", "The connection to the speech service was lost; the words heard so far are kept", nullptr},
        FailureAfterASentence{"Close1011PolishToggledChinese",
                              ProxyStandInOptions::FailsAfterASentence::Failure::close_internal_error, 0ms, true, true,
                              "zh-CN", "与语音识别服务的连接已断开，已保留识别到的文字", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The speech service ends the recognition by itself 2 s into a 5 s turn (a session cap, its own
// end of speech): the user ends the dictation, not the service. The rest of the turn is recorded
// on a new recognition session, the floater going on with what it hears after "This is a.", and
// the turn's text is both sessions' words, typed with Enter for the voice shortcut, polished for
// the polish shortcut. Pictures of the floater showing the second session's words while the turn
// goes on are kept in both languages.
struct ServiceEndedEarly {
    const char* name;
    bool polish;
    bool toggled;
    const char* locale;
    const char* picture;
    friend void PrintTo(const ServiceEndedEarly& c, std::ostream* out) { *out << c.name; }
};
class RecognitionEndedByTheService : public DictationEndToEnd,
                                     public ::testing::WithParamInterface<ServiceEndedEarly> {};

TEST_P(RecognitionEndedByTheService, TheTurnGoesOnOnANewSessionAndKeepsAllItsWords) {
    const ServiceEndedEarly& c = GetParam();
    const std::string whole = "This is a. dictation test.";
    namespace chat = quor::llm::testing;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        const bool both =
            request.body.find("This is a.") != std::string::npos && request.body.find("dictation") != std::string::npos;
        chat::stream_lines(reply, "text/event-stream",
                           chat::openai_sse_answer({both ? "Both sentences ✓" : "(a part of the turn)"}));
    });
    constexpr std::size_t kBytesPerSecond = 16000 * 2;
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken),
                                  .scripted_text = "dictation test.",
                                  .scripted_text_by_turn = {"This is a."},
                                  .partials_by_turn = {{"this is a"}, {"dictation", "dictation test"}},
                                  .first_final_after_bytes = kBytesPerSecond * 2});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    start_with_the_shortcut(c.locale, c.polish, c.toggled, front.port());
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneServiceEndedTerm", out));

    begin_turn(c.toggled);
    if (HasFatalFailure()) return;
    const auto began = std::chrono::steady_clock::now();
    constexpr double kSpoken = 5.0;
    desk_.microphone().play(std::string(static_cast<std::size_t>(kSpoken * 48000) * 2 * 2, '\0'));
    // The service ends its recognition; the turn goes on, and the floater shows what the new
    // session hears after the first one's words.
    ASSERT_TRUE(eventually([&] { return proxy.turns().size() == 1; }, 60s)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return floater_words().find("This is a. dictation") != std::string::npos; }, 30s))
        << floater_words() << "\n"
        << desk_.log();
    EXPECT_EQ(read_file_bytes(out), "") << "the service's end ended the turn\n" << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "EVENT >>> voice.error"), 0u) << desk_.log();
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots && c.picture) {
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(desk_.picture_of_floater(fs::path(shots) / (std::string(c.picture) + ".png")));
    }
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(end_turn(c.toggled));
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (c.polish) {
        ASSERT_TRUE(desk_.logged("Shortcut polish result awaiting confirmation", 1, 120s)) << desk_.log();
        ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    }
    expect_landed_once(out, c.polish ? std::string("Both sentences ✓") : whole + "\r");
    // Two recognition sessions, which together heard the whole turn.
    ASSERT_EQ(proxy.turns().size(), 2u) << desk_.log();
    const auto turns = proxy.turns();
    const double received = static_cast<double>(turns[0].audio_bytes + turns[1].audio_bytes) / kBytesPerSecond;
    EXPECT_GE(received, kSpoken - 0.5) << "held " << held << " s, received " << received << " s";
    EXPECT_LE(received, held + 1.0) << "held " << held << " s, received " << received << " s";
    if (c.polish) {
        EXPECT_EQ(model.requests().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowProgram, RecognitionEndedByTheService,
                         ::testing::Values(ServiceEndedEarly{"VoiceHeld", false, false, "en-US",
                                                             "floater-recognition-ended-by-service-en"},
                                           ServiceEndedEarly{"PolishToggledChinese", true, true, "zh-CN",
                                                             "floater-recognition-ended-by-service-zh"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The speech service shows "this is a dictation test" for the whole hold and answers the last
// packet with a final frame that carries no result (none in its payload, or no payload): the words
// the user saw are the turn's text, typed with their Enter, never "nothing was recognised".
class FinalWithoutAResult : public DictationEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(FinalWithoutAResult, TypesTheWordsTheFloaterShowed) {
    const std::string words = "this is a dictation test";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken),
                                  .scripted_text = "never sent",
                                  .partials_by_turn = {{"this is a", "this is a dictation", words}},
                                  .final_payload = std::string(GetParam())});
    if (auto failure =
            desk_.start_program(ORVANE_EXE, {}, proxy.port(),
                                {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "companion"}}))
        FAIL() << *failure << "\n" << desk_.log();
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneFinalWithoutResult", out));
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(2 * 48000 * 2 * 2, '\0'));
    EXPECT_TRUE(eventually([&] { return floater_words().find(words) != std::string::npos; }, 30s))
        << floater_words() << "\n"
        << desk_.log();
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == words + "\r"; }, 60s)) << read_file_bytes(out) << "\n"
                                                                                       << desk_.log();
    std::this_thread::sleep_for(1s);  // anything typed after it would have landed by now
    EXPECT_EQ(read_file_bytes(out), words + "\r");
    EXPECT_EQ(count_of(desk_.log(), "floater kept to tell that nothing was recognised"), 0u) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "EVENT >>> voice.error"), 0u) << desk_.log();
    ASSERT_EQ(proxy.turns().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WindowProgram, FinalWithoutAResult,
                         ::testing::Values(R"({"audio_info":{"duration":2000}})", ""),
                         [](const auto& info) { return std::string(info.param[0] == '{' ? "NoResult" : "NoPayload"); });

// The user's vocabulary rides along with the next dictation: a list kept in the settings file
// from before is taken into the database at start, and the turn's recognition request names its
// terms, white space collapsed, disabled ones left out; a list saved afterwards is what the next
// turn asks for.
TEST_F(DictationEndToEnd, StoredVocabularyReachesTheRecognitionRequest) {
    const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
    fs::create_directories(settings.parent_path());
    {
        std::ofstream out(settings);
        out << R"({"voice_dictionary": {"entries": [{"phrase": "Kubernetes"}, {"phrase": "  Orvane   Cloud "},)"
            << R"( {"phrase": "Switched Off", "enabled": false}]}})";
    }
    const std::string scripted = "vocabulary turn";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = scripted});
    start_program(proxy.port());
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneVocabularyTerm", out);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out).empty(); }, 60s)) << desk_.log();
    ASSERT_FALSE(proxy.turns().empty());
    const std::string request = proxy.turns().back().client_request;
    EXPECT_NE(request.find("Kubernetes"), std::string::npos) << request;
    EXPECT_NE(request.find("Orvane Cloud"), std::string::npos) << request;
    EXPECT_EQ(request.find("Orvane   Cloud"), std::string::npos) << request;
    EXPECT_EQ(request.find("Switched Off"), std::string::npos) << request;
    EXPECT_TRUE(desk_.logged("[VoicePersonalization] Imported legacy vocabulary rows=3")) << desk_.log();

    // The list saved as the page saves it, over the local API: the next turn asks for the new term
    // and no longer for the one the save left out (kept, switched off).
    std::smatch bound;
    const std::regex listening(R"(loopback API listening base_url=(http://127\.0\.0\.1:[0-9]+))");
    std::string log = desk_.log();
    ASSERT_TRUE(std::regex_search(log, bound, listening)) << log;
    const std::string saved = desk_.run(
        "curl",
        {"-s", "-X", "POST", "-H", "content-type: application/json", bound[1].str() + "/rpc/voiceDictionary/setConfig",
         "-d", R"({"json":{"entries":[{"phrase":"Kubernetes"},{"phrase":" Quokka   Studio "}]},"meta":[]})"});
    EXPECT_NE(saved.find(R"("phrase":"Quokka Studio","enabled":true)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("phrase":"Orvane Cloud","enabled":false)"), std::string::npos) << saved;
    const std::size_t turns = proxy.turns().size();
    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(eventually([&] { return proxy.turns().size() > turns; }, 60s)) << desk_.log();
    const std::string next = proxy.turns().back().client_request;
    EXPECT_NE(next.find("Quokka Studio"), std::string::npos) << next;
    EXPECT_NE(next.find("Kubernetes"), std::string::npos) << next;
    EXPECT_EQ(next.find("Orvane Cloud"), std::string::npos) << next;
}

// The user's clipboard, given back by the program after a dictation, is handed to the desktop's
// clipboard manager as soon as it is given back, so the program keeps no copy and the clipboard is
// still there after the program ends.
TEST_F(DictationEndToEnd, TheClipboardGivenBackOutlivesTheProgramWhereAClipboardManagerRuns) {
    auto manager = testing_x::ClipboardManagerStandIn::start(desk_.display());
    ASSERT_TRUE(manager) << "the clipboard manager stand-in did not start";
    const std::string scripted = "dictated words";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = scripted});
    start_program(proxy.port());
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneClipboardTerm", out);
    if (HasFatalFailure()) return;
    const std::string kept = "copied before dictating ✓";
    ASSERT_TRUE(desk_.set_clipboard(kept));

    ASSERT_TRUE(desk_.speak_held(2s)) << desk_.log();
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out).empty(); }, 60s)) << desk_.log();
    EXPECT_EQ(read_file_bytes(out), scripted + "\n");
    // The program offers the earlier clipboard again from its own window.
    ASSERT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 60s)) << desk_.clipboard();
    ASSERT_TRUE(eventually([&] { return manager->saves() == 1; }, 60s)) << desk_.log();
    EXPECT_EQ(manager->kept_text(), kept);

    const int pid = desk_.program_pid();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Ended: gone, or a zombie waiting for the desk to collect it.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
            const auto close = stat.rfind(')');
            return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
        },
        60s))
        << "the program did not end";
    // Nothing of ours is left to hand over at the end: the manager was asked once.
    EXPECT_EQ(manager->saves(), 1) << desk_.log();
    EXPECT_EQ(manager->kept_text(), kept);
    EXPECT_EQ(desk_.clipboard(), kept);
}

// Two terminals of one program: the turn begins with A in front and B is brought forward before
// the release. The text lands in A alone, brought back by its window, and counts as delivered
// once. When A is gone by the release, no key reaches B: the text is kept on the clipboard, and
// the next turn, begun in B, lands in B once.
TEST_F(DictationEndToEnd, TextGoesToTheWindowTheTurnBeganInOrIsKeptForCopy) {
    const std::string scripted = "two terminals ✓";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = scripted});
    start_program(proxy.port());
    if (HasFatalFailure()) return;
    const fs::path out_a = dir_.path() / "a.txt", out_b = dir_.path() / "b.txt";
    terminal_in_front("OrvaneTermB", out_b);
    if (HasFatalFailure()) return;
    terminal_in_front("OrvaneTermA", out_a);
    if (HasFatalFailure()) return;

    static const std::string taken = "[VoiceDelivery] paste taken", kept = "staging failed delivery result";
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.bring_to_front("OrvaneTermB"));
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out_a).empty(); }, 60s)) << desk_.log();
    ASSERT_TRUE(desk_.logged(taken, 1));
    EXPECT_EQ(read_file_bytes(out_a), scripted + "\n");
    EXPECT_EQ(read_file_bytes(out_b), "");
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] locked window raised"), 1u) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), kept), 0u) << desk_.log();

    // A closes during the turn; B is in front at the release.
    ASSERT_TRUE(desk_.bring_to_front("OrvaneTermA"));
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    const std::string window_a = desk_.run("xdotool", {"search", "--name", "^OrvaneTermA$"});
    ASSERT_FALSE(window_a.empty());
    ASSERT_TRUE(desk_.xdotool({"windowkill", window_a.substr(0, window_a.find('\n'))}));
    ASSERT_TRUE(desk_.bring_to_front("OrvaneTermB"));
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged(kept, 1)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return desk_.clipboard() == scripted; }, 60s)) << desk_.clipboard();
    EXPECT_EQ(read_file_bytes(out_b), "");
    EXPECT_EQ(count_of(desk_.log(), taken), 1u) << desk_.log();

    // A turn begun in B lands in B, once: the kept text is never pasted again.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out_b).empty(); }, 60s)) << desk_.log();
    ASSERT_TRUE(desk_.logged(taken, 2));
    EXPECT_EQ(read_file_bytes(out_b), scripted + "\n");
    EXPECT_EQ(count_of(desk_.log(), kept), 1u) << desk_.log();
}

// A shell in a terminal the program does not know by its class (qterminal, LXQt's; an xterm given a
// class of its own) is pasted into on the terminal's own keys: bash runs the dictated command
// whole, with one Enter, and the user's next command after it too (a Control+V would have left a
// literal ^V before it). The user's clipboard comes back.
struct UnlistedTerminal {
    const char* name;
    std::function<bool(DictationDesk&, const fs::path& home)> start;
    bool known_by_pseudo_terminal;  // else by its class
};
class ShellInATerminal : public DictationEndToEnd, public ::testing::WithParamInterface<UnlistedTerminal> {};

TEST_P(ShellInATerminal, RunsTheDictatedCommandWholeAndTheNextOneToo) {
    const fs::path out = dir_.path() / "shell.out";
    const std::string command = "printf '%s\\n' dictated-whole >> " + out.string();
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = command});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    const fs::path home = dir_.path() / "terminal-home";
    fs::create_directories(home);
    ASSERT_TRUE(GetParam().start(desk_, home));
    ASSERT_TRUE(desk_.bring_to_front("OrvaneShellTerm")) << "the terminal never came to the front";
    std::this_thread::sleep_for(1s);  // bash at its prompt
    const std::string kept = "kept while the shell ran ✓";
    ASSERT_TRUE(desk_.set_clipboard(kept));

    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(eventually([&] { return !read_file_bytes(out).empty(); }, 60s)) << desk_.log();
    EXPECT_EQ(read_file_bytes(out), "dictated-whole\n");
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] paste taken"), 1u) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] focused input confirmation sent"), 1u) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] window holds a pseudo-terminal"),
              GetParam().known_by_pseudo_terminal ? 1u : 0u)
        << desk_.log();
    EXPECT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 60s)) << desk_.clipboard();
    // The user goes on typing in the same shell.
    ASSERT_TRUE(desk_.xdotool({"type", "--delay", "20", "echo next-one >> " + out.string() + "\n"}));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "dictated-whole\nnext-one\n"; }, 30s))
        << read_file_bytes(out);
}

INSTANTIATE_TEST_SUITE_P(
    WindowProgram, ShellInATerminal,
    ::testing::Values(UnlistedTerminal{"qterminal",
                                       [](DictationDesk& desk, const fs::path& home) {
                                           // Its settings in a home of its own; bash names the window.
                                           return desk.start_child(
                                               "env", {"HOME=" + home.string(),
                                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                                       "PROMPT_COMMAND=printf '\\033]0;OrvaneShellTerm\\007'",
                                                       "qterminal", "-e", "bash --norc --noprofile"});
                                       },
                                       false},
                      UnlistedTerminal{"xterm_of_another_class",
                                       [](DictationDesk& desk, const fs::path&) {
                                           return desk.start_child(
                                               "xterm", {"-class", "OrvaneUnlistedTerm", "-T", "OrvaneShellTerm", "-e",
                                                         "bash", "--norc", "--noprofile"});
                                       },
                                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// A browser page that never stops drawing (a spinner turns on it): with its text field focused,
// the words land there once, whole, with one Enter after them, and the user's clipboard comes
// back; with a "Delete" button focused, or no field at all, Chromium fetches the text on the paste
// key and shows nothing of it, while the page goes on drawing by itself: the program says the
// words may not have been typed and that they are on the clipboard, where they are, and no Enter
// follows (the button is never pressed). So too when the page then draws somewhere new right
// after the paste keys, as pages do on a paste: an info bar shows on its paste event and a
// counter gains digits on the keys. In the page's language.
class BrowserPage : public DictationEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrowserPage, TakesTheWordsInItsFieldOrTellsThatTheyMayNotHaveBeenTyped) {
    const std::string locale = GetParam();
    speak_in(locale);
    const std::string scripted = "browser words";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = scripted});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready", 1, 60s)) << desk_.log();

    // The page's title tells the field's text (its line ends written as "\n"), how often the
    // button was pressed, and whether the button has the focus.
    const fs::path page = dir_.path() / "page.html";
    std::ofstream(page) << R"(<!doctype html><html><head><title>OrvanePage</title><style>
@keyframes turn { to { transform: rotate(360deg) } }
#spinner { width: 30px; height: 30px; border: 4px solid #333; border-top-color: transparent;
           border-radius: 50%; animation: turn 1s linear infinite }
#bar { position: fixed; left: 0; right: 0; bottom: 0; padding: 8px; background: #fc3; display: none }
</style><script>
let pressed = 0, reacting = false, jumps = 0, tick = 0;
function show() {
  document.title = 'typed:' + document.getElementById('field').value.replace(/\n/g, '\\n') +
    (pressed ? ' pressed:' + pressed : '') + (document.activeElement.id === 'delete' ? ' on:delete' : '') +
    (reacting ? ' reacting' : '');
}
// A counter whose last digit alone moves, until the paste keys make it gain digits.
setInterval(() => {
  tick = (tick + 1) % 10;
  document.getElementById('count').textContent = String(jumps * 1000 + tick);
}, 150);
function tell() {
  const bar = document.getElementById('bar');
  bar.style.display = 'block';
  setTimeout(() => { bar.style.display = 'none'; }, 4000);
}
document.addEventListener('keydown', (e) => {
  if (e.key === 'r' && document.activeElement === document.body) { reacting = true; show(); }
  if (reacting && e.ctrlKey && e.key.toLowerCase() === 'v') jumps++;
});
document.addEventListener('paste', () => { if (reacting) tell(); });
</script></head><body style='margin:40px;font:16px sans-serif'><div id='spinner'></div>
<div id='count'>0</div>
<textarea id='field' autofocus oninput='show()'></textarea>
<button id='delete' onclick='pressed++; show()' onfocus='show()' onblur='show()'>Delete</button>
<div id='bar'>Nothing here takes a paste</div>
</body></html>)";
    ASSERT_TRUE(desk_.start_child(
        "chromium",
        {"--no-sandbox", "--test-type", "--password-store=basic",
         "--user-data-dir=" + (dir_.path() / "chromium").string(), "--no-first-run", "--no-default-browser-check",
         "--disable-gpu", "--window-position=0,0", "--window-size=600,400", "file://" + page.string()}));
    ASSERT_TRUE(desk_.bring_to_front("OrvanePage - Chromium")) << "the page never came to the front";
    const std::string found = desk_.run("xdotool", {"search", "--name", "^OrvanePage - Chromium$"});
    const std::string browser = found.substr(0, found.find('\n'));
    ASSERT_FALSE(browser.empty());
    const auto title = [&] { return desk_.run("xdotool", {"getwindowname", browser}); };
    const std::string kept = "the user's clipboard ✓";
    ASSERT_TRUE(desk_.set_clipboard(kept));
    static const std::string enter = "[VoiceDelivery] focused input confirmation sent";
    static const std::string not_typed = "[VoiceDelivery] paste fetched but not typed";
    static const std::string staged = "staging failed delivery result";

    const auto dictate = [&] { ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log(); };
    // The field has the focus.
    dictate();
    if (HasFatalFailure()) return;
    const std::string typed = "typed:" + scripted + "\\n";
    EXPECT_TRUE(eventually([&] { return title() == typed + " - Chromium\n"; }, 60s)) << title() << desk_.log();
    EXPECT_TRUE(desk_.logged(enter, 1, 30s)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 60s)) << desk_.clipboard();
    EXPECT_EQ(count_of(desk_.log(), not_typed), 0u) << desk_.log();
    ASSERT_TRUE(eventually([&] { return desk_.floater_geometry().width == 44; }, 60s)) << desk_.log();

    // Each turn into a page that takes nothing: the words wait on the floater and the clipboard,
    // no Enter follows, and the page is as it was.
    const auto nothing_typed = [&](std::size_t turn, const std::string& page_title, const std::string& picture_name) {
        ASSERT_TRUE(desk_.logged(not_typed, turn, 60s)) << desk_.log();
        ASSERT_TRUE(desk_.logged(staged, turn, 60s)) << desk_.log();
        EXPECT_TRUE(eventually([&] { return desk_.clipboard() == scripted; }, 60s)) << desk_.clipboard();
        std::this_thread::sleep_for(1500ms);  // the floater's page has drawn it
        EXPECT_EQ(count_of(desk_.log(), enter), 1u) << "an Enter followed words that went nowhere\n" << desk_.log();
        EXPECT_EQ(title(), page_title + " - Chromium\n");
        EXPECT_EQ(desk_.floater_geometry().width, 404) << "the floater closed as after a success";
        const fs::path picture = dir_.path() / (picture_name + ".png");
        ASSERT_TRUE(desk_.picture_of_floater(picture));
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            fs::copy_file(picture, fs::path(shots) / (picture_name + "-" + locale.substr(0, 2) + ".png"),
                          fs::copy_options::overwrite_existing);
    };

    // The button has the focus (its ring drawn before the turn).
    ASSERT_TRUE(desk_.xdotool({"windowactivate", "--sync", browser}));
    ASSERT_TRUE(desk_.xdotool({"key", "Tab"}));
    ASSERT_TRUE(eventually([&] { return title() == typed + " on:delete - Chromium\n"; }, 30s)) << title();
    ASSERT_TRUE(desk_.set_clipboard(kept));
    dictate();
    if (HasFatalFailure()) return;
    nothing_typed(1, typed + " on:delete", "floater-paste-button-focused");
    if (HasFatalFailure()) return;

    // The focus leaves the button for the page itself.
    ASSERT_TRUE(desk_.xdotool({"windowactivate", "--sync", browser}));
    ASSERT_TRUE(desk_.xdotool({"mousemove", "--window", browser, "400", "330", "click", "1"}));
    ASSERT_TRUE(eventually([&] { return title() == typed + " - Chromium\n"; }, 30s)) << title();
    std::this_thread::sleep_for(1s);
    dictate();
    if (HasFatalFailure()) return;
    nothing_typed(2, typed, "floater-paste-may-not-be-typed");
    if (HasFatalFailure()) return;

    // From now on the page draws somewhere new right after the paste keys, with no field focused.
    ASSERT_TRUE(desk_.xdotool({"windowactivate", "--sync", browser}));
    ASSERT_TRUE(desk_.xdotool({"key", "r"}));
    ASSERT_TRUE(eventually([&] { return title() == typed + " reacting - Chromium\n"; }, 30s)) << title();
    ASSERT_TRUE(desk_.set_clipboard(kept));
    dictate();
    if (HasFatalFailure()) return;
    nothing_typed(3, typed + " reacting", "floater-paste-page-draws-after-keys");
    if (HasFatalFailure()) return;

    // And so with the button focused.
    ASSERT_TRUE(desk_.xdotool({"windowactivate", "--sync", browser}));
    ASSERT_TRUE(eventually(
        [&] {
            if (title() == typed + " on:delete reacting - Chromium\n") return true;
            (void)desk_.xdotool({"key", "Tab"});
            return false;
        },
        30s, 500ms))
        << title();
    ASSERT_TRUE(desk_.set_clipboard(kept));
    dictate();
    if (HasFatalFailure()) return;
    nothing_typed(4, typed + " on:delete reacting", "floater-paste-button-page-draws-after-keys");
}

INSTANTIATE_TEST_SUITE_P(Pages, BrowserPage, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// A GTK text view busy for 2.5 s with what it was given (a slow handler of its change: it neither
// draws nor answers the window manager's ping meanwhile) is waited for: the words land once, its
// Enter after them, nothing is told as failed, and the user's clipboard comes back. In the page's
// language; the floater is pictured while the window is busy.
class BusyEditor : public DictationEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(BusyEditor, TakesTheWordsItWasBusyWithAndTheirEnter) {
    const std::string locale = GetParam();
    speak_in(locale);
    const std::string scripted = "busy words";
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = scripted});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk_.logged("[StartupService] id=floater status=Ready", 1, 60s)) << desk_.log();

    const fs::path editor = dir_.path() / "busy_editor.py", out = dir_.path() / "editor.txt";
    std::ofstream(editor) << R"(import sys, time, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
out = sys.argv[1]
window = Gtk.Window(title='OrvaneBusyEditor')
window.set_default_size(400, 200)
view = Gtk.TextView()
window.add(view)
first = [True]
def changed(buffer):
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(out, 'w') as f:
        f.write(text)
    if first[0] and text:
        first[0] = False
        time.sleep(2.5)
view.get_buffer().connect('changed', changed)
window.connect('destroy', Gtk.main_quit)
window.show_all()
view.grab_focus()
Gtk.main()
)";
    ASSERT_TRUE(desk_.start_child("/usr/bin/python3", {editor.string(), out.string()}));
    ASSERT_TRUE(desk_.bring_to_front("OrvaneBusyEditor")) << "the editor never came to the front";
    const std::string kept = "the user's clipboard ✓";
    ASSERT_TRUE(desk_.set_clipboard(kept));

    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(desk_.logged("[VoiceDelivery] paste fetched by a busy window; waiting for it", 1, 60s)) << desk_.log();
    const fs::path picture = dir_.path() / "busy.png";
    ASSERT_TRUE(desk_.picture_of_floater(picture));
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
        fs::copy_file(picture, fs::path(shots) / ("floater-paste-busy-window-" + locale.substr(0, 2) + ".png"),
                      fs::copy_options::overwrite_existing);
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == scripted + "\n"; }, 60s))
        << read_file_bytes(out) << desk_.log();
    EXPECT_TRUE(desk_.logged("[VoiceDelivery] paste taken", 1, 30s)) << desk_.log();
    EXPECT_TRUE(eventually([&] { return desk_.clipboard() == kept; }, 60s)) << desk_.clipboard();
    std::this_thread::sleep_for(1s);  // anything typed after it would have landed by now
    EXPECT_EQ(read_file_bytes(out), scripted + "\n");
    EXPECT_EQ(count_of(desk_.log(), "staging failed delivery result"), 0u) << desk_.log();
    EXPECT_EQ(count_of(desk_.log(), "[VoiceDelivery] focused input confirmation sent"), 1u) << desk_.log();
}

INSTANTIATE_TEST_SUITE_P(Pages, BusyEditor, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

// The pet dragged under the window manager (openbox moves the window and holds the pointer, so the
// page never sees the button let go): dropped near the left edge in the middle of the screen, it
// snaps flush to that edge, the stored configuration says so to "pet.getConfig", and the next
// dictation opens the floater there and puts the pet back there, not in the old corner.
TEST_F(DictationEndToEnd, ADraggedPetSnapsToTheNearestEdgeAndTheNextDictationKeepsItThere) {
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = "pet stays put"});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvanePetTerm", out);
    if (HasFatalFailure()) return;
    auto shot = [&](const std::string& name) {
        if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
            (void)desk_.run("import", {"-window", "root", (fs::path(shots) / name).string()});
    };

    // The pet rests collapsed in the bottom-right corner of the 1024 x 768 screen.
    testing_x::WindowGeometry pet;
    ASSERT_TRUE(eventually(
        [&] {
            pet = desk_.floater_geometry();
            return pet.width == 44 && pet.height == 44 && pet.x == 1024 - 44 && pet.y == 768 - 44;
        },
        60s))
        << pet.x << "," << pet.y << " " << pet.width << "x" << pet.height;

    // Pressed in its middle and dragged, in steps as a hand moves, 968 px left and 400 px up: its
    // corner lands 12 px from the left edge, half-way down.
    const int from_x = pet.x + 22, from_y = pet.y + 22;
    ASSERT_TRUE(desk_.xdotool({"mousemove", std::to_string(from_x), std::to_string(from_y)}));
    ASSERT_TRUE(desk_.xdotool({"mousedown", "1"}));
    std::this_thread::sleep_for(1s);  // the page asks the window manager to move the window
    for (int step = 1; step <= 8; ++step) {
        ASSERT_TRUE(desk_.xdotool(
            {"mousemove", std::to_string(from_x - 968 * step / 8), std::to_string(from_y - 400 * step / 8)}));
        std::this_thread::sleep_for(100ms);
    }
    // (openbox may hold it at a screen edge or another window's for a moment: anywhere within the
    // snap distance of the left edge will do.)
    EXPECT_TRUE(eventually([&] { return desk_.floater_geometry().x <= 24; }, 10s))
        << "the window manager never moved the pet: " << desk_.floater_geometry().x;
    ASSERT_TRUE(desk_.xdotool({"mouseup", "1"}));

    // Let go: flush with the left edge at the height it was dropped.
    const int dropped_y = 768 - 44 - 400;
    ASSERT_TRUE(desk_.logged("[OrvanePet] dragged pet snapped")) << desk_.log();
    EXPECT_TRUE(eventually(
        [&] {
            pet = desk_.floater_geometry();
            return pet.x == 0 && pet.y == dropped_y && pet.width == 44;
        },
        30s))
        << pet.x << "," << pet.y << " " << pet.width << "x" << pet.height;
    shot("g-pet-snapped-left.png");

    const auto port = desk_local_api_port(desk_.log());
    ASSERT_TRUE(port) << desk_.log();
    local_api::testing::LoopbackClient client(*port);
    auto stored = [&] {
        const auto answer = client.call("POST", "/rpc/pet/getConfig", R"({"json":null,"meta":[]})");
        const auto body = nlohmann::json::parse(answer.body, nullptr, false);
        return body.is_object() && body.contains("json") ? body["json"] : nlohmann::json();
    };
    auto expect_stored_on_the_left = [&](const char* when) {
        const nlohmann::json config = stored();
        EXPECT_EQ(config.value("displayMode", ""), "manual_position") << when << ": " << config.dump();
        EXPECT_EQ(config.value("anchorEdge", ""), "left") << when << ": " << config.dump();
        EXPECT_EQ(config.value("position", ""), "top_left") << when << ": " << config.dump();
        EXPECT_EQ(config.value("manualPosition", nlohmann::json()), (nlohmann::json{{"x", 0}, {"y", dropped_y}}))
            << when << ": " << config.dump();
    };
    expect_stored_on_the_left("after the drag");

    // The next dictation opens the floater from the left edge and leaves the pet where it was.
    ASSERT_TRUE(desk_.bring_to_front("OrvanePetTerm"));
    const std::size_t hides = count_of(desk_.log(), std::string(kFloaterHidden));
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    testing_x::WindowGeometry floater;
    EXPECT_TRUE(eventually(
        [&] {
            floater = desk_.floater_geometry();
            return floater.width > 44;
        },
        30s))
        << "the floater never opened";
    EXPECT_EQ(floater.x, 0) << floater.x << "," << floater.y << " " << floater.width << "x" << floater.height;
    shot("g-pet-floater-opened-on-the-left.png");
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(eventually([&] { return read_file_bytes(out) == "pet stays put\n"; }, 60s))
        << read_file_bytes(out) << "\n"
        << desk_.log();
    ASSERT_TRUE(desk_.logged(std::string(kFloaterHidden), hides + 1)) << desk_.log();
    EXPECT_TRUE(eventually(
        [&] {
            pet = desk_.floater_geometry();
            return pet.x == 0 && pet.y == dropped_y && pet.width == 44 && pet.height == 44;
        },
        30s))
        << pet.x << "," << pet.y << " " << pet.width << "x" << pet.height;
    shot("g-pet-kept-after-dictation.png");
    expect_stored_on_the_left("after the dictation");
}

// Every place and size the window manager gave the top-level windows while `during` ran, as xev
// saw them on the root: "x,y WxH", in order.
std::vector<std::string> configured_while(DictationDesk& desk, const fs::path& file,
                                          const std::function<void()>& during) {
    EXPECT_TRUE(desk.start_child("sh", {"-c", "exec xev -root -event substructure > \"$0\"", file.string()}));
    std::this_thread::sleep_for(1s);  // xev selects its events
    during();
    std::this_thread::sleep_for(1s);
    static const std::regex configured(
        R"(ConfigureNotify event[^\n]*\n[^(]*\((-?\d+),(-?\d+)\), width (\d+), height (\d+))");
    const std::string text = read_file_bytes(file);
    std::vector<std::string> seen;
    for (std::sregex_iterator it(text.begin(), text.end(), configured), end; it != end; ++it)
        seen.push_back((*it)[1].str() + "," + (*it)[2].str() + " " + (*it)[3].str() + "x" + (*it)[4].str());
    return seen;
}

// A hold opens the floater from the pet where it rests: the window manager moves and resizes the
// window in one step, so the pet is never seen at its own size where the floater's corner goes.
TEST_F(DictationEndToEnd, AHoldOpensTheFloaterWithoutThePetStandingElsewhereFirst) {
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = "pet stays put"});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneJumpTerm", out);
    if (HasFatalFailure()) return;
    testing_x::WindowGeometry pet;
    ASSERT_TRUE(eventually(
        [&] {
            pet = desk_.floater_geometry();
            return pet.width == 44 && pet.height == 44 && pet.x == 1024 - 44 && pet.y == 768 - 44;
        },
        60s))
        << pet.x << "," << pet.y << " " << pet.width << "x" << pet.height;
    const auto seen = configured_while(desk_, dir_.path() / "xev.txt", [&] {
        ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
        EXPECT_TRUE(eventually([&] { return desk_.floater_geometry().width > 44; }, 30s)) << "the floater never opened";
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(desk_.release());
        ASSERT_TRUE(eventually([&] { return read_file_bytes(out) == "pet stays put\n"; }, 60s)) << desk_.log();
        EXPECT_TRUE(eventually([&] { return desk_.floater_geometry().width == 44; }, 30s));
    });
    std::string all;
    for (const auto& g : seen) all += g + "; ";
    // Until the floater is drawn where it opens, the pet stays where it rests.
    const auto opened =
        std::find_if(seen.begin(), seen.end(), [](const std::string& g) { return !g.ends_with(" 44x44"); });
    EXPECT_NE(opened, seen.end()) << "no opening was seen: " << all;
    const std::string rest = std::to_string(1024 - 44) + "," + std::to_string(768 - 44) + " 44x44";
    for (auto g = seen.begin(); g != opened; ++g) EXPECT_EQ(*g, rest) << "the pet stood elsewhere: " << all;
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
        std::ofstream(fs::path(shots) / "pet-hold-window-positions.txt") << all << "\n";
}

// The speech service's last word is the turn's text, in the window program: a word it guessed for
// a breath and took back (later answers and its final empty) leaves the floater as soon as the
// service takes it back, types nothing and presses no Enter, and a sentence it
// closed and then read again at the end (another end time, its punctuation) lands once, revised.
TEST_F(DictationEndToEnd, TheWindowProgramTypesWhatTheSpeechServiceSaidLast) {
    const std::string revised = "This is a dictation test.";
    VolcengineProxyStandIn proxy(
        {.bearer_token = std::string(kToken),
         .scripted_text = revised,
         .scripted_text_by_turn = {""},
         // A guess held for a second (one answer every 200 ms of audio), then taken back.
         .partials_by_turn = {{"hmm", "hmm", "hmm", "hmm", "hmm", ""}, {"this is a"}},
         .results_after_audio_by_turn = {{}, {timed_result_json("this is a dictation test", 0, 2100, true)}}});
    if (auto failure =
            desk_.start_program(ORVANE_EXE, {}, proxy.port(),
                                {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "companion"}}))
        FAIL() << *failure << "\n" << desk_.log();
    // Every byte the terminal is given, an Enter as "\r".
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneLastWordTerm", out));

    // The guess taken back: the floater shows it while the service does, and loses it with the
    // shortcut still held; the turn recognised nothing.
    ASSERT_TRUE(desk_.hold_until_recording()) << desk_.log();
    desk_.microphone().play(std::string(48000 * 2 * 2, '\0'));
    EXPECT_TRUE(eventually([&] { return floater_words().find("hmm") != std::string::npos; }, 30s))
        << floater_words() << "\n"
        << desk_.log();
    EXPECT_TRUE(eventually([&] { return floater_words().find("hmm") == std::string::npos; }, 20s))
        << floater_words() << "\n"
        << desk_.log();
    EXPECT_TRUE(proxy.turns().empty()) << "the turn ended before its release";
    ASSERT_TRUE(desk_.played());
    ASSERT_TRUE(desk_.release());
    ASSERT_TRUE(desk_.logged("[VoiceSurface] floater kept to tell that nothing was recognised", 1, 60s)) << desk_.log();
    ASSERT_TRUE(desk_.logged("[Shortcut] Voice floater lifecycle dismissed", 1, 30s)) << desk_.log();
    EXPECT_EQ(read_file_bytes(out), "");

    // The sentence read again lands once, as the service last said it, with its Enter.
    EXPECT_EQ(dictate_two_seconds_into(out), revised + "\r") << desk_.log();
    ASSERT_EQ(proxy.turns().size(), 2u);
}

// The speech service's whole list is the turn's text, in the window program: a closed "Um." the
// later responses no longer list is not typed, a sentence that overlaps the end of the one before
// and sentences without times are all kept, each once.
TEST_F(DictationEndToEnd, TheWindowProgramTypesEverySentenceTheWholeListKeeps) {
    using Said = std::vector<StandInUtterance>;
    const Said first{{"Hello.", 0, 900, true}, {"Um.", 900, 1100, true}};
    const Said second{{"Hello.", 0, 900, true}, {"Send the report.", 1100, 2400, true}, {"Thanks.", 2300, 2500, true}};
    Said third = second;
    third.push_back({"first part", 0, 0, true});
    third.push_back({"second part", 0, 0, true});
    VolcengineProxyStandIn proxy(
        {.bearer_token = std::string(kToken),
         // The final says nothing more: the list before it is the text.
         .scripted_text = "",
         .results_after_audio_by_turn = {{utterances_result_json("Hello. Um.", first),
                                          utterances_result_json("", second), utterances_result_json("", third)}}});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    ASSERT_TRUE(desk_.start_raw_terminal("OrvaneWholeListTerm", out));
    EXPECT_EQ(dictate_two_seconds_into(out), "Hello. Send the report. Thanks. first part second part\r") << desk_.log();
}

// A turn that recognised nothing: the floater stays at the release and says so in the page's
// language for its few seconds, then closes into the pet.
class NothingRecognised : public DictationEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(NothingRecognised, TheFloaterSaysSoForItsFewSecondsAndThenCloses) {
    const std::string locale = GetParam();
    speak_in(locale);
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kToken), .scripted_text = ""});
    start_program(proxy.port(), {});
    if (HasFatalFailure()) return;
    const fs::path out = dir_.path() / "out.txt";
    terminal_in_front("OrvaneNothingTerm", out);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(desk_.speak_held(1s)) << desk_.log();
    ASSERT_TRUE(desk_.logged("[VoiceSurface] floater kept to tell that nothing was recognised", 1, 60s)) << desk_.log();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(desk_.floater_geometry().width, 404) << "the floater closed at the release";
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots) {
        const fs::path png = fs::path(shots) / ("floater-nothing-recognised-" + locale.substr(0, 2) + ".png");
        EXPECT_TRUE(desk_.picture_of_floater(png));
    }
    // Its few seconds over, the page lets it go and the pet is back.
    EXPECT_TRUE(eventually([&] { return desk_.floater_geometry().width == 44; }, 30s)) << desk_.log();
    EXPECT_TRUE(desk_.logged("[Shortcut] Voice floater lifecycle dismissed", 1, 10s)) << desk_.log();
    EXPECT_EQ(read_file_bytes(out), "");
}

INSTANTIATE_TEST_SUITE_P(Pages, NothingRecognised, ::testing::Values("en-US", "zh-CN"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "english" : "chinese"); });

}  // namespace
}  // namespace orvane::testing
