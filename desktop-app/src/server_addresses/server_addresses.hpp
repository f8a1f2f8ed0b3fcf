#pragma once

// The addresses of the maker's cloud: the account server, and the voice server's HTTP and
// WebSocket bases. Each comes from an ordered list of environment variables (each also read with
// the prefix "VITE_") or its built-in default, and is checked before any credential goes there.
// Nothing is cached: every call reads the environment again.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvane::server_addresses {

inline constexpr std::string_view kDefaultAuthBaseUrl = "https://auth.orvane.app";
inline constexpr std::string_view kDefaultVoiceHttpBaseUrl = "https://voice.orvane.app";
inline constexpr std::string_view kDefaultVoiceWsBaseUrl = "wss://voice.orvane.app";

// Unicode white space trimmed at both ends, then every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view text);

// The first variable of `names` that is set to valid UTF-8 decides: its trimmed value, or the
// default when that is empty (later variables are not consulted). None set: the trimmed default.
std::string resolve_server_base_url(std::initializer_list<std::string_view> names, std::string_view default_url);

std::string auth_base_url();        // ORVANE_AUTH_BASE_URL, VITE_ORVANE_AUTH_BASE_URL
std::string voice_http_base_url();  // ORVANE_VOICE_HTTP_BASE_URL, ORVANE_VOICE_BASE_URL (+ VITE_)
std::string voice_ws_base_url();    // ORVANE_VOICE_WS_BASE_URL (+ VITE_)

// The trimmed address, when it is an absolute URL with a host, of scheme `scheme` ("https" or
// "wss"; the plain form "http" or "ws" only for a loopback host), without user name or password.
// Errors: "Orvane endpoint is not a valid URL", "Orvane endpoint must use <scheme>, except
// localhost in debug builds", "Orvane endpoint must not contain user credentials".
Result<std::string> validate_orvane_endpoint_url(std::string_view address, std::string_view scheme);

// Trimmed, and "/v1" appended unless it ends with "/v1", "/chat/completions",
// "/audio/transcriptions" or "/audio/speech", or contains "/v1/".
std::string normalize_openai_compatible_base_url(std::string_view address);

// True when the address names "localhost", an address of 127.0.0.0/8 or ::1.
bool is_loopback_url(std::string_view address);

// Scheme, host and port of an absolute address, lower-cased, the default port written out; none
// when the address does not parse.
std::optional<std::string> url_origin(std::string_view address);

// The address as it may be logged: no user name, password, query or fragment.
std::string loggable_url(std::string_view address);

}  // namespace orvane::server_addresses
