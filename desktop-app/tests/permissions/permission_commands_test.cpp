/*
 * Runs the permission page commands through a dispatcher against substituted probes and checks the
 * JSON they answer. The fixture's run installs the commands on a fresh dispatcher, sends one call
 * and blocks on a promise until the callback brings the result. One probe throws from its read and
 * the other holds a preset status, which covers the error answer and the successful one.
 */
#include "permissions/permission_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "platform/testing/permission_fakes.hpp"
#include "surfaces/page_commands.hpp"

namespace orvane::permissions {
namespace {

// A probe whose reads throw, as a broken session bus binding would.
class ThrowingPermissionProbe final : public platform::PermissionProbe {
public:
    Result<PermissionStatus> read_status() override { throw std::runtime_error("probe exploded"); }
    Result<void> request(Permission) override { return {}; }
    Result<void> open_microphone_settings() override { return {}; }
};

class PermissionPageCommands : public ::testing::Test {
protected:
    surfaces::CommandResult run(std::shared_ptr<platform::PermissionProbe> probe, const std::string& command) {
        // Posted work runs inline on the calling thread, so the test needs no event loop.
        surfaces::PageCommandDispatcher dispatcher([](std::function<void()> work) { work(); });
        install_permission_page_commands(dispatcher, std::move(probe), runtime);
        const surfaces::Json args = surfaces::Json::object();
        // The call keeps a pointer to args, which stays valid because run does not return before
        // the answer has arrived.
        surfaces::PageCall call{"main", "orvane://localhost/index.html", command, &args};
        // A promise takes one value: a second answer to the same call would make set_value throw
        // std::future_error.
        std::promise<surfaces::CommandResult> answered;
        auto answer = answered.get_future();
        dispatcher.run_task(call,
                            [&answered](surfaces::CommandResult result) { answered.set_value(std::move(result)); });
        return answer.get();
    }

    Runtime runtime{{.workers = 2, .blocking_threads = 1}};
};

TEST_F(PermissionPageCommands, AReadThatThrowsAnswersItsFailureNotADefaultStatus) {
    // This probe's request succeeds, so the second command can fail only through its status read,
    // and both answer the same prefix followed by the exception's text.
    for (const char* command : {"get_permission_status", "request_microphone_permission"}) {
        const auto answer = run(std::make_shared<ThrowingPermissionProbe>(), command);
        ASSERT_FALSE(answer.has_value()) << command << ": " << answer->dump();
        EXPECT_EQ(answer.error(), surfaces::Json("permission status failed: probe exploded")) << command;
    }
}

TEST_F(PermissionPageCommands, AReadAnswersTheSnapshot) {
    auto probe = std::make_shared<platform::fakes::FakePermissionProbe>();
    // Three different states, so that a value written under the wrong key would show.
    probe->status = PermissionStatus{PermissionState::granted, PermissionState::denied, PermissionState::unsupported};
    const auto answer = run(probe, "get_permission_status");
    ASSERT_TRUE(answer.has_value()) << answer.error().dump();
    EXPECT_EQ(
        *answer,
        (surfaces::Json{{"accessibility", "granted"}, {"microphone", "denied"}, {"screen_recording", "unsupported"}}));
}

}  // namespace
}  // namespace orvane::permissions
