#include "local_agent/web_search_tool.hpp"

#include <set>

#include "base/utf8.hpp"
#include "quor_llm/completion_model.hpp"

namespace orvane::local_agent {
namespace {

bool needs_url_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ' '; }

// The address as it may stand between "](<" and ">)": a character that could end the link target
// or break the line is percent-encoded; none when something unsafe is still left.
std::optional<std::string> markdown_link_target(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (needs_url_escape(c)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    for (unsigned char c : out)
        if (needs_url_escape(c)) return std::nullopt;
    if (out.empty() || !utf8::is_valid(out)) return std::nullopt;
    return out;
}

std::string escaped_link_title(std::string_view title) {
    std::string spaced(title);
    for (char& c : spaced)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    std::string out;
    for (char c : spaced) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '[') {
            out += "\\[";
        } else if (c == ']') {
            out += "\\]";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string without_trailing_white_space(std::string text) {
    const std::string_view trimmed = utf8::trim_white_space(text);
    // The start is kept: only what follows the last non-blank character goes.
    const std::size_t end =
        trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
    text.resize(end);
    return text;
}

bool cites(std::string_view answer, std::string_view url) {
    const std::string plain = "](" + std::string(url) + ")";
    const std::string angled = "](<" + std::string(url) + ">)";
    return answer.find(plain) != std::string_view::npos || answer.find(angled) != std::string_view::npos;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> WebSearchTool::call(std::string arguments) const {
    auto query = read_web_search_args(arguments);
    if (!query) co_return std::unexpected("failed to parse tool arguments: " + query.error().message());
    auto outcome = co_await search(std::move(*query));
    if (!outcome) co_return std::unexpected(outcome.error().text());
    co_return web_search_outcome_text(*outcome);
}

asio::awaitable<std::expected<WebSearchOutcome, WebSearchError>> WebSearchTool::search(std::string query) const {
    if (observer_) observer_(LocalAgentToolKind::web_search, LocalAgentToolActivityStatus::started);
    auto outcome = co_await client_->search(std::move(query));
    std::uint64_t successes = 0;
    {
        std::lock_guard lock(state_->mutex);
        auto& record = state_->record;
        ++record.calls;
        if (outcome) {
            if (const auto* success = std::get_if<WebSearchSuccess>(&*outcome)) {
                ++record.successes;
                record.results.insert(record.results.end(), success->results.begin(), success->results.end());
            } else {
                record.unavailable = true;
            }
        } else {
            switch (outcome.error().kind()) {
                case WebSearchError::Kind::login_required:
                    record.failure_text = std::string(kWebSearchSignInFailureText);
                    break;
                case WebSearchError::Kind::configuration:
                case WebSearchError::Kind::request: record.failure_text = outcome.error().text(); break;
                case WebSearchError::Kind::invalid_query: break;
            }
        }
        successes = record.successes;
    }
    if (observer_)
        observer_(LocalAgentToolKind::web_search,
                  successes > 0 ? LocalAgentToolActivityStatus::completed : LocalAgentToolActivityStatus::unavailable);
    co_return outcome;
}

WebSearchSnapshot WebSearchTool::snapshot() const {
    std::lock_guard lock(state_->mutex);
    return state_->record;
}

quor::llm::agent::LoopTool WebSearchTool::loop_tool() const {
    quor::llm::agent::LoopTool tool;
    tool.definition = {std::string(quor::llm::agent::kWebSearchToolName),
                       std::string(quor::llm::agent::kWebSearchDescription), quor::llm::agent::web_search_parameters()};
    tool.call = [self = *this](std::string arguments) { return self.call(std::move(arguments)); };
    return tool;
}

std::expected<WebSearchTool, std::string> build_web_search_tool(Runtime& runtime, std::string_view base_address,
                                                                std::string_view access_token,
                                                                const std::optional<std::string>& proxy) {
    auto client = VoiceServerSearchClient::create(runtime, base_address, access_token, proxy);
    if (!client) return std::unexpected(client.error().text());
    return WebSearchTool(std::move(*client), std::make_shared<WebSearchTurnState>());
}

std::optional<LocalAgentWebSearchSummary> web_search_summary_of(const WebSearchSnapshot& snapshot) {
    if (snapshot.calls == 0) return std::nullopt;
    return LocalAgentWebSearchSummary{snapshot.successes > 0 ? LocalAgentWebSearchStatus::completed
                                                             : LocalAgentWebSearchStatus::unavailable};
}

std::string render_assistant_result_markdown(std::string answer, const WebSearchSnapshot& snapshot) {
    if (utf8::is_blank(answer)) return answer;
    if (!snapshot.results.empty()) {
        for (const auto& result : snapshot.results) {
            if (cites(answer, result.url)) return answer;
            if (auto target = markdown_link_target(result.url); target && cites(answer, *target)) return answer;
        }
        std::set<std::string, std::less<>> listed;
        std::string lines;
        for (const auto& result : snapshot.results) {
            if (!listed.insert(result.url).second) continue;
            auto target = markdown_link_target(result.url);
            if (!target) continue;
            if (!lines.empty()) lines += '\n';
            lines += "- [" + escaped_link_title(result.title) + "](<" + *target + ">)";
        }
        if (lines.empty()) return answer;
        return without_trailing_white_space(std::move(answer)) + "\n\nSources:\n" + lines;
    }
    if (snapshot.unavailable) {
        if (answer.find(kWebSearchUnavailableNote) != std::string::npos) return answer;
        return without_trailing_white_space(std::move(answer)) + "\n\n" + std::string(kWebSearchUnavailableNote);
    }
    return answer;
}

}  // namespace orvane::local_agent
