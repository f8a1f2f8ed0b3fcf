/*
 * Checks that a wanted application is in front, optionally by words in its window title, and
 * repeats the check while the failure may still pass. The typed errors of the primitives become
 * plain text here, and the retry loops read that text to tell a final failure from a passing one.
 * Both loops go through the same single check and take their pauses from the clock they were
 * given. The rest turns loose target texts into an identity and checks the form of iTerm2 session
 * names.
 */
#include "orvane_desktop/app_focus.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <thread>

#include "base/utf8.hpp"

namespace orvane::desktop {
namespace {

// Pieces of error text that waiting cannot cure. They are matched against the displayed wording,
// so a changed message no longer stops the retries unless its piece changes too.
constexpr std::string_view kFinalPieces[] = {" is not installed", " is not running", "Desktop app focus is unsupported",
                                             " has no "};

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trim_ascii(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> one_element(const std::optional<std::string>& text) {
    if (auto trimmed = trimmed_or_none(text)) return {*trimmed};
    return {};
}

// The root locale keeps the result independent of the user's language: under Turkish rules "I"
// would not become "i", and a keyword could miss its title.
std::string unicode_lower(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "w" digits "t" digits "p" digits.
bool is_location_prefix(std::string_view text) {
    if (text.empty() || text.front() != 'w') return false;
    // The first 't' and the first 'p' split the text: "w0t1p12" gives 0, 1 and 12. A second 't' or
    // 'p' lands in a digit run and is refused there. The order test must come before the cuts,
    // since p - t - 1 would wrap around for "w0p1t2".
    const auto t = text.find('t');
    const auto p = text.find('p');
    if (t == std::string_view::npos || p == std::string_view::npos || p < t) return false;
    return ascii_digits(text.substr(1, t - 1)) && ascii_digits(text.substr(t + 1, p - t - 1)) &&
           ascii_digits(text.substr(p + 1));
}

// Checks the form only, 8-4-4-4-12 hexadecimal digits in either case, with the dashes at offsets
// 8, 13, 18 and 23.
bool is_session_guid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

class SteadyFocusClock final : public FocusClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

// Blank texts count as absent, so their lists stay empty rather than holding an empty name. The
// label is the first non-blank text in the order of the loop: a display name of spaces with the
// executable "code.exe" gives "code.exe". The application user model id never becomes the label.
DesktopAppIdentity identity_from_target_texts(const std::optional<std::string>& macos_bundle_id,
                                              const std::optional<std::string>& macos_app_name,
                                              const std::optional<std::string>& windows_exe,
                                              const std::optional<std::string>& windows_app_user_model_id,
                                              const std::optional<std::string>& display_name) {
    std::string label = "Target app";
    for (const auto* candidate : {&display_name, &macos_app_name, &windows_exe, &macos_bundle_id}) {
        if (auto trimmed = trimmed_or_none(*candidate)) {
            label = *trimmed;
            break;
        }
    }
    return DesktopAppIdentity{.macosBundleIds = one_element(macos_bundle_id),
                              .macosAppNames = one_element(macos_app_name),
                              .windowsExes = one_element(windows_exe),
                              .windowsAppUserModelIds = one_element(windows_app_user_model_id),
                              .displayName = label};
}

bool is_final_focus_error(std::string_view text) {
    return std::any_of(std::begin(kFinalPieces), std::end(kFinalPieces),
                       [&](std::string_view piece) { return text.find(piece) != std::string_view::npos; });
}

// Fails for a well-formed identity too, as the activation is macOS only; the checks before that
// decide which message the caller gets. With a colon, the part before the first one must be a
// location such as "w0t1p2" and the rest the GUID; without one, the whole text must be the GUID.
Result<void> parse_iterm2_session_identity(std::string_view identity) {
    identity = trim_ascii(identity);
    std::string_view candidate = identity;
    if (const auto colon = identity.find(':'); colon != std::string_view::npos) {
        if (!is_location_prefix(identity.substr(0, colon))) {
            return fail("iTerm2 session identity has an invalid location prefix");
        }
        candidate = identity.substr(colon + 1);
    }
    if (!is_session_guid(candidate)) return fail("iTerm2 session identity is not a valid session GUID");
    return fail("Exact iTerm2 session activation is only supported on macOS");
}

FocusClock& steady_focus_clock() {
    static SteadyFocusClock clock;
    return clock;
}

Result<void> AppFocus::activate_desktop_app_checked(const DesktopAppIdentity& identity) {
    if (auto activated = primitives_.activate_desktop_app(identity); !activated) {
        return fail(activated.error().display_text());
    }
    return {};
}

// The application is checked first, and without keywords that settles it. Otherwise one keyword
// found anywhere in the title is enough, whatever its case. An empty keyword matches every title,
// and a window without a title is compared as empty text.
Result<void> AppFocus::verify_frontmost_app_checked(const DesktopAppIdentity& identity,
                                                    const std::vector<std::string>& keywords) {
    if (auto verified = primitives_.verify_frontmost_app(identity); !verified)
        return fail(verified.error().display_text());
    if (keywords.empty()) return {};
    auto active = primitives_.windows().active_window();
    // Two different misses share this message: the query failed, or it worked and found no active
    // window.
    if (!active || !*active) return fail("No foreground window is available");
    auto facts = primitives_.windows().describe(**active);
    if (!facts) return fail("Could not read the foreground window title");
    const std::string title = facts->title.value_or("");
    const std::string lower_title = unicode_lower(title);
    for (const auto& keyword : keywords) {
        if (lower_title.find(unicode_lower(keyword)) != std::string::npos) return {};
    }
    // Trimming by Unicode white space needs valid UTF-8, so a title with broken bytes is shown as
    // it came.
    const std::string_view shown = utf8::is_valid(title) ? utf8::trim_white_space(title) : std::string_view(title);
    return fail("Front window title did not match target: " + std::string(shown));
}

// Up to ten checks with nine pauses of 100 ms between them, so at most 900 ms are spent asleep. A
// success or a final error ends it at once, and otherwise the caller gets the last failure.
Result<void> AppFocus::verify_terminal_window(const DesktopAppIdentity& identity,
                                              const std::vector<std::string>& keywords) {
    Result<void> last;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        last = verify_frontmost_app_checked(identity, keywords);
        if (last || is_final_focus_error(last.error().message())) return last;
        if (attempt < 10) clock_.sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

// Checks before it looks at the time, so a timeout of 0 still gives one check. Ten checks are the
// limit however long the timeout is. If the checks themselves take no time, 250 ms means checks at
// 0, 100, 200 and 250 ms.
Result<void> AppFocus::wait_for_frontmost_app(const DesktopAppIdentity& identity,
                                              const std::vector<std::string>& keywords, std::uint64_t timeout_ms) {
    const auto start = clock_.now();
    const auto timeout = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(timeout_ms, std::uint64_t{1} << 62)));
    for (int attempt = 1;; ++attempt) {
        auto result = verify_frontmost_app_checked(identity, keywords);
        if (result || is_final_focus_error(result.error().message())) return result;
        if (clock_.now() - start >= timeout || attempt == 10) return result;
        const auto elapsed = clock_.now() - start;
        if (elapsed < timeout) {
            // Rounded up, because a remainder below one millisecond would otherwise become a sleep
            // of zero and use up the attempts in a rush. The last pause is cut to the time left.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - elapsed);
            clock_.sleep_for(std::min(left, std::chrono::milliseconds(100)));
        }
    }
}

}  // namespace orvane::desktop
