/*
 * Decides which discovered applications are worth listing and which records describe the same
 * application. The predicates take names, path keys and file stems that the caller has already
 * lowered, because the word lists hold lower-case entries and are matched byte by byte.
 * De-duplication gives each app one string key, lets records with equal keys compete in an ordered
 * map, and returns the winners in key order rather than input order.
 */
#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "base/utf8.hpp"
#include "orvane_desktop/app_inventory.hpp"

namespace orvane::desktop {
namespace {

// Folds only A to Z, whatever the locale. Bytes of multi-byte UTF-8 characters pass through
// unchanged, so the Chinese words in the lists still match.
char lower_key_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches a word anywhere in the text, even inside a longer word, while is_any wants the whole
// text to be equal.
bool has_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

bool is_any(std::string_view text, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

constexpr std::array<std::string_view, 8> kInstallerNameWords{"uninstall", "uninstaller",   "setup", "installer",
                                                              "updater",   "update helper", "卸载",  "解除安装"};
constexpr std::array<std::string_view, 14> kInstallerProgramWords{
    "uninstall", "uninstaller", "setup", "installer", "update helper", "updater",  "repair",
    "remove",    "maintenance", "卸载",  "解除安装",  "安装向导",      "更新助手", "修复"};
constexpr std::array<std::string_view, 5> kInstallerStemWords{"uninstall", "setup", "updater", "updatehelper",
                                                              "repair"};
// Compared as whole stems, since entries as short as "sh" or "wt" would hit many unrelated
// programs as substrings.
constexpr std::array<std::string_view, 18> kShellStems{"sh",   "wt",     "cmd",    "zsh",     "npm",     "npx",
                                                       "nvm",  "pip",    "bash",   "fish",    "pwsh",    "idle",
                                                       "node", "mintty", "python", "conhost", "pythonw", "powershell"};
constexpr std::array<std::string_view, 3> kGitConsoleNames{"git cmd", "git gui", "git bash"};
constexpr std::array<std::string_view, 7> kToolchainConsoles{"msys2",      "mingw32", "mingw64", "clang64",
                                                             "clangarm64", "ucrt64",  "cygwin"};

std::string trimmed_name_of(const InstalledDesktopApp& app) { return utf8::trimmed(app.name); }

std::string lowered_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = lower_key_byte(c);
    return out;
}

// True when `challenger` beats `holder` for one de-duplication key.
bool beats(const InstalledDesktopApp& challenger, const InstalledDesktopApp& holder) {
    // An icon outweighs everything else; names are compared only when both records have one or
    // both lack one.
    if (challenger.icon.has_value() != holder.icon.has_value()) return challenger.icon.has_value();
    const auto a = trimmed_name_of(challenger);
    const auto b = trimmed_name_of(holder);
    // The shorter name wins, counted in bytes, so "Foo" beats "Foo 2.1". Names that differ only in
    // ASCII case compare equal below, and then the holder stays.
    if (a.size() != b.size()) return a.size() < b.size();
    return lowered_ascii(a) < lowered_ascii(b);
}

}  // namespace

// Gives different spellings of one path the same key: "C:\Apps\Foo.exe", with or without the
// quotes, becomes c:/apps/foo.exe.
std::string normalize_app_key(std::string_view text) {
    auto view = utf8::trim_white_space(text);
    while (!view.empty() && view.front() == '"') view.remove_prefix(1);
    while (!view.empty() && view.back() == '"') view.remove_suffix(1);
    std::string key(view);
    for (auto& c : key) c = c == '\\' ? '/' : lower_key_byte(c);
    return key;
}

// Splits at every byte that is not an ASCII letter or digit and drops pieces under three bytes:
// "VS Code 2022" gives "2022" and "code". A name without ASCII letters or digits gives an empty
// set.
std::set<std::string> app_name_tokens(std::string_view text) {
    std::set<std::string> tokens;
    std::string piece;
    auto flush = [&] {
        if (piece.size() >= 3) tokens.insert(piece);
        piece.clear();
    };
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) {
            piece += lower_key_byte(c);
        } else {
            flush();
        }
    }
    // The last piece has no separator after it and would be lost without this flush.
    flush();
    return tokens;
}

