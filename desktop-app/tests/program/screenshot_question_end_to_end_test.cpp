// A screenshot question through the whole window program on the dictation desk: the screenshot
// shortcut freezes the monitor into the companion window, the page (a probe in the main page that
// sends the companion's commands) confirms a region and asks about it, and the Dovuz Uvozeradi of
// the signed-in account (a loopback chat server at the speech base) answers the real turn. The
// model is sent the region's PNG as a data URL of exactly the region's size, the page gets the
// answer, and the answer is kept in the assistant's session like every such turn's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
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
using Json = nlohmann::json;
using orvane::testing_support::read_file_bytes;

constexpr std::string_view kShotToken = "e2e-shot-token";
constexpr std::string_view kShotAnswer = "The corner shows a grey desktop.";
constexpr std::string_view kDataUrl = "data:image/png;base64,";
constexpr const char* kNoVision = "当前模型暂不支持图片理解，请在设置中选择支持视觉的模型。";

std::string streamed_text_answer(std::string_view text) {
    const Json chunk = {
        {"choices", {{{"index", 0}, {"delta", {{"content", std::string(text)}}}, {"finish_reason", "stop"}}}}};
    return "data: " + json::dump_tree(chunk) + "\n\ndata: [DONE]\n\n";
}

std::string base64_decoded(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const auto at = kAlphabet.find(c);
        if (at == std::string_view::npos) break;  // the padding, or the end of the URL
        bits = (bits << 6) | static_cast<std::uint32_t>(at);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

std::uint32_t big_endian_at(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
}

std::string sqlite_prints(const fs::path& file, const std::string& sql) {
    const std::string command = "sqlite3 -cmd '.timeout 10000' '" + file.string() + "' \"" + sql + "\" 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out;
}

class ScreenshotQuestionAnswered : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto failure = desk_.start("1600x1000x24")) FAIL() << *failure;
        const orvane_account::StoredCredential session{{"u-e2e", {}, {}, {}}, std::string(kShotToken), std::nullopt};
        if (auto failure = desk_.store_secret(orvane_account::account_credential_target_name(),
                                              *orvane_account::write_stored_credential(session)))
            FAIL() << *failure;
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        fs::create_directories(settings.parent_path());
        std::ofstream(settings) << R"({"shortcut_actions":[)"
                                   R"({"id":"ask-e2e","shortcut":"Ctrl+Shift+Space","activationMode":"long_press",)"
                                   R"("steps":[{"type":"ask_anything"}]},)"
                                   R"({"id":"shot-e2e","shortcut":"Ctrl+Shift+S","activationMode":"short_press",)"
                                   R"("steps":[{"type":"screenshot"}]}]})";
    }

    // Starts the window program with the speech and chat front door at `port` and `env`, and opens a
    // screenshot question by its shortcut; false (and a failure) when it did not open.
    bool open_question(std::uint16_t port, std::map<std::string, std::string> env) {
        env["NO_AT_BRIDGE"] = "1";
        // WebKit's own sandbox cannot start as root; tests only.
        if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
        if (auto failure = desk_.start_program(ORVANE_EXE, {}, port, env)) {
            ADD_FAILURE() << *failure << "\n" << desk_.log();
            return false;
        }
        // The shortcuts are registered once the companion page is ready: pressed until a question opens.
        const bool opened = eventually(
            [&] {
                const std::string log = desk_.log();
                if (log.find("stage=floater_visible") != std::string::npos) return true;
                if (log.find("Companion listeners ready") != std::string::npos)
                    (void)desk_.xdotool({"key", "ctrl+shift+s"});
                return false;
            },
            120s, 1s);
        EXPECT_TRUE(opened) << desk_.log();
        return opened;
    }

    // Starts the window program with the speech and chat front door at `port`, opens a screenshot
    // question by its shortcut, and has the page send `calls` ("$capture" standing for the capture's
    // id); the probe's report of them ("setup" and "answers"), or a fatal failure.
    Json page_calls(std::uint16_t port, const Json& calls) {
        const Json setup = Json::array({{{"name", "capture"},
                                         {"cmd", "get_screenshot_quick_ask_active_capture_id"},
                                         {"args", Json::object()},
                                         {"untilValue", true}}});
        const fs::path report = dir_.path() / "report.json";
        const fs::path calls_file = dir_.path() / "calls.json";
        std::ofstream(calls_file) << Json{{"setup", setup}, {"calls", calls}}.dump();
        if (!open_question(
                port, {{"ORVANE_SHELL_PROBE", report.string()}, {"ORVANE_SHELL_PROBE_CALLS", calls_file.string()}}))
            return {};
        Json seen;
        EXPECT_TRUE(eventually(
            [&] {
                seen = Json::parse(read_file_bytes(report), nullptr, false);
                return seen.is_object() && seen.contains("calls");
            },
            240s))
            << desk_.log();
        return seen.is_object() && seen.contains("calls") ? seen["calls"] : Json::object();
    }

    platform::fakes::TempDir dir_;
    DictationDesk desk_{dir_.path()};
};

