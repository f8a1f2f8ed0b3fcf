#pragma once

// What the polish tests share: a Voice surface that keeps what it was sent, run dependencies
// aimed at a loopback chat server, and running a coroutine to its end from the test thread.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "platform/testing/run_awaitable.hpp"
#include "polish/polish_runtime.hpp"
#include "quor_llm/testing/loopback_chat_server.hpp"

namespace orvane::polish::testing {

inline constexpr std::chrono::seconds kEventually{60};

// A steady clock the test moves by hand.
class ManualClock {
public:
    // The returned function captures this clock, so the clock must outlive whatever reads it.
    std::function<std::chrono::steady_clock::time_point()> function() {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load())); };
    }
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

private:
    // In nanoseconds, starting at one second: advance(500ms) makes it 1'500'000'000.
    std::atomic<std::int64_t> now_{1'000'000'000};
};

class RecordingSurface final : public PolishSurface {
public:
    // The first claim gives 1, and each new claim makes the earlier generations stale.
    std::uint64_t claim_generation() override {
        std::lock_guard lock(mutex_);
        return ++generation_;
    }
    // The check and the append share one lock, so a claim cannot slip in between. After a second
    // claim, events of generation 1 return false and leave no trace.
    bool emit_if_current(std::uint64_t generation, const std::string& name, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return false;
        std::string shown = name;
        for (const char* key : {"delta", "text", "message"})
            if (payload.contains(key)) shown += ":" + payload[key].get<std::string>();
        // An event "x" with delta "Hel" in generation 1 is kept as "x:Hel@1". The generation must
        // be present as a string, or the JSON access throws.
        shown += "@" + payload.at("surfaceGeneration").get<std::string>();
        events_.push_back(std::move(shown));
        return true;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::vector<std::string> events_;
};

// Both lists grow together under the mutex, so a record and its label share an index.
struct RecordedActivity {
    std::vector<PolishActivityRecord> records;
    std::vector<std::string> labels;
    std::mutex mutex;
};

inline PolishRunDeps loopback_deps(const quor::llm::testing::LoopbackChatServer& server,
                                   std::shared_ptr<RecordingSurface> surface,
                                   std::shared_ptr<RecordedActivity> activity) {
    PolishRunDeps deps;
    deps.polish_config = [] { return default_polish_config(); };
    // Ignores the configuration it is given, so each run goes to this server. The URL is copied,
    // but the server must still be running when the client connects.
    deps.select_chat = [base = server.base_url()](const llm::LlmConfig&) -> Result<quor::llm::ChatClientConfig> {
        auto c = quor::llm::default_chat_client_config();
        c.protocol = quor::llm::ChatWireProtocol::openai_compatible;
        c.base_url = base;
        return c;
    };
    deps.surface = std::move(surface);
    deps.record = [activity](const PolishActivityRecord& r, std::string_view label) -> Result<void> {
        std::lock_guard lock(activity->mutex);
        activity->records.push_back(r);
        activity->labels.emplace_back(label);
        return {};
    };
    return deps;
}

template <class T>
T run_blocking(Runtime& runtime, asio::awaitable<T> work) {
    return testing_support::run_awaitable_on(runtime.executor(), std::move(work), kEventually);
}

}  // namespace orvane::polish::testing
