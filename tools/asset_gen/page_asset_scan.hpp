#pragma once

// What the page table needs to know about a built file: its request path, its content type, and
// the hashes the security policy admits scripts by.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// "'sha256-" + standard Base64 (padded) of the SHA-256 of `bytes` + "'".
std::string csp_sha256(std::string_view bytes);

// The exact text of each inline script element (one without a src attribute) of an HTML page, in
// document order.
std::vector<std::string_view> inline_scripts(std::string_view html);

// The content type served for a request path, from its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace orvane::tools