TEST_F(ScreenshotQuestionAnswered, AQuestionAboutAConfirmedRegionIsAnsweredByTheRealTurnWithItsPicture) {
    std::vector<std::string> bodies;
    std::mutex mutex;
    chat::LoopbackChatServer model([&](const chat::ReceivedRequest& request, chat::ServerReply& reply) {
        {
            std::lock_guard lock(mutex);
            bodies.push_back(request.body);
        }
        chat::stream_lines(reply, "text/event-stream", streamed_text_answer(kShotAnswer));
    });
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kShotToken), .scripted_text = "unused"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());

    const std::string question = "what colour is this corner";
    const Json capture = "$capture";
    const Json region = {{"x", 0.25}, {"y", 0.25}, {"width", 0.5}, {"height", 0.5}};
    const Json confirm = {{"request", {{"captureId", capture}, {"bounds", region}}}};
    const Json submit = {{"request", {{"captureId", capture}, {"question", "  " + question + " "}}}};
    const Json calls = Json::array({
        {{"cmd", "confirm_screenshot_quick_ask_selection"}, {"args", confirm}},
        {{"cmd", "submit_screenshot_quick_ask"}, {"args", submit}},
        {{"cmd", "get_screenshot_quick_ask_active_capture_id"}, {"args", Json::object()}},
        {{"cmd", "cancel_screenshot_quick_ask"}, {"args", Json::object()}},
    });
    const Json seen = page_calls(front.port(), calls);
    if (HasFailure()) return;
    const Json& opened = seen["setup"]["capture"];
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    const std::string id = opened["value"];
    const Json& answers = seen["answers"];
    ASSERT_EQ(answers.size(), calls.size()) << answers.dump();
    auto answer = [&](std::size_t i) { return answers.at(i)["answer"]; };

    const Json confirmed = answer(0);
    ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();
    EXPECT_EQ(confirmed["value"]["phase"], "composing");
    EXPECT_EQ(answer(1), (Json{{"ok", true}, {"value", {{"answer", std::string(kShotAnswer)}}}})) << desk_.log();
    EXPECT_EQ(answer(2), (Json{{"ok", true}, {"value", nullptr}})) << "the answered question let its capture go";
    EXPECT_EQ(answer(3), (Json{{"ok", true}, {"value", nullptr}}));

    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(bodies.size(), 1u);
        const Json body = Json::parse(bodies.front(), nullptr, false);
        ASSERT_TRUE(body.is_object()) << bodies.front().substr(0, 2000);
        // The last user message carries the trimmed question and the region as a PNG data URL.
        std::string url, text;
        for (const auto& message : body["messages"]) {
            if (message["role"] != "user" || !message["content"].is_array()) continue;
            for (const auto& part : message["content"]) {
                if (part["type"] == "image_url") url = part["image_url"]["url"];
                if (part["type"] == "text") text = part["text"];
            }
        }
        EXPECT_NE(text.find(question), std::string::npos) << text;
        ASSERT_TRUE(url.starts_with(kDataUrl)) << url.substr(0, 80);
        const std::string png = base64_decoded(std::string_view(url).substr(kDataUrl.size()));
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // Half of the 1600×1000 monitor each way, from its quarter point.
        EXPECT_EQ(big_endian_at(png, 16), 800u);
        EXPECT_EQ(big_endian_at(png, 20), 500u);
    }

    // The answer is the assistant's in its session, as every answered turn's is.
    const fs::path db = desk_.home() / "config" / "com.quor.orvane" / "dorvik.db";
    EXPECT_EQ(sqlite_prints(db, "SELECT content FROM local_agent_messages WHERE role = 'assistant'"),
              std::string(kShotAnswer) + "\n");
    const std::string log = desk_.log();
    EXPECT_NE(log.find(" capture_id=" + id), std::string::npos);
    EXPECT_EQ(log.find(question), std::string::npos) << "the question is not logged at the default level";
    EXPECT_EQ(log.find(kShotAnswer), std::string::npos) << "nor the answer";
}

