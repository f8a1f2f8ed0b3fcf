#pragma once

// In-memory doubles of the voice core's seams, for tests.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>
#include "app_settings/preferred_audio_input.hpp"
#include "delivery/gate.hpp"
#include "quor_voice_pipeline/runner.hpp"
#include "quor_voice_pipeline/types.hpp"
#include "quor_voice_provider/deadlines.hpp"
#include "quor_voice_provider/engine_config.hpp"
#include "voice_input/cloud_voice_runtime.hpp"

namespace orvane::voice_input {

class UnavailablePolish final : public PolishContextSource, public PolishPipelineFactory {
public:
    boost::asio::awaitable<std::expected<PreparedPolishContext, std::string>> prepare_polish_context(
        PolishRequest) override {
        co_return std::unexpected(std::string(kPolishUnavailable));
    }
    std::expected<TurnPipeline, std::string> build_polish_pipeline(const PreparedPolishContext&,
                                                                   const quor::voice::AsrEngineConfig&) override {
        return std::unexpected(std::string(kPolishUnavailable));
    }
};

// A fixed preference, for tests and for a program without settings.
class FixedAudioInputPreference final : public AudioInputPreference {
public:
    explicit FixedAudioInputPreference(app_settings::PreferredAudioInput input, bool routed = true)
        : input_(std::move(input)), routed_(routed) {}
    bool preferred_audio_input_routing_read() override { return routed_; }
    app_settings::PreferredAudioInput effective_preferred_audio_input() override { return input_; }
    void report_no_keyboard_microphone() override { routed_ = true; }

private:
    app_settings::PreferredAudioInput input_;
    bool routed_;
};

// No keyboard profile: no key is the profile's, no voice process has an owner, no light changes.
class UnmanagedKeyboardProfiles final : public KeyboardProfileHooks {
public:
    std::optional<std::string> active_voice_process_owner(std::uint64_t) override { return std::nullopt; }
    ManagedShortcutSource managed_shortcut_source_for_action(const std::string&) override { return {}; }
    void post_keyboard_status_light_update(std::uint64_t) override {}
};

// No voice keyboard: discovery finds nothing and, like any discovery that found no keyboard
// microphone, says so to the routing it is given; nothing opens.
class NoKeyboardMicrophone final : public KeyboardMicrophone {
public:
    explicit NoKeyboardMicrophone(std::shared_ptr<AudioInputPreference> routing = nullptr)
        : routing_(std::move(routing)) {}
    boost::asio::awaitable<std::expected<std::size_t, KeyboardDiscoveryFailure>> discover_orvane_devices() override {
        if (routing_) routing_->report_no_keyboard_microphone();
        co_return 0;
    }
    boost::asio::awaitable<std::expected<std::unique_ptr<KeyboardMicrophoneInput>, std::string>>
    open_keyboard_microphone(KeyboardMicrophoneIdentity, std::shared_ptr<std::atomic<bool>>) override {
        co_return std::unexpected(std::string("keyboard microphone is not ready"));
    }

private:
    std::shared_ptr<AudioInputPreference> routing_;
};

// The delivery state as a voice session without a held target sees it: no lease to take, nothing
// to release; counts the calls so tests can see the gate released.
class InMemoryVoiceDelivery final : public delivery::VoiceDelivery {
public:
    delivery::TakenTargetLease take_active_target_lease(const delivery::DeliveryGate& gate) override {
        std::lock_guard lock(mutex_);
        ++takes_;
        return {std::exchange(lease_to_hand, nullptr), gate};
    }
    bool release_active_target_lease(std::optional<std::uint64_t>) override {
        std::lock_guard lock(mutex_);
        ++lease_releases_;
        return false;
    }
    bool release_delivery_gate(const delivery::DeliveryGate& gate) override {
        std::lock_guard lock(mutex_);
        released_gates_.push_back(gate);
        return false;
    }
    // No result waits here unless told (`waiting_under`): every turn is then a dictation of its own.
    bool result_waits_under(std::uint64_t generation) const override {
        std::lock_guard lock(mutex_);
        return waiting_under == generation;
    }
    // The waiting result takes the failure of a spoken revision (recorded) once one waits.
    bool give_back_after_failed_revision(std::uint64_t generation, const std::string& message) override {
        std::lock_guard lock(mutex_);
        if (waiting_under != generation) return false;
        given_back.push_back(message);
        return true;
    }
    std::vector<std::string> given_back_copy() const {
        std::lock_guard lock(mutex_);
        return given_back;
    }
    std::vector<delivery::DeliveryGate> released_gates() const {
        std::lock_guard lock(mutex_);
        return released_gates_;
    }
    int takes() const {
        std::lock_guard lock(mutex_);
        return takes_;
    }

    // What the next take hands out (none by default).
    std::shared_ptr<delivery::ActiveTargetLease> lease_to_hand;
    // The surface generation a result waits under, for a turn that records a spoken revision.
    std::optional<std::uint64_t> waiting_under;
    std::vector<std::string> given_back;

private:
    mutable std::mutex mutex_;
    int takes_ = 0;
    int lease_releases_ = 0;
    std::vector<delivery::DeliveryGate> released_gates_;
};

// Without the shortcut runtime no voice process holds temporary shortcuts.
class NoShortcutLayer final : public ShortcutLayerRelease {
public:
    void release_temporary_voice_shortcuts_for_gate(std::uint64_t) override {}
};

// Without a desktop to type into, typing fails with the text the input simulation gives then.
class NoTextTyping final : public TextTyping {
public:
    std::expected<void, std::string> type_text_via_input_simulation(std::string) override {
        return std::unexpected(std::string("input simulation unavailable"));
    }
};

// The recognition settings without an account: every turn fails with this text.
class UnavailableCloudVoice final : public CloudVoiceRuntime {
public:
    std::expected<quor::voice::AsrEngineConfig, std::string> resolve_cloud_voice_runtime(
        const std::optional<std::string>&) override {
        return std::unexpected(std::string("cloud voice is not available"));
    }
};

// No vocabulary and no profile: the turn's recognition context carries neither.
class NoAsrPersonalization final : public AsrPersonalization {
public:
    std::optional<quor::pipeline::HotwordList> turn_hotwords() override { return std::nullopt; }
    std::optional<std::string> personalization_profile_hint() override { return std::nullopt; }
};

// Lets every polish record go (a benchmark's endless turns).
class IgnoredPolishRecords final : public PolishRecordSink {
public:
    void record_polish_activity(const PolishRecord&) override {}
};

// Keeps every polish record the voice core writes.
class RecordedPolishRecords final : public PolishRecordSink {
public:
    void record_polish_activity(const PolishRecord& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    std::mutex mutex;
    std::vector<PolishRecord> records;
};

}  // namespace orvane::voice_input
