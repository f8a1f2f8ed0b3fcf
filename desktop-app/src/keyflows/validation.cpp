#include "keyflows/validation.hpp"

#include <array>
#include <ctime>
#include <map>
#include <optional>

#include "base/utf8.hpp"
#include "shortcut/grammar.hpp"

namespace orvane::keyflows {

namespace {

constexpr std::array<std::string_view, 4> kKeyflowTextTokens{"{{date}}", "{{time}}", "{{datetime}}", "{{clipboard}}"};

Check keyflow_refusal(std::string text) { return std::unexpected(std::move(text)); }

Check check_step_timeout(std::uint64_t value, std::string_view label) {
    if (value == 0) return keyflow_refusal(std::string(label) + " must be greater than 0ms");
    if (value > kLongestKeyflowStepMs) return keyflow_refusal(std::string(label) + " must be 30000ms or less");
    return {};
}

Check check_step_pause(std::optional<std::uint64_t> value, std::string_view label) {
    if (value && *value > kLongestKeyflowStepMs)
        return keyflow_refusal(std::string(label) + " must be 30000ms or less");
    return {};
}

Check check_title_keywords(const std::vector<std::string>& keywords, std::string_view kind) {
    for (const auto& keyword : keywords) {
        if (utf8::is_blank(keyword)) return keyflow_refusal(std::string(kind) + " title keywords cannot be empty");
    }
    return {};
}

// A text step's three checks: present, not too long, only known placeholders.
Check check_step_text(std::string_view text, std::string_view label, std::size_t longest) {
    if (utf8::is_blank(text)) return keyflow_refusal(std::string(label) + " is required");
    if (keyflow_text_characters(text) > longest)
        return keyflow_refusal(std::string(label) + " must be " + std::to_string(longest) + " characters or less");
    return scan_macro_text_placeholders(text, label);
}

Check check_rendered_length(std::string_view rendered, std::string_view label, std::size_t longest) {
    if (keyflow_text_characters(rendered) > longest)
        return keyflow_refusal(std::string(label) + " must be " + std::to_string(longest) + " characters or less");
    return {};
}

Check check_one_step(const KeyflowStep& step, int depth) {
    return std::visit(
        [depth](const auto& s) -> Check {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, WakeAppStep>) {
                if (auto ok = check_keyflow_app_identity(s.app); !ok) return ok;
                if (auto ok = check_step_timeout(s.timeout_ms, "wake_app timeout"); !ok) return ok;
                return check_step_pause(s.wait_ms, "wake_app wait");
            } else if constexpr (std::is_same_v<T, VerifyFrontmostStep>) {
                if (auto ok = check_keyflow_app_identity(s.app); !ok) return ok;
                if (auto ok = check_step_timeout(s.timeout_ms, "verify_frontmost timeout"); !ok) return ok;
                return check_title_keywords(s.title_keywords, "verify_frontmost");
            } else if constexpr (std::is_same_v<T, SendSystemHotkeyStep>) {
                if (s.app) {
                    if (auto ok = check_keyflow_app_identity(*s.app); !ok) return ok;
                }
                if (auto shortcut = shortcut::validate_system_hotkey_shortcut(s.shortcut); !shortcut)
                    return keyflow_refusal(shortcut.error().message());
                if (auto ok = check_step_timeout(s.timeout_ms, "send_system_hotkey timeout"); !ok) return ok;
                return check_step_pause(s.debounce_ms, "send_system_hotkey debounce");
            } else if constexpr (std::is_same_v<T, KeyEventStep>) {
                if (auto key = shortcut::validate_system_key_name(s.key); !key)
                    return keyflow_refusal("key_event key is invalid: " + key.error().message());
                return {};
            } else if constexpr (std::is_same_v<T, EnsureInputMethodStep>) {
                if (utf8::is_blank(s.input_source_id)) return keyflow_refusal("inputSourceId is required");
                if (auto ok = check_step_timeout(s.timeout_ms, "ensure_input_method timeout"); !ok) return ok;
                return check_step_pause(s.wait_ms, "ensure_input_method wait");
            } else if constexpr (std::is_same_v<T, WaitStep>) {
                return check_step_pause(s.millis, "wait");
            } else if constexpr (std::is_same_v<T, CommentStep>) {
                return check_rendered_length(s.text, "comment text", kLongestCommentText);
            } else if constexpr (std::is_same_v<T, TypeTextStep>) {
                return check_step_text(s.text, "type_text text", kLongestTypedText);
            } else if constexpr (std::is_same_v<T, DeliveryTextPrefixStep>) {
                return check_step_text(s.text, "delivery_text_prefix text", kLongestTypedText);
            } else if constexpr (std::is_same_v<T, DeliveryTextSuffixStep>) {
                return check_step_text(s.text, "delivery_text_suffix text", kLongestTypedText);
            } else if constexpr (std::is_same_v<T, OpenUrlStep>) {
                if (auto ok = check_step_text(s.url, "open_url url", kLongestOpenUrl); !ok) return ok;
                // An address with placeholders is checked once they are filled, before it opens.
                if (s.url.find("{{") != std::string::npos) return {};
                return validate_open_url(s.url);
            } else if constexpr (std::is_same_v<T, ClipboardTextStep>) {
                return check_step_text(s.text, "clipboard_text text", kLongestClipboardText);
            } else if constexpr (std::is_same_v<T, ScreenshotStep>) {
                return {};
            } else if constexpr (std::is_same_v<T, MouseClickStep>) {
                if (s.clicks < 1 || s.clicks > kMostMouseClicks)
                    return keyflow_refusal("mouse_click clicks must be between 1 and " +
                                           std::to_string(kMostMouseClicks));
                return {};
            } else if constexpr (std::is_same_v<T, MouseScrollStep>) {
                if (s.amount == 0 || s.amount < -kMostScrollNotches || s.amount > kMostScrollNotches)
                    return keyflow_refusal("mouse_scroll amount must be between -" +
                                           std::to_string(kMostScrollNotches) + " and " +
                                           std::to_string(kMostScrollNotches) + ", excluding 0");
                return {};
            } else if constexpr (std::is_same_v<T, RepeatStep>) {
                if (s.count < kFewestRepeats || s.count > kMostRepeats)
                    return keyflow_refusal("repeat count must be between 2 and " + std::to_string(kMostRepeats));
                if (s.steps.empty()) return keyflow_refusal("repeat steps must include at least one step");
                if (depth != 0)
                    return keyflow_refusal("repeat nesting depth must be " + std::to_string(kDeepestStepNesting) +
                                           " or less");
                return validate_keyflow_steps(s.steps, depth + 1);
            } else {
                static_assert(std::is_same_v<T, IfFrontmostStep>);
                if (auto ok = check_keyflow_app_identity(s.app); !ok) return ok;
                if (auto ok = check_step_timeout(s.timeout_ms, "if_frontmost timeout"); !ok) return ok;
                if (auto ok = check_title_keywords(s.title_keywords, "if_frontmost"); !ok) return ok;
                if (s.then_steps.empty() && s.else_steps.empty())
                    return keyflow_refusal("if_frontmost must include at least one branch step");
                if (depth != 0)
                    return keyflow_refusal("if_frontmost nesting depth must be " + std::to_string(kDeepestStepNesting) +
                                           " or less");
                if (auto ok = validate_keyflow_steps(s.then_steps, depth + 1); !ok) return ok;
                return validate_keyflow_steps(s.else_steps, depth + 1);
            }
        },
        step.value);
}

std::expected<std::uint64_t, std::string> expanded_step_overflow() {
    return std::unexpected(std::string("Keyflow expanded steps overflowed"));
}

std::string two_digits(int value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

void replace_every(std::string& text, std::string_view token, const std::string& with) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
        text.replace(at, token.size(), with);
}

// ---- the WHATWG address rules this check needs ------------------------------------------------

bool is_special_url_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_forbidden_host_byte(char c) {
    static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || kForbidden.find(c) != std::string_view::npos;
}

// The host and port of a special address's authority parse: a host that is not empty and holds
// no forbidden code point (or a bracketed IPv6 form), and a port of at most five digits up to
// 65535.
bool authority_parses(std::string_view authority) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (char c : host.substr(1, close - 1)) {
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
        }
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return false;
        if (!rest.empty()) port = rest.substr(1);
        host = host.substr(0, close + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) return false;
    if (!host.starts_with('[')) {
        for (char c : host) {
            if (is_forbidden_host_byte(c)) return false;
        }
    }
    unsigned long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

}  // namespace

