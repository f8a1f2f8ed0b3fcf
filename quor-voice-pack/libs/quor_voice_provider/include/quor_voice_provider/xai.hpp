#pragma once

// The xAI streaming speech-to-text provider: one WebSocket connection per session, all settings in
// the URL, audio as binary PCM after the service says it is ready.

#include <memory>

#include "quor_voice_provider/traits.hpp"
#include "quor_voice_provider/xai_protocol.hpp"

namespace quor::voice::xai {

class XaiProvider final : public AsrStreamProvider {
public:
    explicit XaiProvider(XaiSettings settings) : settings_(std::move(settings)) {}
    const XaiSettings& settings() const noexcept { return settings_; }

    asio::awaitable<ProviderResult> open_stream(AudioReceiver audio_rx, ResultSender event_tx,
                                                AsrSessionOptions options) const override;

private:
    XaiSettings settings_;
};

asio::awaitable<ProviderResult> run_xai_stt_session(XaiSettings settings, AudioReceiver audio_rx, ResultSender event_tx,
                                                    AsrSessionOptions options);

}  // namespace quor::voice::xai