// A failed question says what went wrong, and its capture stays for another Send only when the same
// question may be asked of it again: a service that is down keeps it (Send then asks about the same
// picture), a picture the service finds too large lets it go (a smaller region, so a new
// screenshot, is needed), and neither is told as a model that cannot read images; a model that
// cannot read images is told only as such, and lets its capture go too (another model is needed).
struct FailedQuestion {
    const char* name;
    int status;
    std::string body;
    std::string told;
    bool kept;
    std::string picture;  // the name of its picture in the composer
};
// The chat model that fails the first question as `question` says and answers every later one.
class FailingOnce {
public:
    explicit FailingOnce(const FailedQuestion& question)
        : server_([this, &question](const chat::ReceivedRequest&, chat::ServerReply& reply) {
              std::lock_guard lock(mutex_);
              if (++asked_ == 1) {
                  reply.head(question.status, "application/json", false);
                  reply.body(question.body);
                  return;
              }
              chat::stream_lines(reply, "text/event-stream", streamed_text_answer(kShotAnswer));
          }) {}
    std::uint16_t port() const { return server_.port(); }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    int asked_ = 0;
    chat::LoopbackChatServer server_;
};

class AFailedScreenshotQuestion : public ScreenshotQuestionAnswered,
                                  public ::testing::WithParamInterface<FailedQuestion> {};

TEST_P(AFailedScreenshotQuestion, SaysWhatWentWrongAndKeepsItsCaptureOnlyForAnotherSend) {
    const FailedQuestion& c = GetParam();
    FailingOnce model(c);
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kShotToken), .scripted_text = "unused"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    const Json capture = "$capture";
    const Json region = {{"x", 0.25}, {"y", 0.25}, {"width", 0.5}, {"height", 0.5}};
    const Json submit = {{"request", {{"captureId", capture}, {"question", "what colour is this corner"}}}};
    const Json calls = Json::array({
        {{"cmd", "confirm_screenshot_quick_ask_selection"},
         {"args", {{"request", {{"captureId", capture}, {"bounds", region}}}}}},
        {{"cmd", "submit_screenshot_quick_ask"}, {"args", submit}},
        {{"cmd", "get_screenshot_quick_ask_active_capture_id"}, {"args", Json::object()}},
        {{"cmd", "submit_screenshot_quick_ask"}, {"args", submit}},
        {{"cmd", "cancel_screenshot_quick_ask"}, {"args", Json::object()}},
    });
    const Json seen = page_calls(front.port(), calls);
    if (HasFailure()) return;
    const std::string id = seen["setup"]["capture"].value("value", "");
    ASSERT_FALSE(id.empty()) << seen.dump();
    const Json& answers = seen["answers"];
    ASSERT_EQ(answers.size(), calls.size()) << answers.dump();
    auto answer = [&](std::size_t i) { return answers.at(i)["answer"]; };
    EXPECT_EQ(answer(1), (Json{{"ok", false}, {"error", c.told}})) << desk_.log();
    EXPECT_EQ(answer(2), (Json{{"ok", true}, {"value", c.kept ? Json(id) : Json(nullptr)}}));
    if (c.kept)
        EXPECT_EQ(answer(3), (Json{{"ok", true}, {"value", {{"answer", std::string(kShotAnswer)}}}})) << desk_.log();
    else
        EXPECT_EQ(answer(3), (Json{{"ok", false}, {"error", "截屏会话不存在"}}));
    EXPECT_EQ(model.asked(), c.kept ? 2 : 1);
}

const FailedQuestion kFailedQuestions[] = {
    {"ServiceDown", 503, R"({"error":{"message":"upstream overloaded","type":"server_error"}})",
     "截屏提问失败，请稍后重试。", true, "service-down"},
    {"PictureTooLarge", 400,
     R"({"error":{"message":"Image too large: the image exceeds the 5 MB limit",)"
     R"("type":"invalid_request_error"}})",
     "截屏图像过大，请缩小截取范围后重试", false, "too-large"},
    // A model that cannot read images, as an OpenAI-style gateway refuses the picture for it.
    {"ModelWithoutVision", 400,
     R"({"error":{"message":"Invalid content type. image_url is only supported by certain models.",)"
     R"("type":"invalid_request_error","param":"messages.[1].content.[1].type","code":null}})",
     kNoVision, false, "capture-gone"},
};

INSTANTIATE_TEST_SUITE_P(Failures, AFailedScreenshotQuestion, ::testing::ValuesIn(kFailedQuestions),
                         [](const auto& info) { return std::string(info.param.name); });