std::string keyflow_key_match_name(std::string_view key) {
    std::string name(utf8::trim_white_space(key));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

std::size_t keyflow_text_characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

Check check_keyflow_app_identity(const ShortcutAppTarget& app) {
    for (const auto* text : {&app.macos_bundle_id, &app.macos_app_name, &app.windows_exe,
                             &app.windows_app_user_model_id, &app.display_name}) {
        if (*text && !utf8::is_blank(**text)) return {};
    }
    return keyflow_refusal("Keyflow app step requires an app identity");
}

std::expected<std::string, std::string> require_trimmed_field(std::string_view text, std::string_view field) {
    std::string trimmed = utf8::trimmed(text);
    if (trimmed.empty()) return std::unexpected(std::string(field) + " is required");
    return trimmed;
}

Check validate_keyflow(const Keyflow& keyflow) {
    if (utf8::is_blank(keyflow.id)) return keyflow_refusal("id is required");
    if (utf8::is_blank(keyflow.name)) return keyflow_refusal("name is required");
    if (keyflow.logo_id && utf8::is_blank(*keyflow.logo_id)) return keyflow_refusal("logoId is required");
    if (keyflow.steps.empty()) return keyflow_refusal("Keyflow must include at least one step");
    if (auto ok = validate_keyflow_steps(keyflow.steps, 0); !ok) return ok;
    if (auto ok = check_key_event_pairing(keyflow.steps); !ok) return ok;
    auto expanded = count_expanded_steps(keyflow.steps);
    if (!expanded) return keyflow_refusal(std::move(expanded).error());
    if (*expanded > kMostExpandedSteps)
        return keyflow_refusal("Keyflow expanded steps must be " + std::to_string(kMostExpandedSteps) + " or less");
    if (longest_keyflow_waiting_ms(keyflow.steps) > kLongestKeyflowWaitingMs)
        return keyflow_refusal("Keyflow waits must total " + std::to_string(kLongestKeyflowWaitingMs) + "ms or less");
    return {};
}

Check validate_keyflow_steps(std::span<const KeyflowStep> steps, int depth) {
    for (const auto& step : steps) {
        if (auto ok = check_one_step(step, depth); !ok) return ok;
    }
    return {};
}

Check check_key_event_pairing(std::span<const KeyflowStep> steps) {
    std::map<std::string, std::uint64_t> pressed;
    for (const auto& step : steps) {
        if (const auto* key = std::get_if<KeyEventStep>(&step.value)) {
            std::string name = keyflow_key_match_name(key->key);
            if (key->event == KeyEvent::down) {
                ++pressed[name];
            } else if (key->event == KeyEvent::up) {
                auto it = pressed.find(name);
                if (it == pressed.end()) return keyflow_refusal("key_event up without matching down: " + name);
                if (--it->second == 0) pressed.erase(it);
            }
        } else if (const auto* repeat = std::get_if<RepeatStep>(&step.value)) {
            if (auto ok = check_key_event_pairing(repeat->steps); !ok) return ok;
        } else if (const auto* branch = std::get_if<IfFrontmostStep>(&step.value)) {
            if (auto ok = check_key_event_pairing(branch->then_steps); !ok) return ok;
            if (auto ok = check_key_event_pairing(branch->else_steps); !ok) return ok;
        }
    }
    if (!pressed.empty())
        return keyflow_refusal("key_event down must be released before macro ends: " + pressed.begin()->first);
    return {};
}

std::expected<std::uint64_t, std::string> count_expanded_steps(std::span<const KeyflowStep> steps) {
    std::uint64_t total = 0;
    for (const auto& step : steps) {
        std::uint64_t here = 1;
        if (const auto* repeat = std::get_if<RepeatStep>(&step.value)) {
            auto inner = count_expanded_steps(repeat->steps);
            if (!inner) return inner;
            if (__builtin_mul_overflow(*inner, std::uint64_t{repeat->count}, &here)) return expanded_step_overflow();
        } else if (const auto* branch = std::get_if<IfFrontmostStep>(&step.value)) {
            auto then_count = count_expanded_steps(branch->then_steps);
            if (!then_count) return then_count;
            auto else_count = count_expanded_steps(branch->else_steps);
            if (!else_count) return else_count;
            here = std::max(*then_count, *else_count);
        }
        if (__builtin_add_overflow(total, here, &total)) return expanded_step_overflow();
    }
    return total;
}

std::uint64_t longest_keyflow_waiting_ms(std::span<const KeyflowStep> steps) {
    // Each step is at most 30 s and at most 200 are expanded: no sum here comes near overflowing.
    std::uint64_t total = 0;
    for (const auto& step : steps) {
        if (const auto* wait = std::get_if<WaitStep>(&step.value)) {
            total += wait->millis;
        } else if (const auto* wake = std::get_if<WakeAppStep>(&step.value)) {
            total += wake->wait_ms.value_or(0);
        } else if (const auto* method = std::get_if<EnsureInputMethodStep>(&step.value)) {
            total += method->wait_ms.value_or(0);
        } else if (const auto* repeat = std::get_if<RepeatStep>(&step.value)) {
            total += longest_keyflow_waiting_ms(repeat->steps) * repeat->count;
        } else if (const auto* branch = std::get_if<IfFrontmostStep>(&step.value)) {
            total += branch->timeout_ms + std::max(longest_keyflow_waiting_ms(branch->then_steps),
                                                   longest_keyflow_waiting_ms(branch->else_steps));
        }
    }
    return total;
}

Check scan_macro_text_placeholders(std::string_view text, std::string_view label) {
    std::size_t from = 0;
    while (true) {
        const auto open = text.find("{{", from);
        if (open == std::string_view::npos) return {};
        const auto close = text.find("}}", open + 2);
        if (close == std::string_view::npos)
            return keyflow_refusal(std::string(label) + " variable token is not closed");
        const std::string_view token = text.substr(open, close + 2 - open);
        if (std::find(kKeyflowTextTokens.begin(), kKeyflowTextTokens.end(), token) == kKeyflowTextTokens.end())
            return keyflow_refusal(std::string(label) + " variable token is not supported: " + std::string(token));
        from = close + 2;
    }
}

Check validate_open_url(std::string_view url) {
    // The WHATWG parser drops leading and trailing C0 controls and spaces, and every tab and line
    // break inside.
    std::string_view outer = utf8::trim_white_space(url);
    while (!outer.empty() && static_cast<unsigned char>(outer.front()) <= 0x20) outer.remove_prefix(1);
    while (!outer.empty() && static_cast<unsigned char>(outer.back()) <= 0x20) outer.remove_suffix(1);
    std::string address;
    for (char c : outer) {
        if (c != '\t' && c != '\n' && c != '\r') address.push_back(c);
    }
    const auto colon = address.find(':');
    const auto invalid = [] { return keyflow_refusal("open_url url is invalid"); };
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0])))
        return invalid();
    std::string scheme;
    for (char c : std::string_view(address).substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '+' || c == '-' || c == '.')) return invalid();
        scheme.push_back(static_cast<char>(std::tolower(u)));
    }
    if (is_special_url_scheme(scheme) && scheme != "file") {
        std::string_view rest = std::string_view(address).substr(colon + 1);
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        const auto end = rest.find_first_of("/\\?#");
        if (!authority_parses(rest.substr(0, end))) return invalid();
    }
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
        return keyflow_refusal("open_url scheme is not supported: " + scheme);
    return {};
}

