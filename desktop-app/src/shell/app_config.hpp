#pragma once

// The application's configuration, fixed at build time: identity, the main window, the security
// policy and the deep-link scheme.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_assets.hpp"

namespace orvane::shell {

struct WindowSize {
    int width = 0;
    int height = 0;
};

struct WindowSpec {
    std::string_view label;
    std::string_view page;  // request path under the page origin
    std::string_view title;
    WindowSize inner_size;
    WindowSize min_inner_size;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool transparent = false;
    bool decorations = true;
    bool centered = true;
};

// A window's first size and smallest size, fitted to the work area (the monitor less its panels)
// it opens on: a configured size larger than the screen would open past its edges, and a smallest
// size larger than it would be kept by the window manager all the same.
struct WindowFit {
    WindowSize size;
    WindowSize min_size;
};
WindowFit fit_in_work_area(const WindowSpec& spec, WindowSize work_area);

inline constexpr std::string_view kMainWindowLabel = "main";

inline constexpr WindowSpec kMainWindow{
    .label = kMainWindowLabel,
    .page = "/index.html",
    .title = "Orvane",
    .inner_size = {1280, 860},
    .min_inner_size = {1024, 680},
    .transparent = true,
    .decorations = false,
};

// The desktop pet and the voice floater: hidden until placed, never focused, always above.
inline constexpr std::string_view kCompanionWindowLabel = "companion";
inline constexpr WindowSpec kCompanionWindow{
    .label = kCompanionWindowLabel,
    .page = "/companion.html",
    .title = "Orvane Companion",
    .inner_size = {200, 220},
    .min_inner_size = {1, 1},
    .resizable = false,
    .visible = false,
    .focus = false,
    .transparent = true,
    .decorations = false,
    .centered = false,
};

inline constexpr std::string_view kDeepLinkScheme = "orvane";
inline constexpr std::string_view kPackageAuthors = "you";
inline constexpr std::string_view kPackageDescription = "Orvane, a voice-first desktop companion";

// The maker's cloud services the pages may talk to; the same hosts as the built-in service
// addresses.
inline constexpr std::string_view kAccountServiceOrigin = "https://account.orvane.app";
inline constexpr std::string_view kVoiceServiceHttpOrigin = "https://voice.orvane.app";
inline constexpr std::string_view kVoiceServiceWsOrigin = "wss://voice.orvane.app";

// The local API listens on the port of ORVANE_LOCAL_API_PORT (default 17831) or one of the nine
// after it; those are the only loopback ports a page may reach.
inline constexpr std::uint16_t kDefaultLocalApiPort = 17831;
inline constexpr int kLocalApiPortSpan = 10;
std::vector<std::uint16_t> local_api_ports(std::optional<std::string_view> configured_port);

// The document `html` with `<meta name="orvane-local-api" content="<base_url>">` first in its head
// (or first of all when it has none).
std::string with_local_api_address(std::string html, std::string_view base_url);
// The port of "http://127.0.0.1:<port>"; none for any other text.
std::optional<std::uint16_t> local_api_port_of(std::string_view base_url);

// The security policy of a page: the fixed directives, with the hashes of the scripts the page
// may run and the loopback sources of `loopback_ports`.
std::string content_security_policy(std::span<const PageHash> hashes, std::span<const std::uint16_t> loopback_ports);

}  // namespace orvane::shell
