#pragma once

// What a streaming session waits for, merged into one channel in arrival order: audio from the
// bridge, messages from the service, and the post-commit deadline. The forwarders and the timer
// stop when this object goes away, however the session ends. Use it on one strand.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <variant>
#include <vector>

#include "quor_voice_provider/deadlines.hpp"
#include "quor_voice_provider/forward.hpp"
#include "quor_voice_provider/ws_transport.hpp"

namespace quor::voice::session {

struct AudioIn {
    AsrAudioChunk chunk;
};
struct AudioClosed {};
struct NetIn {
    WsIncoming incoming;
};
struct NetEnded {};
struct DeadlinePassed {};
using Input = std::variant<AudioIn, AudioClosed, NetIn, NetEnded, DeadlinePassed>;

class Inputs {
public:
    explicit Inputs(asio::any_io_executor executor) : executor_(std::move(executor)) {
        auto [tx, rx] = orvane::async::make_channel<Input>(8);
        tx_.emplace(std::move(tx));
        rx_.emplace(std::move(rx));
    }
    ~Inputs() {
        if (audio_) audio_->stop();
        if (net_) net_->stop();
        if (deadline_) deadline_->cancel();
    }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    // The end of the audio arms the post-commit deadline right here, whatever state the session
    // is in (still waiting for the service to be ready, or stuck behind a write), so no session
    // outlives its budget. The forwarder runs on this object's strand and is stopped (cancelled)
    // by the destructor, so it never calls back into a destroyed object.
    void forward_audio(AudioReceiver audio) {
        audio_ = spawn_forwarder(
            executor_, std::move(audio), *tx_, [](AsrAudioChunk chunk) { return Input{AudioIn{std::move(chunk)}}; },
            [this] {
                arm_post_commit_deadline();
                return Input{AudioClosed{}};
            });
    }
    // Later audio finds its channel closed.
    void stop_audio() {
        if (audio_) audio_->stop();
    }
    void forward_net(orvane::async::Receiver<WsIncoming> incoming) {
        net_ = spawn_forwarder(
            executor_, std::move(incoming), *tx_, [](WsIncoming message) { return Input{NetIn{std::move(message)}}; },
            [] { return Input{NetEnded{}}; });
    }
    // From now on, `DeadlinePassed` arrives `kPostCommitDeadline` after this call unless the session ends. The
    // deadline is a flag looked at before every wait, not only a message: the message is merely
    // the wake-up of an idle session, and a full channel cannot make the deadline be lost.
    void arm_post_commit_deadline() {
        if (deadline_) return;
        deadline_ = std::make_shared<asio::steady_timer>(executor_, kPostCommitDeadline);
        asio::co_spawn(
            executor_,
            [timer = deadline_, passed = passed_, tx = *tx_]() mutable -> asio::awaitable<void> {
                auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
                if (ec) co_return;
                *passed = true;
                // When this is refused the channel holds values, so the session is not idle: its
                // next call looks at the flag.
                (void)tx.try_send(DeadlinePassed{});
            },
            asio::detached);
    }

    asio::awaitable<std::expected<Input, orvane::async::AsyncError>> next() {
        if (*passed_) co_return Input{DeadlinePassed{}};
        auto received = rx_->recv();
        co_return co_await std::move(received);
    }

private:
    asio::any_io_executor executor_;
    std::optional<orvane::async::Sender<Input>> tx_;
    std::optional<orvane::async::Receiver<Input>> rx_;
    ForwardStop audio_, net_;
    std::shared_ptr<asio::steady_timer> deadline_;
    std::shared_ptr<bool> passed_ = std::make_shared<bool>(false);
};

inline ProviderError deadline_error() {
    return ProviderError::connection("no final result within " + std::to_string(kPostCommitDeadline.count()) +
                                     " ms after the end of the audio");
}

inline ProviderError cut_short() {
    return ProviderError::connection(
        "connection lost before the final result: closed by the service while audio was streaming");
}

}  // namespace quor::voice::session
