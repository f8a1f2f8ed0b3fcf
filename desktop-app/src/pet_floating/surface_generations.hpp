#pragma once

// The Voice surface's generations: the one token that scopes everything a voice interaction
// shows. Each interaction claims a fresh generation; every later event, floater show or hide and
// pending-result update names its generation and is carried out only while that generation is
// still the current one. The currency test and the work it guards run under one lock that every
// claim also takes, so a step of an older generation can never run after a newer one was claimed.
//
// Numbers come from one atomic counter, drawn before the lock: the first generation of a run is 1,
// and a number is never handed out twice, even when its claim fails or is rolled back.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <expected>

#include "base/error.hpp"
#include "shortcut/voice_seams.hpp"

namespace orvane::pet_floating {

class VoiceSurfaceGenerations;

// A generation reserved and not yet confirmed. Moved, never copied; committing consumes it, and
// destroying it uncommitted gives the surface back to what it held before, unless a newer claim
// has taken it meanwhile.
class VoiceSurfaceGenerationGuard {
public:
    VoiceSurfaceGenerationGuard(VoiceSurfaceGenerationGuard&& other) noexcept;
    VoiceSurfaceGenerationGuard& operator=(VoiceSurfaceGenerationGuard&&) = delete;
    VoiceSurfaceGenerationGuard(const VoiceSurfaceGenerationGuard&) = delete;
    ~VoiceSurfaceGenerationGuard();

    std::uint64_t generation() const { return generation_; }
    std::optional<std::uint64_t> previous() const { return previous_; }
    // True when the reserved generation is still current; never rolls back.
    bool commit() &&;

private:
    friend class VoiceSurfaceGenerations;
    VoiceSurfaceGenerationGuard(VoiceSurfaceGenerations* owner, std::optional<std::uint64_t> previous,
                                std::uint64_t generation)
        : owner_(owner), previous_(previous), generation_(generation) {}
    VoiceSurfaceGenerations* owner_;
    std::optional<std::uint64_t> previous_;
    std::uint64_t generation_;
    bool committed_ = false;
};

// Where the generations' effects go: events to the pages, and the floater shown or hidden on the
// main thread (each already checked against the current generation when it is called).
struct VoiceSurfaceOutlets {
    std::function<void(std::string_view name, const std::string& payload_json)> emit_window_event;
    // Posts the generation-scoped floater show/hide; the posted task calls back into
    // `show_floater_if_current` / `hide_floater_if_current` on the main thread.
    std::function<void(std::uint64_t generation)> post_floater_show;
    std::function<void(std::uint64_t generation)> post_floater_hide;
    // Releases the temporary Voice shortcuts of the voice process that owns a surface generation
    // (true when it released them, false when none owned it); a hide waits for it and does not
    // happen when it fails.
    std::function<Result<bool>(std::uint64_t generation)> release_voice_shortcut_ownership;
};

class VoiceSurfaceGenerations final : public shortcut::VoiceSurface {
public:
    explicit VoiceSurfaceGenerations(VoiceSurfaceOutlets outlets = {});

    // The plain claim: always succeeds and replaces whatever was current.
    std::uint64_t claim();
    // A reservation that rolls back unless committed.
    VoiceSurfaceGenerationGuard begin();
    // Claims only while `owns_voice_process(drawn)` answers true; it runs under the surface lock
    // (and may take the voice process's lock below it, never this one). On no match the state is
    // put back as it was; the drawn number is spent either way.
    OwnerClaim claim_for_voice_process(const std::function<bool(std::uint64_t drawn)>& owns_voice_process) override;

    std::optional<std::uint64_t> current() const;
    bool is_current(std::uint64_t generation) const;

    // Runs `step` under the surface lock only while `generation` is current; none when stale. The
    // step must not call back into this object and must not wait.
    template <class Step>
    auto with_current(std::uint64_t generation, Step&& step) -> std::optional<decltype(step())> {
        std::lock_guard lock(mutex_);
        if (current_ != generation) return std::nullopt;
        return step();
    }
    bool run_if_current(std::uint64_t generation, const std::function<void()>& step);

    // The floater's two main-thread steps: `show` / `hide` run only while current.
    bool show_floater_if_current(std::uint64_t generation, const std::function<void()>& show);
    bool hide_floater_if_current(std::uint64_t generation, const std::function<void()>& hide);
    // Generation-scoped show/hide from any thread: posted to the main thread, where the
    // generation is tested again, so a show posted before a newer claim is dropped there.
    void show_floater_for_generation(std::uint64_t generation);

    // shortcut::VoiceSurface (0 stands for "no generation" there).
    std::uint64_t begin_generation() override { return claim(); }
    std::uint64_t current_generation() const override { return current().value_or(0); }
    Reservation reserve_generation() override;
    bool roll_back_generation(const Reservation& reservation) override;
    bool emit_voice_surface_event_if_current(std::uint64_t generation, const shortcut::AppEvent& event) override;
    void hide_floater_for_generation(std::uint64_t generation) override;
    std::optional<bool> take_voice_process_if_surface_current(
        std::uint64_t generation, const std::function<std::optional<bool>()>& take) override;

    // The number the next claim draws (tests and benchmarks).
    std::uint64_t next_number_for_test() const { return counter_.load(); }

private:
    friend class VoiceSurfaceGenerationGuard;
    void roll_back(std::optional<std::uint64_t> previous, std::uint64_t generation);

    VoiceSurfaceOutlets outlets_;
    std::atomic<std::uint64_t> counter_{1};
    mutable std::mutex mutex_;
    std::optional<std::uint64_t> current_;
    // The generation whose last event told that its turn recognised nothing: the floater stays to
    // say so, and the page that says it lets it go (a failure's way), so the turn's own hide is
    // not carried out. Any later event of that generation, or a newer claim, ends it.
    std::optional<std::uint64_t> told_nothing_;
};

class PetCompanion;

// The Voice surface's generations over the companion window: their events to the pages through
// `emit_window_event`, their floater shown and hidden in `companion` on the main thread through
// `post_main`, and `dismissed` told there of each generation whose floater was hidden; a hide
// first gives back the generation's temporary Voice shortcuts through
// `release_voice_shortcut_ownership`. Without a
// companion (the voice road assembled alone) the floater has nowhere to show.
std::shared_ptr<VoiceSurfaceGenerations> make_companion_voice_surface(
    std::shared_ptr<PetCompanion> companion, std::function<void(std::function<void()>)> post_main,
    std::function<void(std::string_view name, const std::string& payload_json)> emit_window_event,
    std::function<void(std::uint64_t generation)> dismissed,
    std::function<Result<bool>(std::uint64_t generation)> release_voice_shortcut_ownership);

}  // namespace orvane::pet_floating
