#pragma once

// The token a voice turn carries from its start to its delivery, and what the voice session asks
// of the delivery state while it runs. The lease itself (the focused target captured when the
// shortcut started) belongs to the delivery state; the voice session only passes it on or drops
// it, so it sees the lease as an opaque shared object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::delivery {

// An event a turn's surface emits: its name and its JSON payload text.
struct AppEvent {
    std::string name;
    std::string payload_json;
    bool operator==(const AppEvent&) const = default;
};

struct DeliveryGate {
    // The voice process whose temporary Voice shortcuts this turn holds.
    std::optional<std::uint64_t> voice_process_generation;
    // The lease revision this turn expects; absent until the lease is held.
    std::optional<std::uint64_t> lease_revision;
    // The Voice surface generation of this turn; absent when the turn owns no surface.
    std::optional<std::uint64_t> surface_generation;
    bool operator==(const DeliveryGate&) const = default;
};

// Defined with the process-wide lease slot.
struct ActiveTargetLease;

struct TakenTargetLease {
    std::shared_ptr<ActiveTargetLease> lease;  // null when nothing was taken
    DeliveryGate gate;                         // with the new revision when taken, else unchanged
};

// What the voice session core calls on the delivery state.
class VoiceDelivery {
public:
    virtual ~VoiceDelivery() = default;
    // Moves the held lease out when the gate's revision is current.
    virtual TakenTargetLease take_active_target_lease(const DeliveryGate& gate) = 0;
    // Drops the held lease when `expected` is the current revision; true when it did.
    virtual bool release_active_target_lease(std::optional<std::uint64_t> expected) = 0;
    // Releases the gate's temporary Voice shortcuts, then its lease; true when anything was released.
    virtual bool release_delivery_gate(const DeliveryGate& gate) = 0;
    // Whether a result waits bound to `surface_generation`: the turn of that generation records
    // the spoken instruction that revises it.
    virtual bool result_waits_under(std::uint64_t surface_generation) const = 0;
    // A failed turn of `surface_generation` that was recording the spoken instruction for the
    // result waiting there: the result waits again as it was, and the floater is told that the
    // revision failed and why. False when no result waits under that generation (the turn was a
    // dictation of its own).
    virtual bool give_back_after_failed_revision(std::uint64_t surface_generation, const std::string& reason) = 0;
};

}  // namespace orvane::delivery
