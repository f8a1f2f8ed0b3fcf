/*
 * Gives tests a temporary directory that lasts as long as its object, and a process spawner that
 * runs nothing. The spawner records each request and hands out queued outcomes in order; start()
 * goes through run(), so both draw on the same queue.
 */
#include <random>

#include "platform/testing/fakes.hpp"

namespace orvane::platform::fakes {

TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("orvane-test-" + std::to_string(random()) + std::to_string(random()));
        // Returns false when the directory already exists, so the loop tries another name and
        // never adopts a directory it did not create.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result<ProcessOutcome> FakeProcessSpawner::run(const ProcessRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // An empty queue counts as success with exit code 0.
    if (outcomes_.empty()) return ProcessOutcome{.exit_code = 0};
    auto outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    return outcome;
}

namespace {
// A child that has already ended: waiting returns the outcome at once, whatever the timeout, and
// can be repeated.
class FinishedChild final : public ChildProcess {
public:
    explicit FinishedChild(ProcessOutcome outcome) : outcome_(std::move(outcome)) {}
    int pid() const override { return 0; }
    void kill() override {}
    std::optional<ProcessOutcome> wait_for(std::chrono::milliseconds) override { return outcome_; }

private:
    ProcessOutcome outcome_;
};
}  // namespace

Result<std::unique_ptr<ChildProcess>> FakeProcessSpawner::start(const ProcessRequest& request) {
    auto outcome = ORVANE_TRY(run(request));
    return std::unique_ptr<ChildProcess>(std::make_unique<FinishedChild>(std::move(outcome)));
}

}  // namespace orvane::platform::fakes
