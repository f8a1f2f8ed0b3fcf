#pragma once

// The voice events: the one place where the state of a dictation is announced to the pages.
// Each emitter sends a "voice.*" bus event to the page client that owns the session, mirrors it
// as the matching "voice-input-*" application event while the Voice surface still shows that
// generation, and writes one log line. Emitters never fail towards their callers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shortcut/voice_seams.hpp"

namespace orvane::voice_input {

// A message for the page clients of the event bus (version "2.0"); `params_json` is a JSON object
// whose members are in ascending byte order.
struct BusEvent {
    std::string method;
    std::string params_json;
    bool operator==(const BusEvent&) const = default;
};

// Where voice events leave the voice core: the event bus and the pages' window events.
class VoiceEventSink {
public:
    virtual ~VoiceEventSink() = default;
    // False when no stream is registered under `client_id` (the event is dropped).
    virtual bool send_bus_event_to_client(const std::string& client_id, const BusEvent& event) = 0;
    virtual void broadcast_bus_event(const BusEvent& event) = 0;
    // An event to every web view (the engine status, the latency marks).
    virtual void emit_window_event(std::string_view name, const std::string& payload_json) = 0;
};

// The program's sink until the event bus lands: window events go to the listener it is made with
// (the pages); bus events nowhere, since no page client holds a bus stream yet.
class ListenerVoiceEventSink final : public VoiceEventSink {
public:
    using WindowListener = std::function<void(std::string_view name, const std::string& payload_json)>;

    explicit ListenerVoiceEventSink(WindowListener listener) : window_(std::move(listener)) {}
    // False: no stream is registered under any client.
    bool send_bus_event_to_client(const std::string& client_id, const BusEvent& event) override;
    void broadcast_bus_event(const BusEvent& event) override;
    void emit_window_event(std::string_view name, const std::string& payload_json) override;

private:
    const WindowListener window_;
};

class VoiceEvents {
public:
    VoiceEvents(std::shared_ptr<VoiceEventSink> sink, std::shared_ptr<shortcut::VoiceSurface> surface,
                std::function<void(std::uint64_t)> post_status_light = {})
        : sink_(std::move(sink)), surface_(std::move(surface)), post_status_light_(std::move(post_status_light)) {}

    using Client = std::optional<std::string>;

    void started(std::uint64_t generation, const Client& client, const std::string& source_window,
                 const std::string& mode, std::string_view activation, bool remote_audio);
    void level(std::uint64_t generation, const Client& client, const std::string& source_window, float level);
    void partial(std::uint64_t generation, const Client& client, const std::string& source_window,
                 const std::string& text, std::string_view stream_kind);
    void asr_final(std::uint64_t generation, const Client& client, const std::string& source_window,
                   const std::string& text);
    void processing(std::uint64_t generation, const Client& client, const std::string& source_window);
    void done(std::uint64_t generation, const Client& client, const std::string& source_window, const std::string& text,
              bool committed_to_target);
    void error(std::uint64_t generation, const Client& client, const std::string& source_window,
               const std::string& message);
    void engine_status(std::string_view status, const std::optional<std::string>& message);
    void activation_state_changed(const Client& client, const std::string& source_window, std::string_view state);
    void turn_state_changed(const Client& client, const std::string& source_window, std::string_view state,
                            std::uint64_t grace_ms);

    VoiceEventSink& sink() { return *sink_; }
    shortcut::VoiceSurface& surface() { return *surface_; }

private:
    void mirror(std::uint64_t generation, std::string name, std::string payload_json);
    void to_client(const Client& client, BusEvent event);

    std::shared_ptr<VoiceEventSink> sink_;
    std::shared_ptr<shortcut::VoiceSurface> surface_;
    std::function<void(std::uint64_t)> post_status_light_;
};

}  // namespace orvane::voice_input