LocalTime local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

std::expected<std::string, std::string> render_keyflow_text(std::string_view text, const LocalTime& now,
                                                            const ClipboardTextReader& clipboard) {
    if (auto ok = scan_macro_text_placeholders(text, "macro text"); !ok) return std::unexpected(std::move(ok).error());
    std::string rendered(text);
    if (rendered.find("{{") == std::string::npos) return rendered;
    const std::string date = std::to_string(now.year) + "-" + two_digits(now.month) + "-" + two_digits(now.day);
    const std::string time = two_digits(now.hour) + ":" + two_digits(now.minute);
    replace_every(rendered, "{{date}}", date);
    replace_every(rendered, "{{time}}", time);
    replace_every(rendered, "{{datetime}}", date + " " + time);
    // The clipboard goes in last, so that a placeholder in what it holds stays as it is.
    if (rendered.find("{{clipboard}}") != std::string::npos) {
        if (!clipboard)
            return std::unexpected(std::string("Clipboard variable could not read the clipboard: no clipboard"));
        auto held = clipboard();
        if (!held) return std::unexpected("Clipboard variable could not read the clipboard: " + held.error());
        replace_every(rendered, "{{clipboard}}", held->value_or(std::string()));
    }
    return rendered;
}

Check check_rendered_type_text(std::string_view rendered) {
    return check_rendered_length(rendered, "type_text rendered text", kLongestTypedText);
}
Check check_rendered_clipboard_text(std::string_view rendered) {
    return check_rendered_length(rendered, "clipboard_text rendered text", kLongestClipboardText);
}
Check check_rendered_delivery_prefix(std::string_view rendered) {
    return check_rendered_length(rendered, "delivery_text_prefix rendered text", kLongestTypedText);
}
Check check_rendered_delivery_suffix(std::string_view rendered) {
    return check_rendered_length(rendered, "delivery_text_suffix rendered text", kLongestTypedText);
}

}  // namespace orvane::keyflows
