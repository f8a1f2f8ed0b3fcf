/*
 * Turns the server's JSON into plain structs, the structs into a short list of cleaned items, and
 * the final outcome back into JSON text. Reading is driven by the described members together with
 * each type's json_spec, so a wire form changes by changing both its struct and its description.
 * Cleaning drops an entry whose address is unusable but fails the whole call on an entry of the
 * wrong kind. Lengths are measured in Unicode characters, except for addresses, which are limited
 * in bytes.
 */
#include "local_agent/search_client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <nlohmann/json.hpp>

#include "delivery/helpers.hpp"
#include "base/json/record.hpp"
#include "base/utf8.hpp"

// The search's pure half: the wire forms, their readers, the results made safe for the model and
// the document the model reads. Nothing here touches the network.

namespace orvane::local_agent {

// The wire forms, described here only: nothing outside this file reads them.
BOOST_DESCRIBE_STRUCT(VoiceServerSearchResult, (), (kind, title, url, site, snippet, summary, published_at))
json::RecordSpec json_spec(const VoiceServerSearchResult*) { return json::RecordSpec("VoiceServerSearchResult"); }

namespace {

struct VoiceServerSearchResponse {
    std::vector<VoiceServerSearchResult> results;
};
BOOST_DESCRIBE_STRUCT(VoiceServerSearchResponse, (), (results))
[[maybe_unused]] json::RecordSpec json_spec(const VoiceServerSearchResponse*) {
    return json::RecordSpec("VoiceServerSearchResponse");
}
// Together with VoiceServerErrorBody this matches a body such as
// {"error":{"code":"search_timeout"}}.
struct VoiceServerErrorDetail {
    std::string code;
};
BOOST_DESCRIBE_STRUCT(VoiceServerErrorDetail, (), (code))
[[maybe_unused]] json::RecordSpec json_spec(const VoiceServerErrorDetail*) {
    return json::RecordSpec("VoiceServerErrorDetail");
}
struct VoiceServerErrorBody {
    VoiceServerErrorDetail error;
};
BOOST_DESCRIBE_STRUCT(VoiceServerErrorBody, (), (error))
[[maybe_unused]] json::RecordSpec json_spec(const VoiceServerErrorBody*) {
    return json::RecordSpec("VoiceServerErrorBody");
}
struct WebSearchArgs {
    std::string query;
};
BOOST_DESCRIBE_STRUCT(WebSearchArgs, (), (query))
[[maybe_unused]] json::RecordSpec json_spec(const WebSearchArgs*) {
    // Stricter than the server forms: {"query":"x","limit":3} fails instead of having its second
    // key ignored.
    return json::RecordSpec("WebSearchArgs").reject_unknown_keys();
}

// Checked on the raw text and again on the result, because normalizing can lengthen an address:
// 2048 bytes without a path become 2049 once "/" is added.
constexpr std::size_t kMaxResultUrlBytes = 2048;

std::string lowered_scheme(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The serialized form of a result address that is safe to show, or none.
std::optional<std::string> normalized_result_url(const std::optional<std::string>& raw) {
    auto text = delivery::trim_optional_owned_text(raw);
    if (!text || text->size() > kMaxResultUrlBytes) return std::nullopt;
    auto parsed = boost::urls::parse_uri(*text);
    if (!parsed) return std::nullopt;
    const std::string scheme = lowered_scheme(parsed->scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!parsed->encoded_user().empty() || !parsed->encoded_password().empty()) return std::nullopt;
    if (parsed->encoded_host().empty()) return std::nullopt;
    boost::urls::url url(*parsed);
    url.remove_userinfo();
    url.normalize_scheme();
    url.normalize_authority();
    std::string out(url.buffer());
    if (url.encoded_path().empty()) {
        // An empty path is written as "/", right after the authority.
        const std::size_t after_authority = url.scheme().size() + 3 + url.encoded_authority().size();
        // The minimum keeps the position within the string, as insert throws when it lies past the
        // end.
        out.insert(std::min(after_authority, out.size()), "/");
    }
    if (out.size() > kMaxResultUrlBytes) return std::nullopt;
    return out;
}

}  // namespace

std::size_t utf8_scalar_count(std::string_view text) {
    std::size_t count = 0;
    // Continuation bytes look like 10xxxxxx and are skipped, so each character counts once, at its
    // first byte: "é" is C3 A9 and adds one. The count is meaningful for valid UTF-8.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string utf8_first_scalars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls just before the first byte of the next character, so no character is
            // split. With "aéb" and a count of 2, the loop stops at byte 3 and returns "aé". Text
            // that is short enough comes back whole.
            if (seen == count) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

std::string web_search_unavailable_message(std::string_view code) {
    if (code == "search_timeout") return "Web search timed out; the requested web information could not be verified.";
    if (code == "search_quota_exhausted")
        return "Web search quota is exhausted; the requested web information could not be verified.";
    if (code == "search_rate_limited")
        return "Web search is rate limited; the requested web information could not be verified.";
    // Codes without a text of their own end here, among them "search_provider_error",
    // "search_transport_error" and whatever unknown code the server sends.
    return "Web search is temporarily unavailable; the requested web information could not be verified.";
}

std::string web_search_outcome_text(const WebSearchOutcome& outcome) {
    // nlohmann's default object keeps its keys sorted, which gives the byte order whatever the
    // order of assignment. Absent optional fields are left out instead of being written as null.
    nlohmann::json document = nlohmann::json::object();
    if (const auto* success = std::get_if<WebSearchSuccess>(&outcome)) {
        nlohmann::json results = nlohmann::json::array();
        for (const auto& item : success->results) {
            nlohmann::json entry = {{"title", item.title}, {"url", item.url}};
            if (item.site) entry["site"] = *item.site;
            if (item.summary) entry["summary"] = *item.summary;
            if (item.published_at) entry["published_at"] = *item.published_at;
            results.push_back(std::move(entry));
        }
        document["results"] = std::move(results);
        document["status"] = "success";
    } else {
        const auto& down = std::get<WebSearchUnavailable>(outcome);
        document = {{"code", down.code}, {"message", down.message}, {"status", "unavailable"}};
    }
    return json::value_to_text(document);
}

Result<std::vector<VoiceServerSearchResult>> read_voice_server_search_response(std::string_view body) {
    auto read = json::from_text<VoiceServerSearchResponse>(body);
    if (!read) return std::unexpected(read.error());
    return std::move(read->results);
}

std::optional<std::string> read_voice_server_error_code(std::string_view body) {
    auto read = json::from_text<VoiceServerErrorBody>(body);
    // An unreadable body and a blank code are treated alike, so the caller falls back to the HTTP
    // status.
    if (!read || utf8::is_blank(read->error.code)) return std::nullopt;
    return std::move(read->error.code);
}

Result<std::string> read_web_search_args(std::string_view text) {
    json::ReadOptions options;
    options.limits.max_depth = 64;
    auto read = json::from_text<WebSearchArgs>(text, options);
    if (!read) return std::unexpected(read.error());
    // Only the shape has been checked at this point; blank and overlong queries are refused later,
    // by the client's search.
    return std::move(read->query);
}

std::expected<std::vector<WebSearchResultItem>, WebSearchError> normalize_voice_server_results(
    const std::vector<VoiceServerSearchResult>& results) {
    std::vector<WebSearchResultItem> items;
    // The limit applies to entries examined, not to entries kept. If two of the first five are
    // dropped, three come back and a sixth is not looked at.
    for (std::size_t i = 0; i < results.size() && i < kWebSearchResultLimit; ++i) {
        const auto& entry = results[i];
        // Tested before the address, so a non-web entry fails the call even if its URL would have
        // been dropped.
        if (entry.kind != "web")
            return std::unexpected(WebSearchError::request("Voice Server returned a non-web result for web search"));
        auto url = normalized_result_url(entry.url);
        if (!url) continue;
        WebSearchResultItem item;
        // The address stands in for a missing title. It must be read here, before the next line
        // moves it into the item.
        item.title = utf8_first_scalars(delivery::trim_optional_owned_text(entry.title).value_or(*url), 200);
        item.url = std::move(*url);
        if (auto site = delivery::trim_optional_owned_text(entry.site)) item.site = utf8_first_scalars(*site, 120);
        auto summary = delivery::trim_optional_owned_text(entry.summary);
        // The snippet is only a fallback for a missing summary; when both are there the snippet is
        // not used.
        if (!summary) summary = delivery::trim_optional_owned_text(entry.snippet);
        if (summary) item.summary = utf8_first_scalars(*summary, 1000);
        if (auto published = delivery::trim_optional_owned_text(entry.published_at))
            item.published_at = utf8_first_scalars(*published, 64);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace orvane::local_agent
