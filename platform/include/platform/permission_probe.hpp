#pragma once

// The operating system's permissions for accessibility control, the microphone and screen
// recording: their state, a request for each, and the system's settings page for the microphone.
// On X11 nothing needs granting; a Wayland session without an X display cannot give synthesized
// input or screen capture to this program at all.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace orvane::platform {

enum class PermissionState : std::uint8_t { granted, not_required, not_determined, denied, restricted, unsupported };

struct PermissionStatus {
    PermissionState accessibility = PermissionState::not_required;
    PermissionState microphone = PermissionState::not_required;
    PermissionState screen_recording = PermissionState::not_required;

    friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
};

enum class Permission : std::uint8_t { accessibility, microphone, screen_recording };

class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;
    // Blocking; run it on the blocking pool.
    virtual Result<PermissionStatus> read_status() = 0;
    // Asks the system for the permission where it has such a request (blocking).
    virtual Result<void> request(Permission permission) = 0;
    // Starts the system's sound settings and does not wait for them. Fails with "open microphone
    // settings: …", or "open microphone settings: no settings program found (gnome-control-center
    // or pavucontrol)" when the system has neither program.
    virtual Result<void> open_microphone_settings() = 0;
};

using EnvReader = std::function<std::optional<std::string>(std::string_view)>;

// The Linux probe over the session's environment (DISPLAY, WAYLAND_DISPLAY, PATH) and `spawner`.
std::unique_ptr<PermissionProbe> make_permission_probe(std::shared_ptr<ProcessSpawner> spawner, EnvReader env = {});

}  // namespace orvane::platform
