#include "local_assistant/result_editing.hpp"

#include <charconv>
#include <mutex>

#include "delivery/assembly.hpp"
#include "delivery/revision.hpp"
#include "local_assistant/assistant_revision.hpp"
#include "voice_input/voice_app.hpp"
#include "voice_input/voice_turns.hpp"

namespace orvane::local_assistant {

namespace {

namespace asio = boost::asio;
using voice_input::VoiceApp;

// Result editing over the voice core: the running session's generation and its stop; the local
// assistant revises the result in a Dovuz Uvozeradi turn (the configured chat model's single
// completion where no assistant is given) and the turn is closed with the text the flow settled on.
class VoiceCoreEditingServices final : public delivery::ResultEditingServices {
public:
    VoiceCoreEditingServices(std::shared_ptr<voice_input::VoiceTurns> turns, llm::ResultRevisionDeps revision,
                             std::optional<AssistantEnvironment> assistant)
        : turns_(std::move(turns)), app_(turns_->app()), revision_(std::move(revision)) {
        if (assistant) assistant_.emplace(std::move(*assistant), revision_.config);
    }

    asio::awaitable<std::optional<std::uint64_t>> active_voice_session_generation() override {
        auto locked = co_await voice_input::lock_manager(*app_);
        auto& manager = *locked;
        if (!manager || !manager->active) co_return std::nullopt;
        std::lock_guard lock(mutex_);
        source_window_ = manager->active->source_window;
        co_return manager->active->surface_generation;
    }
    void emit_voice_input_processing(std::uint64_t surface_generation) override {
        app_->events->processing(surface_generation, std::nullopt, source_window());
    }
    asio::awaitable<delivery::EditingStopOutcome> stop_voice_session(std::uint64_t surface_generation) override {
        voice_input::StopVoiceSessionRequest request;
        request.source_window = source_window();
        request.expected_surface_generation = surface_generation;
        auto stopping = turns_->stop(std::move(request));
        auto stopped = co_await std::move(stopping);
        if (!stopped) {
            if (stopped.error().kind() == voice_input::VoiceInputOperationError::Kind::cancelled) {
                co_return delivery::editing_stop::Cancelled{};
            }
            co_return delivery::editing_stop::Failed{stopped.error().display()};
        }
        co_return delivery::editing_stop::Stopped{stopped->delivery_gate, std::move(stopped->text), std::string()};
    }
    asio::awaitable<std::expected<delivery::RevisionAnswer, std::string>> run_revision(
        delivery::RevisionRequest request) override {
        if (assistant_) {
            std::optional<std::uint64_t> window;
            std::uint64_t parsed = 0;
            const std::string from = source_window();
            if (!from.empty() && std::from_chars(from.data(), from.data() + from.size(), parsed).ec == std::errc())
                window = parsed;
            auto revising = assistant_->run(std::move(request), window);
            auto turned = co_await std::move(revising);
            co_return turned;
        }
        auto revising = llm::run_result_revision(
            revision_, {std::move(request.target_display_name), std::move(request.target_platform_identity),
                        std::move(request.instruction), std::move(request.text), request.surface_generation});
        ORVANE_CO_TRY(auto revised, co_await std::move(revising));
        co_return delivery::RevisionAnswer{std::move(revised), false};
    }
    asio::awaitable<std::expected<void, std::string>> finish_assistant_turn(std::string presentation) override {
        if (!assistant_) co_return std::expected<void, std::string>{};
        auto finishing = assistant_->finish(std::move(presentation));
        auto finished = co_await std::move(finishing);
        co_return finished;
    }

private:
    std::string source_window() {
        std::lock_guard lock(mutex_);
        return source_window_;
    }
    std::shared_ptr<voice_input::VoiceTurns> turns_;
    std::shared_ptr<const VoiceApp> app_;
    llm::ResultRevisionDeps revision_;
    std::optional<AssistantResultRevision> assistant_;
    std::mutex mutex_;
    std::string source_window_;
};

// The pending voice result as the shortcut dispatch reaches it.
class DeliveryPendingResultControl final : public shortcut::PendingResultControl {
public:
    DeliveryPendingResultControl(std::shared_ptr<delivery::DeliveryAssembly> delivery,
                                 std::shared_ptr<voice_input::VoiceTurns> turns, PendingGestureDecider decide,
                                 llm::ResultRevisionDeps revision, std::optional<AssistantEnvironment> assistant)
        : delivery_(std::move(delivery)),
          editing_services_(
              std::make_unique<VoiceCoreEditingServices>(std::move(turns), std::move(revision), std::move(assistant))),
          revision_(delivery_->state(), *editing_services_),
          decide_(std::move(decide)) {}

    shortcut::VoiceProcessOutcome retire_stale_pending_result(shortcut::ShortcutGesture gesture,
                                                              const shortcut::ShortcutAction& action) override {
        shortcut::VoiceProcessOutcome outcome;
        delivery_->state().retire_stale_pending_result(
            [&](bool blocked_by_pending_result) { outcome = decide_(gesture, action, blocked_by_pending_result); });
        return outcome;
    }
    asio::awaitable<Result<bool>> confirm_pending_result_from_shortcut(std::optional<std::uint64_t> surface) override {
        auto confirming = delivery_->confirmation().confirm_pending_result_from_shortcut(surface);
        const bool confirmed = co_await std::move(confirming);
        co_return Result<bool>(confirmed);
    }
    Result<bool> dismiss_voice_floater_lifecycle_state(std::optional<std::uint64_t> surface) override {
        return delivery_->lifecycle().dismiss_voice_floater_lifecycle_state(surface);
    }
    asio::awaitable<void> stop_voice_result_editing(std::optional<std::uint64_t> surface) override {
        co_await revision_.stop_result_editing(surface);
    }
    bool pending_result_accessible() override { return delivery_->state().has_pending_result_awaiting_confirmation(); }
    shortcut::PendingResultAccess pending_result_access_state() override {
        auto [accessible, generation] = delivery_->state().pending_result_access_state();
        return {accessible, generation};
    }

private:
    std::shared_ptr<delivery::DeliveryAssembly> delivery_;
    std::unique_ptr<VoiceCoreEditingServices> editing_services_;
    delivery::ResultRevision revision_;
    PendingGestureDecider decide_;
};

}  // namespace

std::shared_ptr<shortcut::PendingResultControl> make_pending_result_editing(
    std::shared_ptr<delivery::DeliveryAssembly> delivery, std::shared_ptr<voice_input::VoiceTurns> turns,
    PendingGestureDecider decide, llm::ResultRevisionDeps revision, std::optional<AssistantEnvironment> assistant) {
    return std::make_shared<DeliveryPendingResultControl>(std::move(delivery), std::move(turns), std::move(decide),
                                                          std::move(revision), std::move(assistant));
}

}  // namespace orvane::local_assistant
