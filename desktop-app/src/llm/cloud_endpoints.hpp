#pragma once

// Addresses of the maker's cloud: the base of its chat service, taken from the environment or the
// built-in default, and the checks an address must pass before the account's token goes there.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "server_addresses/server_addresses.hpp"

namespace orvane::llm {

// The maker's voice service, when no environment variable names another.
inline constexpr std::string_view kDefaultVoiceServiceBaseUrl = server_addresses::kDefaultVoiceHttpBaseUrl;

// The first variable of `names` that is set decides: its value without trailing "/" when that is
// not empty, else the default. None set: the default, also without trailing "/".
std::string resolve_server_base_url(std::initializer_list<std::string_view> names, std::string_view default_url);

// Trailing "/" removed and "/v1" appended, unless the address already ends with "/v1", contains
// "/v1/", or ends with "/chat/completions", "/audio/transcriptions" or "/audio/speech".
std::string normalize_openai_compatible_base_url(std::string_view address);

// The base of the cloud chat service: ORVANE_VOICE_HTTP_BASE_URL, VITE_ORVANE_VOICE_HTTP_BASE_URL,
// ORVANE_VOICE_BASE_URL and VITE_ORVANE_VOICE_BASE_URL in that order, then the default, made an
// OpenAI-compatible base.
std::string cloud_chat_base_url();

// The address without trailing "/", or "Orvane endpoint is not a valid URL", "Orvane endpoint
// must use <scheme>, except localhost in debug builds" (the plain form is accepted only for a
// loopback host) or "Orvane endpoint must not contain user credentials".
Result<std::string> validate_orvane_endpoint_url(std::string_view address, std::string_view scheme);

// Scheme, host and port of an absolute address, lower-cased, with the scheme's default port
// written out; none when the address does not parse.
std::optional<std::string> url_origin(std::string_view address);

// The text without its trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view text);

// True when the address names a loopback host: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_url(std::string_view address);

}  // namespace orvane::llm
