#include "surfaces/blocking_job.hpp"

#include <boost/asio/post.hpp>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

namespace orvane::surfaces {

namespace {

// Answers once: with the job's result, or with the task's failure when the job never answered.
class BlockingJobAnswer {
public:
    BlockingJobAnswer(std::string task, ReplyFn reply) : task_(std::move(task)), reply_(std::move(reply)) {}
    BlockingJobAnswer(const BlockingJobAnswer&) = delete;
    BlockingJobAnswer& operator=(const BlockingJobAnswer&) = delete;
    ~BlockingJobAnswer() {
        if (reply_) fail("the job was cancelled before it ran");
    }

    void answer(CommandResult result) {
        if (auto reply = std::exchange(reply_, nullptr)) reply(std::move(result));
    }
    void fail(std::string_view why) { answer(std::unexpected(Json(task_ + " task failed: " + std::string(why)))); }

private:
    std::string task_;
    ReplyFn reply_;
};

}  // namespace

void reply_from_blocking_job(Runtime& runtime, std::string_view task, ReplyFn reply,
                             std::function<CommandResult()> job) {
    auto pending = std::make_shared<BlockingJobAnswer>(std::string(task), std::move(reply));
    boost::asio::post(runtime.blocking_executor(), [pending, job = std::move(job)] {
        try {
            pending->answer(job());
        } catch (const std::exception& e) {
            pending->fail(e.what());
        } catch (...) {
            pending->fail("unknown exception");
        }
    });
}

}  // namespace orvane::surfaces