bool usable_app_display_name(std::string_view trimmed_name) {
    // The limit counts bytes, not characters: 40 characters of three bytes each just fit.
    if (trimmed_name.empty() || trimmed_name.size() > 120) return false;
    // EF BF BD is U+FFFD, the replacement character. It is valid UTF-8 but shows that text was
    // lost in an earlier decoding.
    if (!utf8::is_valid(trimmed_name) || trimmed_name.find("\xEF\xBF\xBD") != trimmed_name.npos) return false;
    for (std::size_t i = 0; i < trimmed_name.size(); ++i) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const auto b = static_cast<unsigned char>(trimmed_name[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < trimmed_name.size()) {
            const auto next = static_cast<unsigned char>(trimmed_name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

bool name_reads_as_installer(std::string_view lower_name) { return has_any(lower_name, kInstallerNameWords); }

// Expects program_key in the form normalize_app_key returns, because the toolchain test looks for
// folders between forward slashes.
bool program_is_excluded(std::string_view lower_name, std::string_view program_key, std::string_view lower_stem) {
    if (has_any(lower_name, kInstallerProgramWords) || has_any(program_key, kInstallerProgramWords)) return true;
    // The prefix catches stems such as unins000, which do not contain "uninstall".
    if (lower_stem.starts_with("unins") || has_any(lower_stem, kInstallerStemWords)) return true;
    if (is_any(lower_stem, kShellStems) || lower_stem.starts_with("git-")) return true;
    if (is_any(lower_name, kGitConsoleNames)) return true;
    for (std::string_view console : kToolchainConsoles) {
        if (lower_stem == console || lower_name.find(console) != lower_name.npos) return true;
        // The slashes demand a whole folder name: c:/tools/mingw64/bin/a.exe matches,
        // c:/mingw64-old/a.exe does not.
        if (program_key.find("/" + std::string(console) + "/") != program_key.npos) return true;
    }
    return lower_name.find("idle (python") != lower_name.npos || lower_name == "idle";
}

std::vector<InstalledDesktopApp> dedupe_desktop_apps_by_key(
    std::vector<std::pair<std::string, InstalledDesktopApp>> keyed) {
    std::map<std::string, InstalledDesktopApp> by_key;
    for (auto& [key, app] : keyed) {
        // Passing app as an lvalue copies it into the map, so it is still intact for the
        // comparison and the move below.
        auto [it, inserted] = by_key.try_emplace(key, app);
        if (!inserted && beats(app, it->second)) it->second = std::move(app);
    }
    std::vector<InstalledDesktopApp> out;
    out.reserve(by_key.size());
    for (auto& [key, app] : by_key) out.push_back(std::move(app));
    return out;
}

std::vector<InstalledDesktopApp> dedupe_desktop_apps(std::vector<InstalledDesktopApp> apps) {
    std::vector<std::pair<std::string, InstalledDesktopApp>> keyed;
    keyed.reserve(apps.size());
    for (auto& app : apps) {
        // The prefixes keep the three kinds of key apart, so a label can never collide with a
        // path. Only the first executable or model id counts, which makes the order of those lists
        // matter.
        std::string key;
        if (!app.appIdentity.windowsExes.empty()) {
            key = "exe:" + normalize_app_key(app.appIdentity.windowsExes.front());
        } else if (!app.appIdentity.windowsAppUserModelIds.empty()) {
            key = "aumid:" + normalize_app_key(app.appIdentity.windowsAppUserModelIds.front());
        } else {
            key = "label:" + normalize_app_key(app.name);
        }
        // The key must be complete before this line, as app is moved from here.
        keyed.emplace_back(std::move(key), std::move(app));
    }
    return dedupe_desktop_apps_by_key(std::move(keyed));
}

}  // namespace orvane::desktop
