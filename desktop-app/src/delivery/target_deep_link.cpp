/*
 * Checks links into agents' desktop applications and hands accepted ones to the launcher. A
 * conversation link is compared piece by piece with fixed constants for its provider, and its
 * query is decoded back and compared with the text being delivered. The accepted client id and
 * link can then go to open_client_link, which looks up the schemes allowed for that client and
 * passes them along with the link. The provider, application and scheme lookups are separate, so a
 * further provider needs an entry in each. No state is kept between calls.
 */
#include "delivery/target_deep_link.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/utf8.hpp"

#include "quor_pallo_core/agent.hpp"
#include "quor_pallo_core/interaction.hpp"  // the client ids and Claude's host only

namespace orvane::delivery {
namespace {

using quor::core::AgentProvider;

struct DesktopConversation {
    std::string_view client_id;
    std::string_view scheme;
    std::string_view host;
    std::string_view path;
    std::string_view query_key;
};

constexpr DesktopConversation kClaude{quor::core::kClaudeDesktopClientId, "claude", quor::core::kClaudeWebDomain,
                                      "/new", "q"};
constexpr DesktopConversation kCodex{quor::core::kCodexDesktopClientId, "codex", "threads", "/new", "prompt"};

// Other provider kinds give nullopt, which check_agent_desktop_navigation turns into an error.
std::optional<DesktopConversation> conversation_of(const AgentProvider& provider) {
    switch (provider.kind()) {
        case AgentProvider::Kind::claude_code: return kClaude;
        case AgentProvider::Kind::codex: return kCodex;
        default: return std::nullopt;
    }
}

// application/x-www-form-urlencoded decoding of one part: '+' is a space, %XX a byte.
std::string form_decode(std::string_view part) {
    std::string out;
    // Decoding can only shorten the text, as three characters of an escape become one byte, so
    // this reservation is enough.
    out.reserve(part.size());
    // The -1 for a character that is no hex digit lets the loop tell a real escape from a stray
    // '%'.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < part.size() && hex(part[i + 1]) >= 0 && hex(part[i + 2]) >= 0) {
            // For "%4A" this is 4 * 16 + 10 = 74, the letter J. Bytes above 127 come out one at a
            // time, so a multi-byte UTF-8 character is rebuilt from several escapes.
            out.push_back(static_cast<char>(hex(part[i + 1]) * 16 + hex(part[i + 2])));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            // A '%' without two hex digits behind it is kept as written, so "50%" stays "50%".
            out.push_back(c);
        }
    }
    return out;
}

struct FormPair {
    std::string key;
    std::string value;
};

