// A page command's blocking job always answers the page: its own result, a thrown job as
// "<task> task failed: <what>", and a job that never ran (the pool stopped first) likewise.
#include "surfaces/blocking_job.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orvane::surfaces {
namespace {

CommandResult answer_of(Runtime& runtime, std::function<CommandResult()> job) {
    std::promise<CommandResult> answered;
    auto answer = answered.get_future();
    reply_from_blocking_job(
        runtime, "Desktop app discovery", [&](CommandResult r) { answered.set_value(std::move(r)); }, std::move(job));
    return answer.get();
}

TEST(BlockingPageJob, TheJobsAnswerOrItsFailureNamingTheTask) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    EXPECT_EQ(answer_of(runtime, [] { return CommandResult(Json::array()); }), CommandResult(Json::array()));
    EXPECT_EQ(answer_of(runtime, [] { return CommandResult(std::unexpected(Json("no inventory"))); }),
              CommandResult(std::unexpected(Json("no inventory"))));
    EXPECT_EQ(answer_of(runtime, []() -> CommandResult { throw std::runtime_error("boom"); }),
              CommandResult(std::unexpected(Json("Desktop app discovery task failed: boom"))));
}

TEST(BlockingPageJob, AJobDroppedBeforeItRanStillAnswers) {
    auto runtime = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .blocking_threads = 1});
    runtime->stop();
    std::optional<CommandResult> answer;
    bool ran = false;
    reply_from_blocking_job(
        *runtime, "Desktop app icon", [&](CommandResult r) { answer = std::move(r); },
        [&] {
            ran = true;
            return CommandResult(Json(nullptr));
        });
    runtime.reset();
    EXPECT_FALSE(ran);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, CommandResult(
                           std::unexpected(Json("Desktop app icon task failed: the job was cancelled before it ran"))));
}

// A command whose work is a coroutine answers too: with the work's result, or, when the work
// throws (a blocking job it awaited did), with its failure naming the command.
TEST(BlockingPageJob, ACoroutineCommandThatThrowsStillAnswers) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1});
    const auto answer_of_task = [&](bool throws) {
        std::promise<CommandResult> answered;
        auto answer = answered.get_future();
        auto work = [](Runtime& runtime, bool throws) -> boost::asio::awaitable<CommandResult> {
            auto listed = co_await runtime.spawn_blocking([throws]() -> CommandResult {
                if (throws) throw std::runtime_error("device gone");
                return Json("listed");
            });
            co_return listed;
        };
        reply_from_task(
            runtime.executor(), "list_things", [&](CommandResult r) { answered.set_value(std::move(r)); },
            work(runtime, throws));
        return answer.get();
    };
    EXPECT_EQ(answer_of_task(false), CommandResult(Json("listed")));
    EXPECT_EQ(answer_of_task(true), CommandResult(std::unexpected(Json("list_things task failed: device gone"))));
}

}  // namespace
}  // namespace orvane::surfaces
