#pragma once

#include <string_view>

namespace orvane::shell {

// The pages are served from memory under this URI scheme, on one host. The origin is what pages,
// the security policy and the local API's cross-origin check all compare against.
inline constexpr std::string_view kPageScheme = "orvane-app";
inline constexpr std::string_view kPageOrigin = "orvane-app://localhost";

// Under this path the page origin serves the user's own files that pages draw (the pet's
// sprite-sheet packs), each checked by its owner; the embedded pages never use it.
inline constexpr std::string_view kUserFilePrefix = "/pet-packs/";

// Under this path the page origin serves the applications' icons the program drew into its cache,
// each file checked by the cache's owner.
inline constexpr std::string_view kAppIconFilePrefix = "/keyflow-app-icons/";

// Under this path the companion page loads a screenshot question's pictures (PNG), with the query
// "captureId" and "kind" ("preview" or "thumbnail"): the answer of the command below, served to
// the companion window's page alone.
inline constexpr std::string_view kScreenshotImagePath = "/screenshot-quick-ask/image";
inline constexpr std::string_view kScreenshotImagePageCommand = "get_screenshot_quick_ask_image";

// True when `uri` is a document the program serves itself: exactly the page origin, followed by a
// path (or nothing).
constexpr bool is_page_origin_uri(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    const std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The request path of a page-origin URI: "/index.html" for "orvane-app://localhost/index.html?x".
constexpr std::string_view page_path_of(std::string_view uri) {
    std::string_view rest = uri.substr(kPageOrigin.size());
    const auto end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return rest;
}

}  // namespace orvane::shell
