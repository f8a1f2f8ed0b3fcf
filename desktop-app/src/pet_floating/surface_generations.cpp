/*
 * Numbers each claim on the voice surface and lets shows, hides and events through only while
 * their number is the current one. Claims draw from counter_ and store the number in current_
 * under mutex_; a claim that is not kept puts the earlier number back, but only if no other has
 * replaced it. told_nothing_ marks a generation whose latest event recognised nothing, so that its
 * next hide is skipped once. make_companion_voice_surface connects this to the companion by
 * posting the work and checking the number again when it runs.
 */
#include "pet_floating/surface_generations.hpp"

#include "base/logging.hpp"
#include "pet_floating/companion.hpp"

namespace orvane::pet_floating {

namespace {
constexpr std::string_view kVoiceSurfaceLog = "voice_surface";

// Whether `event` ends its turn with nothing recognised: no result at all, or an empty final text
// (its payload written compactly, as the events are; a text of spaces is empty too).
bool tells_nothing_recognised(const shortcut::AppEvent& event) {
    if (event.name == "voice-input-no-result") return true;
    if (event.name != "voice-input-done") return false;
    constexpr std::string_view kText = "\"text\":\"";
    const std::string_view payload = event.payload_json;
    const auto at = payload.find(kText);
    if (at == std::string_view::npos) return false;
    // After the opening quote and any spaces, a closing quote means an empty text. A text that
    // begins with a quotation mark is escaped in JSON, so a backslash is found first and it is not
    // taken for empty.
    const auto end = payload.find_first_not_of(' ', at + kText.size());
    return end != std::string_view::npos && payload[end] == '"';
}
}  // namespace

VoiceSurfaceGenerationGuard::VoiceSurfaceGenerationGuard(VoiceSurfaceGenerationGuard&& other) noexcept
    : owner_(other.owner_), previous_(other.previous_), generation_(other.generation_), committed_(other.committed_) {
    // Leaves the moved-from guard without an owner, so only one of the two can roll back.
    other.owner_ = nullptr;
}

// Leaving a scope early thus undoes the claim without any call, unless commit() ran or the guard
// was moved from.
VoiceSurfaceGenerationGuard::~VoiceSurfaceGenerationGuard() {
    if (owner_ != nullptr && !committed_) owner_->roll_back(previous_, generation_);
}

// Gives up the rollback in every case and reports whether the generation is still current. False
// means that another claim took over in the meantime, or that this guard had been moved from.
bool VoiceSurfaceGenerationGuard::commit() && {
    committed_ = true;
    const bool current = owner_ != nullptr && owner_->is_current(generation_);
    owner_ = nullptr;
    return current;
}

VoiceSurfaceGenerations::VoiceSurfaceGenerations(VoiceSurfaceOutlets outlets) : outlets_(std::move(outlets)) {}

// A claim for good: nothing is returned that could roll it back. The mark is cleared because it
// belonged to the generation being replaced.
std::uint64_t VoiceSurfaceGenerations::claim() {
    const std::uint64_t drawn = counter_.fetch_add(1);
    std::lock_guard lock(mutex_);
    current_ = drawn;
    told_nothing_.reset();
    return drawn;
}

// The earlier number is read and replaced under one lock, so no other claim can slip in between
// and be lost on rollback. The guard keeps a plain pointer to this object and must not outlive it.
VoiceSurfaceGenerationGuard VoiceSurfaceGenerations::begin() {
    const std::uint64_t drawn = counter_.fetch_add(1);
    std::optional<std::uint64_t> previous;
    {
        std::lock_guard lock(mutex_);
        previous = current_;
        current_ = drawn;
        told_nothing_.reset();
    }
    return VoiceSurfaceGenerationGuard(this, previous, drawn);
}

void VoiceSurfaceGenerations::roll_back(std::optional<std::uint64_t> previous, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // Only the generation still in place may be undone. If 5 replaced 4 and 6 has since
        // replaced 5, dropping the guard of 5 must leave 6 alone and not bring back 4.
        if (current_ != generation) return;
        current_ = previous;
    }
    ORVANE_LOG_DEBUG(kVoiceSurfaceLog, "[VoiceSurface] Rolled back uncommitted generation={}", generation);
}

