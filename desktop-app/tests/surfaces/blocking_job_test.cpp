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

}  // namespace
}  // namespace orvane::surfaces
