// Desktop entries and links handed to their applications through GIO, never through a shell.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

#include "platform/app_launcher.hpp"
#include "platform/desktop_backends.hpp"

namespace orvane::platform {
namespace {

// Starts installed desktop entries, opens links in their default applications and shows local
// folders, through GIO's launch calls. A link given to open_uri must first pass
// checked_uri_scheme, which lets through just the schemes in the caller's set and refuses file
// links. open_folder does not use that gate: it builds its own file URI from a path it has checked
// to be a directory. A GIO failure arrives as a GError, which take_error copies into text and then
// frees.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

class GioAppLauncher final : public AppLauncher {
public:
    Result<void> launch_desktop_id(const std::string& desktop_id) override {
        GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
        if (!info) return fail("no installed desktop entry " + desktop_id);
        GError* error = nullptr;
        const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        // Released before the result is looked at, so the failing and the successful path both
        // give the reference back.
        g_object_unref(info);
        if (!launched) return fail(take_error(error));
        return {};
    }

    Result<void> open_uri(const std::string& uri, const std::set<std::string>& allowed_schemes) override {
        ORVANE_TRY(checked_uri_scheme(uri, allowed_schemes));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fail(take_error(error));
        return {};
    }

    Result<void> open_folder(const std::filesystem::path& folder) override {
        std::error_code ec;
        // The error_code overload makes a path that cannot be examined count as "not a folder"
        // instead of throwing.
        if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec))
            return fail("not a folder: " + folder.string());
        GFile* file = g_file_new_for_path(folder.c_str());
        gchar* uri = g_file_get_uri(file);
        g_object_unref(file);
        GError* error = nullptr;
        const gboolean opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        if (!opened) return fail(take_error(error));
        return {};
    }
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<std::string> checked_uri_scheme(const std::string& uri, const std::set<std::string>& allowed_schemes) {
    if (uri.empty()) return fail("an empty link is not opened");
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
    const auto colon = uri.find(':');
    // Refuses "example.org/a" (no colon), ":x" (empty scheme) and "1a:x" (starts with a digit).
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(uri[0]) ||
        !std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        })) {
        return fail("not a link with a scheme: " + uri);
    }
    std::string scheme = uri.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // Tested before the set, so "file" is refused even when a caller lists it.
    if (scheme == "file") return fail("file links are not opened");
    if (!allowed_schemes.contains(scheme)) return fail("links of scheme \"" + scheme + "\" are not opened");
    return scheme;
}

std::unique_ptr<AppLauncher> make_gio_app_launcher() { return std::make_unique<GioAppLauncher>(); }

}  // namespace orvane::platform
