// "llm_chat" through a real command bridge, as a page of the program calls it.
#include "llm/llm_chat_command.hpp"

#include <gtest/gtest.h>

#include "../commands/bridge_fixture.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include <boost/asio/post.hpp>

#include "base/state_registry.hpp"
#include "surfaces/page_commands.hpp"
#include "llm/llm_service.hpp"
#include "llm/llm_selection.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"
#include "shell/command_bridge.hpp"
#include "shell/page_origin.hpp"

namespace orvane::llm {
namespace {

using surfaces::Json;

using commands::testing::NoOpener;
using commands::testing::NoWindows;
struct NoEvents final : shell::EventSink {
    void deliver(std::string_view, const std::string&) override {}
};
class SignedInTokenSource final : public AccountTokenSource {
public:
    std::optional<std::string> access_token() const override { return "tok"; }
};

class LlmChatCommandTest : public ::testing::Test {
protected:
    // Calls the command and runs the main loop until it answers.
    Json call(Json args) {
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", "llm_chat", &args};
        std::optional<std::string> answer;
        bridge.handle_async(page_call, [&](std::string text) { answer = std::move(text); });
        if (after_call) after_call();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            if (loop.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answer ? Json::parse(*answer) : Json("no answer");
    }

    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    StateRegistry registry;
    NoWindows windows;
    NoOpener opener;
    NoEvents events;
    platform::fakes::ManualMainThread loop;
    shell::CommandBridge bridge{shell::PermissionTable::builtin(), windows, opener, events, loop};
    std::function<void()> after_call;
    // Bodies run at once, so a call is registered (and can be cancelled) before `call` returns.
    surfaces::PageCommandDispatcher dispatcher{[](std::function<void()> work) { work(); }};

    // Provides the body and puts the whole table on the bridge, as the program does.
    void install() {
        install_chat_page_commands(dispatcher, bridge, registry.try_get<LlmConfigState>(),
                                   registry.try_get<AccountTokenSource>(), runtime);
        dispatcher.install(bridge);
    }
};

TEST_F(LlmChatCommandTest, ArgumentErrorsAndTheSignInText) {
    registry.manage_new<LlmConfigState>();
    install();
    EXPECT_EQ(
        call(Json{{"request", Json::object()}}),
        (Json{{"ok", false}, {"error", "invalid args `request` for command `llm_chat`: missing field `messages`"}}));
    EXPECT_EQ(call(Json{{"request", {{"messages", Json::array()}}}}),
              (Json{{"ok", false}, {"error", "请先登录后再使用语音输入"}}));
}

// A closed window is only hidden: its page goes on waiting and hears the answer. A page that went
// away (reloaded, its process ended) takes its call with it.
TEST_F(LlmChatCommandTest, OnlyAPageThatWentAwayCancelsItsCall) {
    // A cloud address that answers once the test lets it.
    std::mutex mutex;
    std::condition_variable changed;
    bool answer_now = false;
    quor::llm::testing::LoopbackChatServer cloud([&](const auto&, auto& reply) {
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return answer_now; });
        }
        quor::llm::testing::stream_lines(reply, "text/event-stream",
                                         quor::llm::testing::openai_sse_answer({"still ", "here"}));
    });
    const std::string base = cloud.base_url();
    ::setenv("ORVANE_VOICE_HTTP_BASE_URL", base.c_str(), 1);
    registry.manage_new<LlmConfigState>();
    registry.manage<AccountTokenSource>(std::make_shared<SignedInTokenSource>());
    install();
    struct Case {
        const char* name;
        surfaces::PageLeave leave;
        Json answer;
    };
    const Case cases[] = {
        {"the window was closed", surfaces::PageLeave::WindowHidden, Json("still here")},
        {"the page went away", surfaces::PageLeave::PageGone,
         Json{{"ok", false}, {"error", "LLM request was cancelled"}}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex);
            answer_now = false;
        }
        after_call = [&] {
            bridge.page_gone("main", c.leave);
            {
                std::lock_guard lock(mutex);
                answer_now = true;
            }
            changed.notify_all();
        };
        const Json answer =
            call(Json{{"request", {{"messages", {{{"role", "user"}, {"content", "q"}}}}, {"requestId", "r"}}}});
        if (c.answer.is_string()) {
            EXPECT_EQ(answer.value("ok", false), true) << c.name << ": " << answer.dump();
            EXPECT_EQ(answer.value("value", Json::object()).value("content", ""), c.answer) << c.name;
        } else {
            EXPECT_EQ(answer, c.answer) << c.name;
        }
    }
    ::unsetenv("ORVANE_VOICE_HTTP_BASE_URL");
}

}  // namespace
}  // namespace orvane::llm
