#pragma once

// Two seams the shortcut code reports through, each with an in-memory stand-in used until its
// owner lands:
// - VoiceSurface: the generations of the Voice surface (the floater or page that shows a voice
//   turn), the current-generation test and the events sent to the surface;
// - VoiceProcessQuery: what the voice-process runtime answers about itself;
// and the small neighbours the voice-target reporting calls (status light, delivery affixes).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::shortcut {

// An application event: its name and its JSON payload text.
struct AppEvent {
    std::string name;
    std::string payload_json;
    bool operator==(const AppEvent&) const = default;
};

class VoiceSurface {
public:
    virtual ~VoiceSurface() = default;
    // Starts a new generation and returns it.
    virtual std::uint64_t begin_generation() = 0;
    virtual std::uint64_t current_generation() const = 0;
    bool is_current_generation(std::uint64_t generation) const { return generation == current_generation(); }
    // Emits `event` only while `generation` is current; true when emitted.
    virtual bool emit_voice_surface_event_if_current(std::uint64_t generation, const AppEvent& event) = 0;
    virtual void hide_floater_for_generation(std::uint64_t generation) = 0;
};

class VoiceProcessQuery {
public:
    virtual ~VoiceProcessQuery() = default;
    // The generation of the running voice process; none when no process runs.
    virtual std::optional<std::uint64_t> active_voice_process_generation() const = 0;
    bool is_active_voice_process(std::uint64_t generation) const {
        return active_voice_process_generation() == generation;
    }
    // The generation of the voice process that holds `surface_generation`, if one does.
    virtual std::optional<std::uint64_t> voice_process_surface_owner(std::uint64_t surface_generation) const = 0;
    // Drops the active voice process whatever its generation.
    virtual void clear_voice_process() = 0;
    // Drops it only while it still has `generation`; true when it did.
    virtual bool clear_active_voice_process(std::uint64_t generation) = 0;
};

// The voice keyboard's status light and the pending delivery's text prefix and suffix.
class VoiceTargetNeighbours {
public:
    virtual ~VoiceTargetNeighbours() = default;
    virtual void post_keyboard_status_light_update(std::uint64_t generation) = 0;
    virtual void clear_delivery_text_affixes() = 0;
};

// ---- in-memory stand-ins ------------------------------------------------------------------------

class InMemoryVoiceSurface final : public VoiceSurface {
public:
    std::uint64_t begin_generation() override {
        std::lock_guard lock(mutex_);
        return ++generation_;
    }
    std::uint64_t current_generation() const override {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    bool emit_voice_surface_event_if_current(std::uint64_t generation, const AppEvent& event) override {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return false;
        emitted_.push_back(event);
        return true;
    }
    void hide_floater_for_generation(std::uint64_t generation) override {
        std::lock_guard lock(mutex_);
        if (generation == generation_) hidden_.push_back(generation);
    }
    std::vector<AppEvent> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<std::uint64_t> hidden() const {
        std::lock_guard lock(mutex_);
        return hidden_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::vector<AppEvent> emitted_;
    std::vector<std::uint64_t> hidden_;
};

class InMemoryVoiceProcessQuery final : public VoiceProcessQuery {
public:
    std::optional<std::uint64_t> active_voice_process_generation() const override {
        std::lock_guard lock(mutex_);
        return active_;
    }
    std::optional<std::uint64_t> voice_process_surface_owner(std::uint64_t surface_generation) const override {
        std::lock_guard lock(mutex_);
        if (active_ && surface_ == surface_generation) return active_;
        return std::nullopt;
    }
    void clear_voice_process() override {
        std::lock_guard lock(mutex_);
        active_.reset();
    }
    bool clear_active_voice_process(std::uint64_t generation) override {
        std::lock_guard lock(mutex_);
        if (active_ != generation) return false;
        active_.reset();
        return true;
    }
    void set_active(std::optional<std::uint64_t> generation, std::optional<std::uint64_t> surface = std::nullopt) {
        std::lock_guard lock(mutex_);
        active_ = generation;
        surface_ = surface;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> active_;
    std::optional<std::uint64_t> surface_;
};

class RecordingVoiceTargetNeighbours final : public VoiceTargetNeighbours {
public:
    void post_keyboard_status_light_update(std::uint64_t generation) override {
        std::lock_guard lock(mutex);
        status_light_updates.push_back(generation);
    }
    void clear_delivery_text_affixes() override {
        std::lock_guard lock(mutex);
        ++affix_clears;
    }
    std::mutex mutex;
    std::vector<std::uint64_t> status_light_updates;
    int affix_clears = 0;
};

}  // namespace orvane::shortcut