VoiceSurfaceGenerations::OwnerClaim VoiceSurfaceGenerations::claim_for_voice_process(
    const std::function<bool(std::uint64_t drawn)>& owns_voice_process) {
    const std::uint64_t drawn = counter_.fetch_add(1);
    std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> remembered = current_;
    // Set before the question is asked and put back if the answer is no, all under one lock, so
    // other threads never see the trial value through current(). On a refusal told_nothing_ stays
    // as it was, and the drawn number is used up.
    current_ = drawn;
    const bool matched = owns_voice_process && owns_voice_process(drawn);
    if (!matched)
        current_ = remembered;
    else
        told_nothing_.reset();
    return {matched, drawn};
}

std::optional<std::uint64_t> VoiceSurfaceGenerations::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// The answer can be out of date as soon as the lock is released; work that depends on it belongs
// in run_if_current.
bool VoiceSurfaceGenerations::is_current(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return current_ == generation;
}

bool VoiceSurfaceGenerations::run_if_current(std::uint64_t generation, const std::function<void()>& step) {
    // with_current needs a value to hand back, so the step returns true merely to show that it
    // ran. An empty optional means the generation was no longer current.
    return with_current(generation,
                        [&] {
                            step();
                            return true;
                        })
        .has_value();
}

bool VoiceSurfaceGenerations::show_floater_if_current(std::uint64_t generation, const std::function<void()>& show) {
    return run_if_current(generation, show);
}

bool VoiceSurfaceGenerations::hide_floater_if_current(std::uint64_t generation, const std::function<void()>& hide) {
    return run_if_current(generation, hide);
}

// Does not check the generation here: the posted work does so when it runs, which may be after a
// newer claim.
void VoiceSurfaceGenerations::show_floater_for_generation(std::uint64_t generation) {
    if (outlets_.post_floater_show) outlets_.post_floater_show(generation);
}

