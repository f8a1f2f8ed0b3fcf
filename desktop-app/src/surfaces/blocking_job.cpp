/*
 * Turns a page command's work into one reply, whether the work returns, throws or is discarded
 * unrun. Blocking jobs are posted with a shared answer object whose destructor replies if nothing
 * else has. Coroutines need no such object: their completion handler receives either the exception
 * or the result and replies from there.
 */
#include "surfaces/blocking_job.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

namespace orvane::surfaces {

namespace {

constexpr std::string_view kDroppedJob = "the job was cancelled before it ran";

// Answers once: with the job's result, or with the task's failure when the job never answered.
class BlockingJobAnswer {
public:
    // Copying is barred because each copy would hold its own reply and could answer the page
    // again.
    BlockingJobAnswer(std::string task, ReplyFn reply) : task_(std::move(task)), reply_(std::move(reply)) {}
    BlockingJobAnswer(const BlockingJobAnswer&) = delete;
    BlockingJobAnswer& operator=(const BlockingJobAnswer&) = delete;
    ~BlockingJobAnswer() {
        if (reply_) fail(kDroppedJob);
    }

    void answer(CommandResult result) {
        // Emptying reply_ before the call makes later attempts do nothing, including the
        // destructor's and a fail() after the reply itself throws.
        if (auto reply = std::exchange(reply_, nullptr)) reply(std::move(result));
    }
    void fail(std::string_view why) { answer(std::unexpected(Json(task_ + " task failed: " + std::string(why)))); }

private:
    std::string task_;
    ReplyFn reply_;
};

}  // namespace

std::string blocking_job_failure(std::exception_ptr failure) {
    try {
        // Needs a non-null failure. The system_error handler must precede std::exception, its
        // base, or a dropped job would get the generic abort text.
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        // The pool's drop of a job that never ran reaches its awaiter as an aborted operation.
        if (e.code() == boost::asio::error::operation_aborted) return std::string(kDroppedJob);
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void reply_from_task(boost::asio::any_io_executor executor, std::string_view task, ReplyFn reply,
                     boost::asio::awaitable<CommandResult> work) {
    boost::asio::co_spawn(
        std::move(executor), std::move(work),
        [task = std::string(task), reply = std::move(reply)](std::exception_ptr failure, CommandResult result) {
            // On failure the result is only a default value, so it is not read.
            if (failure) {
                reply(std::unexpected(Json(task + " task failed: " + blocking_job_failure(failure))));
                return;
            }
            reply(std::move(result));
        });
}

void reply_from_blocking_job(boost::asio::any_io_executor blocking, std::string_view task, ReplyFn reply,
                             std::function<CommandResult()> job) {
    // The posted handler becomes the sole owner once this function returns, so destroying it unrun
    // triggers the destructor's reply.
    auto pending = std::make_shared<BlockingJobAnswer>(std::string(task), std::move(reply));
    boost::asio::post(std::move(blocking), [pending, job = std::move(job)] {
        try {
            pending->answer(job());
        } catch (const std::exception& e) {
            // A job "export" throwing "disk full" answers "export task failed: disk full".
            pending->fail(e.what());
        } catch (...) {
            pending->fail("unknown exception");
        }
    });
}

}  // namespace orvane::surfaces
