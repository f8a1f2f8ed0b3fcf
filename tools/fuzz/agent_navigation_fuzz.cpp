// libFuzzer target for the check of agent desktop conversation links: arbitrary links, client ids
// and texts. The check must never crash, a link it accepts must carry exactly the text under the
// provider's one query key on the provider's own scheme, host and path, and the provider's own
// form of link for any non-blank text must pass.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "delivery/target_deep_link.hpp"

namespace {

std::string_view next_part(std::string_view& rest) {
    const auto cut = rest.find('\0');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (rest.empty()) return 0;
    static constexpr std::string_view kProviders[] = {"codex", "claude", "claude-code", "hermes", "opencode", "other"};
    const std::string_view provider = kProviders[static_cast<unsigned char>(rest[0]) % std::size(kProviders)];
    const bool stable = (static_cast<unsigned char>(rest[0]) & 0x80) == 0;
    rest.remove_prefix(1);
    const std::string client(next_part(rest));
    const std::string link(next_part(rest));
    const std::string text(rest);

    const quor::core::AgentNavigation navigation{
        client, link, stable ? quor::core::NavigationStability::stable : quor::core::NavigationStability::best_effort};
    auto checked = orvane::delivery::check_agent_desktop_navigation(provider, navigation, text);
    if (checked) {
        const bool codex = provider == "codex";
        const std::string_view prefix = codex ? "codex://threads/new?prompt=" : "claude://claude.ai/new?q=";
        if (!checked->navigation.deep_link.starts_with(prefix) || checked->text != text ||
            checked->provider_app.client_id != client) {
            std::abort();
        }
    }
    // A link of the provider's own form that carries the text must pass.
    if ((provider == "codex" || provider == "claude") && !orvane::delivery::is_blank_conversation_text(text)) {
        std::string encoded;
        for (const unsigned char c : text) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
        const bool codex = provider == "codex";
        const quor::core::AgentNavigation own{
            codex ? "codex_desktop" : "claude_desktop_code",
            (codex ? "codex://threads/new?prompt=" : "claude://claude.ai/new?q=") + encoded,
            quor::core::NavigationStability::stable};
        if (!orvane::delivery::check_agent_desktop_navigation(provider, own, text)) std::abort();
    }
    return 0;
}
