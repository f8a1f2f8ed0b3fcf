// The hand-over of a second start to the running program, over a real socket in a temporary
// folder, with the async runtime serving it.

#include "app_core/window_handover.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/runtime.hpp"
#include "platform/local_socket.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(WindowHandOver, TheMessageCarriesTheLinksAndNothingElseIsOne) {
    const std::vector<std::string> links = {"orvane://open", "orvane:settings?x=1"};
    EXPECT_EQ(handover_message(links), "show\nlink orvane://open\nlink orvane:settings?x=1\n\n");
    auto parsed = parse_handover_message(handover_message(links));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->links, links);
    EXPECT_EQ(parse_handover_message("show\n\n")->links, std::vector<std::string>{});
    // A link that is not one line is left out rather than split.
    EXPECT_EQ(handover_message({"orvane://a\nlink x"}), "show\n\n");
    for (std::string_view not_one : {"", "show\n", "hide\n\n", "show\nrm -rf\n\n", "shown\n\n"}) {
        EXPECT_FALSE(parse_handover_message(not_one)) << not_one;
    }
}

TEST(WindowHandOver, TheRunningProgramIsAskedOnceAndAnswersWhetherItShows) {
    orvane::platform::fakes::TempDir dir;
    orvane::Runtime runtime{{.workers = 2, .blocking_threads = 1}};
    const fs::path socket = dir.path() / std::string(kWindowHandOverSocketName);
    EXPECT_EQ(hand_over_to_running_program(socket, {}), HandOverOutcome::unreachable) << "nobody listens yet";

    std::mutex mutex;
    std::vector<std::vector<std::string>> asked;
    {
        auto server = WindowHandOverServer::start(runtime.executor(), socket, [&](const HandOverRequest& request) {
            std::lock_guard lock(mutex);
            asked.push_back(request.links);
            return true;
        });
        ASSERT_TRUE(server) << server.error().message();
        EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // A peer that sends something else is closed without an answer, and the server goes on.
        {
            auto stray = orvane::platform::LocalStreamConnection::connect(socket);
            ASSERT_TRUE(stray);
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            ASSERT_TRUE(stray->write_all("hello\n\n", deadline).ok());
            char c = 0;
            EXPECT_EQ(stray->read_exact(&c, 1, deadline).status, orvane::platform::IoStatus::eof);
        }
        EXPECT_EQ(hand_over_to_running_program(socket, {"orvane://open"}), HandOverOutcome::shown);
        EXPECT_EQ(hand_over_to_running_program(socket, {}), HandOverOutcome::shown);
    }
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"orvane://open"}, {}}));
    EXPECT_FALSE(fs::exists(socket)) << "the socket file goes with its server";

    // A program without a window says so.
    auto headless = WindowHandOverServer::start(runtime.executor(), socket, nullptr);
    ASSERT_TRUE(headless) << headless.error().message();
    EXPECT_EQ(hand_over_to_running_program(socket, {}), HandOverOutcome::no_window);
    headless->reset();
    runtime.stop();
}

}  // namespace
