#pragma once

// Runs one provider session on two threads, feeding audio from the test thread, and reports the
// session's outcome and the results it delivered.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice::testing {

class SessionHarness {
public:
    // How long a session may take to end before it counts as hung: as long as the provider's own
    // request limit, since a real service behind it (a recogniser run by the stand-in) may be slow
    // on a loaded machine.
    static constexpr std::chrono::seconds kPatience{120};

    explicit SessionHarness(std::shared_ptr<const AsrStreamProvider> provider, AsrSessionOptions options = {}) {
        auto [atx, arx] = orvane::async::make_channel<AsrAudioChunk>(kAudioChannelCapacity);
        auto [etx, erx] = orvane::async::make_unbounded_channel<AsrProviderEvent>();
        audio_.emplace(std::move(atx));
        events_.emplace(std::move(erx));
        result_ = boost::asio::co_spawn(
            context_,
            [provider, arx = std::move(arx), etx = std::move(etx),
             options = std::move(options)]() mutable -> boost::asio::awaitable<ProviderResult> {
                auto session = provider->open_stream(std::move(arx), std::move(etx), std::move(options));
                co_return co_await std::move(session);
            },
            boost::asio::use_future);
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~SessionHarness() {
        audio_.reset();
        work_.reset();
        if (result_.valid() && result_.wait_for(kPatience) != std::future_status::ready) {
            context_.stop();
        }
        for (auto& t : threads_) t.join();
    }

    // Queues one block, waiting while the bounded audio channel is full (as the bridge would);
    // false when the session no longer reads audio.
    bool audio(std::vector<float> samples) {
        if (!audio_) return false;
        AsrAudioChunk chunk{std::move(samples)};
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            auto sent = audio_->try_send(std::move(chunk));
            if (sent) return true;
            if (sent.error().error.code != orvane::async::AsyncErrc::full ||
                std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            chunk = std::move(sent.error().value);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void end_audio() { audio_.reset(); }

    // "ok", the error's display text, or "hang".
    std::string result() {
        if (result_.wait_for(kPatience) != std::future_status::ready) return "hang";
        auto r = result_.get();
        return r ? "ok" : r.error().display();
    }
    // "P:text" and "F:text" in delivery order.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        while (auto e = events_->try_recv()) {
            if (auto* p = std::get_if<AsrPartial>(&*e)) out.push_back("P:" + p->text);
            if (auto* f = std::get_if<AsrFinal>(&*e)) out.push_back("F:" + f->text);
        }
        return out;
    }

private:
    boost::asio::io_context context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        context_.get_executor()};
    std::optional<AudioSender> audio_;
    std::optional<ResultReceiver> events_;
    std::future<ProviderResult> result_;
    std::vector<std::thread> threads_;
};

}  // namespace quor::voice::testing