// The same failures met in the companion window's own composer, as the user meets them in either
// page language: a region dragged on the frozen picture, the question typed and sent with Enter.
// The composer tells what went wrong; after a failure that may pass, Send asks again about the same
// picture and is answered, and after one that let the capture go it says a new screenshot is
// needed and Enter sends nothing more.
class AFailedScreenshotQuestionInTheComposer
    : public ScreenshotQuestionAnswered,
      public ::testing::WithParamInterface<std::tuple<FailedQuestion, const char*>> {
protected:
    void SetUp() override {
        ScreenshotQuestionAnswered::SetUp();
        if (HasFatalFailure()) return;
        const fs::path settings = desk_.home() / "config" / "com.quor.orvane" / "settings.json";
        auto stored = Json::parse(read_file_bytes(settings));
        stored["locale"] = std::get<1>(GetParam());
        std::ofstream(settings) << stored.dump();
    }
    // The words the companion page shows now, as its watcher reports them.
    std::string composer_words() const {
        const Json parsed = Json::parse(read_file_bytes(report_), nullptr, false);
        if (!parsed.is_object() || !parsed.contains("companion")) return {};
        return parsed["companion"].value("text", "");
    }
    bool composer_says(std::string_view words, std::chrono::seconds bound = 120s) const {
        return eventually([&] { return composer_words().find(words) != std::string::npos; }, bound);
    }
    fs::path report_ = dir_.path() / "pages.json";
};

TEST_P(AFailedScreenshotQuestionInTheComposer, SaysWhatWentWrongAndItsSendAsksAgainOrSaysWhyNot) {
    const auto& [c, locale] = GetParam();
    FailingOnce model(c);
    VolcengineProxyStandIn proxy({.bearer_token = std::string(kShotToken), .scripted_text = "unused"});
    SpeechAndChatFrontDoor front(proxy.port(), model.port());
    ASSERT_TRUE(open_question(front.port(),
                              {{"ORVANE_SHELL_PROBE", report_.string()}, {"ORVANE_SHELL_PROBE_SCRIPT", "companion"}}));
    // The frozen picture is up once its hint shows; a drag over its middle picks a region.
    ASSERT_TRUE(composer_says("Esc")) << composer_words() << desk_.log();
    const std::string companion = desk_.floater_window();
    ASSERT_FALSE(companion.empty());
    ASSERT_TRUE(desk_.xdotool({"mousemove", "--window", companion, "400", "250", "mousedown", "1"}));
    ASSERT_TRUE(desk_.xdotool({"mousemove", "--window", companion, "600", "400"}));
    ASSERT_TRUE(desk_.xdotool({"mousemove", "--window", companion, "800", "500", "mouseup", "1"}));
    ASSERT_TRUE(composer_says("询问这张截屏")) << composer_words() << desk_.log();
    // The question box has the focus in the composer: typed, and sent with Enter.
    std::this_thread::sleep_for(1s);  // the window moved beside the region
    ASSERT_TRUE(desk_.xdotool({"type", "--delay", "20", "what colour is this corner"}));
    ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    ASSERT_TRUE(composer_says(c.told)) << composer_words() << desk_.log();
    EXPECT_EQ(model.asked(), 1);
    const std::string gone = "这张截屏已不可再问，请重新截屏后再提问。";
    if (c.kept)
        EXPECT_EQ(composer_words().find(gone), std::string::npos) << composer_words();
    else
        EXPECT_TRUE(composer_says(gone)) << composer_words();
    if (c.told != kNoVision) {
        EXPECT_EQ(composer_words().find(kNoVision), std::string::npos) << "not a model without vision";
    }
    std::this_thread::sleep_for(1s);  // the failure drawn
    const std::string language = std::string(locale).substr(0, 2);
    const fs::path png = dir_.path() / "composer.png";
    EXPECT_TRUE(desk_.picture_of_floater(png));
    if (const char* shots = std::getenv("ORVANE_TEST_SHOTS"); shots && *shots)
        fs::copy_file(png, fs::path(shots) / ("screenshot-question-failure-" + c.picture + "-" + language + ".png"),
                      fs::copy_options::overwrite_existing);

    ASSERT_TRUE(desk_.xdotool({"key", "Return"}));
    if (c.kept) {
        EXPECT_TRUE(composer_says(kShotAnswer)) << composer_words() << desk_.log();
        EXPECT_EQ(model.asked(), 2);
    } else {
        // Escape after it closes the question: by then the page has handled the Enter before it.
        ASSERT_TRUE(desk_.xdotool({"key", "Escape"}));
        EXPECT_TRUE(eventually([&] { return composer_words().find("询问这张截屏") == std::string::npos; }, 60s))
            << composer_words();
        EXPECT_EQ(model.asked(), 1) << "Send sent nothing more once the capture was gone";
        EXPECT_EQ(count_of(desk_.log(), "[ScreenshotQuickAsk] Dovuz Uvozeradi request failed"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, AFailedScreenshotQuestionInTheComposer,
                         ::testing::Combine(::testing::ValuesIn(kFailedQuestions), ::testing::Values("en-US", "zh-CN")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::string(std::get<1>(info.param)).substr(0, 2);
                         });

}  // namespace
}  // namespace orvane::testing
