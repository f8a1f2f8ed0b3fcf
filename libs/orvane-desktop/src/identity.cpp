/*
 * Decides whether two records name the same desktop app and reduces executable names to comparable
 * keys. Identity lists are compared pair by pair, blanks trimmed and ASCII letter case ignored;
 * bytes outside A to Z must match exactly, so accented letters are not folded.
 */
#include "orvane_desktop/identity.hpp"

#include <algorithm>

namespace orvane::desktop {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool any_pair_equal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a) {
        for (const auto& y : b) {
            if (equals_ignoring_ascii_case(trim_ascii(x), trim_ascii(y))) return true;
        }
    }
    return false;
}

}  // namespace

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// One equal pair in either list is enough, and differing executables do not rule out a match: the
// display names still get their turn. Those are compared untrimmed, and a missing one never
// matches.
bool desktop_app_identities_match(const DesktopAppIdentity& a, const DesktopAppIdentity& b) {
    if (any_pair_equal(a.windowsExes, b.windowsExes)) return true;
    if (any_pair_equal(a.windowsAppUserModelIds, b.windowsAppUserModelIds)) return true;
    return a.displayName && b.displayName && equals_ignoring_ascii_case(*a.displayName, *b.displayName);
}

// `"C:\Tools\Code.EXE"`, quotes included, loses its quotes, then its folders, and ends as `code`.
std::string windows_exe_name_key(std::string_view name) {
    name = trim_ascii(name);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    if (const auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), ascii_lower);
    // Works on the lowered key, so `.EXE` is cut as well.
    if (key.ends_with(".exe")) key.resize(key.size() - 4);
    return key;
}

bool windows_exe_name_matches(std::string_view wanted, std::string_view actual) {
    const std::string wanted_key = windows_exe_name_key(wanted);
    const std::string actual_key = windows_exe_name_key(actual);
    // The alias runs one way: wanted `wt` accepts `WindowsTerminal.exe`, but wanted
    // `windowsterminal` does not accept `wt.exe`.
    return wanted_key == actual_key || (wanted_key == "wt" && actual_key == "windowsterminal");
}

}  // namespace orvane::desktop
