#include "voice_input/engine.hpp"

#include "base/error.hpp"
#include "base/logging.hpp"

namespace orvane::voice_input {

namespace {

constexpr std::string_view kEngineLog = "app_lib::voice_input::engine";

asio::awaitable<async::AsyncLocked<VoiceEngineStatus>::Guard> lock_status(const VoiceApp& app) {
    auto locked = co_await app.engine_status->lock();
    if (!locked) fatal("voice engine status lock failed");
    co_return std::move(*locked);
}

void startup_status(const VoiceApp& app, bool ready, std::optional<std::string> detail) {
    if (app.startup_status) app.startup_status(ready, std::move(detail));
}

}  // namespace

std::string_view voice_engine_status_name(VoiceEngineState state) {
    switch (state) {
        case VoiceEngineState::loading: return "loading";
        case VoiceEngineState::ready: return "ready";
        case VoiceEngineState::error: return "error";
        case VoiceEngineState::unknown: break;
    }
    return "unknown";
}

std::optional<std::string> asr_engine_status_text(const VoiceEngineStatus& status) {
    switch (status.status) {
        case VoiceEngineState::unknown: return "ASR engine status is unknown. Engine is loading.";
        case VoiceEngineState::loading: return "ASR engine is loading.";
        case VoiceEngineState::ready: return std::nullopt;
        case VoiceEngineState::error: return "ASR engine error: " + status.message.value_or("");
    }
    return std::nullopt;
}

asio::awaitable<void> set_voice_engine_status(const VoiceApp& app, VoiceEngineStatus status) {
    {
        auto locked = co_await lock_status(app);
        *locked = status;
    }
    app.events->engine_status(voice_engine_status_name(status.status),
                              status.status == VoiceEngineState::error ? status.message : std::nullopt);
}

asio::awaitable<VoiceEngineStatus> get_voice_engine_status(const VoiceApp& app) {
    auto locked = co_await lock_status(app);
    co_return *locked;
}

asio::awaitable<std::optional<std::string>> voice_engine_unready_message(const VoiceApp& app) {
    VoiceEngineStatus copy;
    {
        auto locked = co_await lock_status(app);
        copy = *locked;
    }
    co_return asr_engine_status_text(copy);
}

asio::awaitable<void> init_voice_engine(const VoiceApp& app) {
    {
        auto locked = co_await lock_status(app);
        switch (locked->status) {
            case VoiceEngineState::ready: startup_status(app, true, std::nullopt); co_return;
            case VoiceEngineState::loading: startup_status(app, false, "Initialization already in progress"); co_return;
            case VoiceEngineState::error:
                ORVANE_LOG_WARN(kEngineLog, "[VoiceInput] Retrying after previous init error: {}",
                                locked->message.value_or(""));
                break;
            case VoiceEngineState::unknown: break;
        }
        *locked = VoiceEngineStatus{VoiceEngineState::loading, std::nullopt};
    }
    startup_status(app, false, "Initializing voice pipeline");
    co_await set_voice_engine_status(app, VoiceEngineStatus{VoiceEngineState::loading, std::nullopt});
    {
        auto manager = co_await lock_manager(app);
        if (!*manager) *manager = VoiceInputManager{};
    }
    startup_status(app, true, std::nullopt);
    co_await set_voice_engine_status(app, VoiceEngineStatus{VoiceEngineState::ready, std::nullopt});
    ORVANE_LOG_INFO(kEngineLog, "[VoiceInput] Voice pipeline host initialized");
}

}  // namespace orvane::voice_input