// Splits on '&' and drops empty parts, as form decoders do.
std::vector<FormPair> form_pairs(std::string_view query) {
    std::vector<FormPair> pairs;
    while (true) {
        const auto amp = query.find('&');
        // Without a further '&' the position is npos and substr takes the whole rest, which is the
        // last part.
        const std::string_view part = query.substr(0, amp);
        if (!part.empty()) {
            const auto eq = part.find('=');
            // Only the first '=' separates, so "q=a=b" has the value "a=b". A part without '='
            // becomes a key with an empty value. Decoding comes after the splitting, so an encoded
            // %26 or %3D inside the text does not split it.
            pairs.push_back({form_decode(part.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1))});
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

}  // namespace

bool is_blank_conversation_text(std::string_view text) {
    // Unicode trimming is used on valid UTF-8 only. Other input is compared byte by byte with
    // ASCII white space, so a stray byte such as 0xFF counts as content.
    if (utf8::is_valid(text)) return utf8::trim_white_space(text).empty();
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::optional<ProviderDesktopApp> provider_desktop_app_for_client(std::string_view client_id) {
    if (client_id == quor::core::kClaudeDesktopClientId) {
        return ProviderDesktopApp{std::string(client_id), {"com.anthropic.claudefordesktop"}, {"claude.exe"}};
    }
    if (client_id == quor::core::kCodexDesktopClientId) {
        return ProviderDesktopApp{std::string(client_id), {"com.openai.codex"}, {"chatgpt.exe"}};
    }
    return std::nullopt;
}

std::expected<ValidatedAgentDesktopNavigation, std::string> check_agent_desktop_navigation(
    std::string_view provider_name, const std::optional<quor::core::AgentNavigation>& navigation,
    const std::string& text) {
    if (is_blank_conversation_text(text)) return std::unexpected("conversation text cannot be empty");
    const AgentProvider provider = AgentProvider::from_str(provider_name);
    if (!navigation) return std::unexpected("provider does not support a Desktop conversation");
    if (navigation->stability != quor::core::NavigationStability::stable) {
        return std::unexpected("Pallo returned an unstable Agent Desktop navigation");
    }
    const auto conversation = conversation_of(provider);
    if (!conversation) return std::unexpected("Agent provider does not support a Desktop conversation");
    // A well-formed navigation for another agent's application is refused here, before its link is
    // looked at.
    if (navigation->client_id != conversation->client_id) {
        return std::unexpected("Pallo returned a mismatched Agent Desktop client id");
    }
    // The client id already equals the provider's, so this lookup fails only if conversation_of
    // knows a client that provider_desktop_app_for_client does not.
    auto provider_app = provider_desktop_app_for_client(navigation->client_id);
    if (!provider_app) return std::unexpected("Pallo returned an unsupported Agent Desktop client id");
    auto parsed = boost::urls::parse_uri(navigation->deep_link);
    if (!parsed) return std::unexpected("Pallo returned an invalid Agent Desktop Deep Link");
    // The view points into navigation->deep_link, which outlives it here; nothing is copied.
    const boost::urls::url_view url = *parsed;
    // Encoded forms are compared as they stand, so "/n%65w" is refused although it decodes to
    // "/new".
    const bool unsupported = url.has_userinfo() || url.has_port() || url.has_fragment() || !url.has_authority() ||
                             url.scheme() != conversation->scheme || url.encoded_host() != conversation->host ||
                             url.encoded_path() != conversation->path;
    if (unsupported) return std::unexpected("Pallo returned an unsupported Agent Desktop Deep Link");
    const std::string_view query = url.has_query() ? std::string_view(url.encoded_query()) : std::string_view();
    const auto pairs = form_pairs(query);
    // The decoded value must equal the text byte for byte: "q=a+b" passes for "a b" and fails for
    // "a+b". A second parameter, even a repeated key, makes the count 2 and is refused.
    if (pairs.size() != 1 || pairs[0].key != conversation->query_key || pairs[0].value != text) {
        return std::unexpected("Pallo returned an invalid Agent Desktop composer query");
    }
    return ValidatedAgentDesktopNavigation{*navigation, std::move(*provider_app), text};
}

std::set<std::string> deep_link_schemes_for_client(std::string_view client_id) {
    // Only schemes the applications document for opening themselves.
    if (client_id == quor::core::kClaudeDesktopClientId) return {"claude"};
    if (client_id == quor::core::kCodexDesktopClientId) return {"codex"};
    if (client_id == "vscode") return {"vscode"};
    if (client_id == "vscode-insiders") return {"vscode-insiders"};
    if (client_id == "cursor") return {"cursor"};
    // The terminal integrations whose sessions advertise links of their own.
    if (client_id == "iterm2") return {"iterm2"};
    if (client_id == "cmux") return {"cmux"};
    return {};
}

Result<void> open_client_link(platform::AppLauncher& launcher, std::string_view client_id, const std::string& link) {
    const auto schemes = deep_link_schemes_for_client(client_id);
    // An unknown client ends here, so the launcher is not called with an empty set of schemes.
    if (schemes.empty()) return fail("no link scheme is allowed for client " + std::string(client_id));
    return launcher.open_uri(link, schemes);
}

}  // namespace orvane::delivery