// Three stages in a fixed order: release the shortcuts, see whether the floater should stay, then
// post the hide. Only a failed release stops it; the bool inside a successful result is not looked
// at.
void VoiceSurfaceGenerations::hide_floater_for_generation(std::uint64_t generation) {
    // Enter and Escape of the interaction are grabbed system-wide: a floater hidden while they are
    // still held would leave the desktop without them and nothing on screen to say why.
    if (outlets_.release_voice_shortcut_ownership) {
        if (auto released = outlets_.release_voice_shortcut_ownership(generation); !released) {
            ORVANE_LOG_ERROR(kVoiceSurfaceLog,
                             "[Dorvik] Refusing to hide Voice surface before temporary shortcuts are released "
                             "surface_generation={}: {}",
                             generation, released.error().message());
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The mark holds off one hide only. After "voice-input-no-result" in generation 7, the
        // first hide for 7 clears the mark and returns, and a second one is posted as usual.
        if (told_nothing_ == generation && current_ == generation) {
            told_nothing_.reset();
            ORVANE_LOG_INFO(kVoiceSurfaceLog,
                            "[VoiceSurface] floater kept to tell that nothing was recognised surface_generation={}",
                            generation);
            return;
        }
    }
    if (outlets_.post_floater_hide) outlets_.post_floater_hide(generation);
}

// Like begin(), but with a plain value in place of a guard, so nothing is undone unless the caller
// passes it to roll_back_generation. A previous of 0 stands for no earlier generation.
shortcut::VoiceSurface::Reservation VoiceSurfaceGenerations::reserve_generation() {
    const std::uint64_t drawn = counter_.fetch_add(1);
    std::lock_guard lock(mutex_);
    const std::uint64_t previous = current_.value_or(0);
    current_ = drawn;
    told_nothing_.reset();
    return {drawn, previous};
}

bool VoiceSurfaceGenerations::roll_back_generation(const Reservation& reservation) {
    {
        std::lock_guard lock(mutex_);
        if (current_ != reservation.generation) return false;
        current_ = reservation.previous == 0 ? std::nullopt : std::optional<std::uint64_t>(reservation.previous);
    }
    ORVANE_LOG_DEBUG(kVoiceSurfaceLog, "[VoiceSurface] Rolled back uncommitted generation={}", reservation.generation);
    return true;
}

bool VoiceSurfaceGenerations::emit_voice_surface_event_if_current(std::uint64_t generation,
                                                                  const shortcut::AppEvent& event) {
    // Emitted under the lock: once a newer generation is claimed, no event of this one can reach
    // the pages, however late its producer runs.
    return run_if_current(generation, [&] {
        // The latest event decides: one that carries a text after an empty result clears the mark,
        // and the next hide goes through.
        if (tells_nothing_recognised(event))
            told_nothing_ = generation;
        else
            told_nothing_.reset();
        if (outlets_.emit_window_event) outlets_.emit_window_event(event.name, event.payload_json);
    });
}

// `take` runs under the lock, so no newer claim can come between the check and the taking. It must
// not be empty, as it is called unchecked. An empty result can mean a stale generation or an empty
// answer from `take` itself.
std::optional<bool> VoiceSurfaceGenerations::take_voice_process_if_surface_current(
    std::uint64_t generation, const std::function<std::optional<bool>()>& take) {
    std::lock_guard lock(mutex_);
    if (current_ != generation) return std::nullopt;
    return take();
}

std::shared_ptr<VoiceSurfaceGenerations> make_companion_voice_surface(
    std::shared_ptr<PetCompanion> companion, std::function<void(std::function<void()>)> post_main,
    std::function<void(std::string_view name, const std::string& payload_json)> emit_window_event,
    std::function<void(std::uint64_t generation)> dismissed,
    std::function<Result<bool>(std::uint64_t generation)> release_voice_shortcut_ownership) {
    // The outlets need the surface before it exists, so they share a slot that is filled once it
    // is built. The slot is weak because the surface owns the outlets: a strong pointer would form
    // a cycle and the surface would never be freed.
    auto surface_slot = std::make_shared<std::weak_ptr<VoiceSurfaceGenerations>>();
    auto surface = std::make_shared<VoiceSurfaceGenerations>(VoiceSurfaceOutlets{
        .emit_window_event = std::move(emit_window_event),
        .post_floater_show =
            [post_main, surface_slot, companion](std::uint64_t generation) {
                post_main([surface_slot, companion, generation] {
                    // Posted work may run after the surface is gone; the lock then fails and
                    // nothing is shown.
                    if (auto surface = surface_slot->lock())
                        surface->show_floater_if_current(generation, [&] {
                            if (companion) companion->show_floater();
                        });
                });
            },
        .post_floater_hide =
            [post_main, surface_slot, companion, dismissed = std::move(dismissed)](std::uint64_t generation) {
                // `dismissed` is copied into each task, not moved, because this outlet can be
                // called again for later generations.
                post_main([surface_slot, companion, generation, dismissed] {
                    auto surface = surface_slot->lock();
                    if (!surface) return;
                    // Hiding and the dismissed notice share one check, so a hide overtaken by a
                    // newer generation neither removes that one's floater nor reports a dismissal.
                    surface->hide_floater_if_current(generation, [&] {
                        if (companion) companion->hide_floater();
                        if (dismissed) dismissed(generation);
                    });
                });
            },
        .release_voice_shortcut_ownership = std::move(release_voice_shortcut_ownership)});
    *surface_slot = surface;
    return surface;
}

}  // namespace orvane::pet_floating
