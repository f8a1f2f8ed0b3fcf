#include "local_assistant/save_intent.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "base/utf8.hpp"

namespace orvane::local_assistant {

namespace {

constexpr std::array<std::string_view, 22> kSaveNegations = {
    "不要保存", "不用保存",  "无需保存",  "别保存",    "不保存",      "不要存",       "不用存", "无需存",
    "别存",     "不要记录",  "不用记录",  "无需记录",  "别记录",      "不要记",       "不用记", "无需记",
    "别记",     "don'tsave", "donotsave", "nottosave", "withoutsave", "withoutsaving"};
constexpr std::array<std::string_view, 14> kSaveQuestions = {
    "怎么保存", "如何保存", "怎样保存", "保存在哪", "保存到哪", "保存位置",  "怎么记录",
    "如何记录", "怎样记录", "怎么记",   "如何记",   "怎样记",   "howtosave", "wheretosave"};
constexpr std::array<std::string_view, 6> kSaveAbilityQuestions = {"能保存吗",   "可以保存吗", "是否保存",
                                                                   "要不要保存", "能记录吗",   "可以记录吗"};
constexpr std::array<std::string_view, 4> kSaveRequestMarkers = {"帮我", "替我", "给我", "please"};
constexpr std::array<std::string_view, 24> kSavePhrases = {
    "保存",   "存起来",   "存一下",   "存下来",          "记录一下",   "记录下来", "帮我记录",     "替我记录",
    "记一下", "记下来",   "帮我记",   "替我记",          "记下这",     "留存",     "收藏一下",     "收藏起来",
    "saveit", "savethis", "savethat", "savetheselected", "recordthis", "recordit", "notethisdown", "writethisdown"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

}  // namespace

std::string normalize_save_request(std::string_view request) {
    const std::string_view trimmed = utf8::trim_white_space(request);
    icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    lowered.toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < lowered.length();) {
        const UChar32 cp = lowered.char32At(i);
        if (!u_isUWhiteSpace(cp)) kept.append(cp);
        i += U16_LENGTH(cp);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

bool detect_save_request_intent(std::string_view request, const std::optional<std::string>& selected_text,
                                bool result_revision) {
    if (result_revision) return false;
    if (!selected_text || utf8::is_blank(*selected_text)) return false;
    const std::string normalized = normalize_save_request(request);
    if (normalized.empty()) return false;
    if (contains_any(normalized, kSaveNegations)) return false;
    if (contains_any(normalized, kSaveQuestions)) return false;
    if (contains_any(normalized, kSaveAbilityQuestions) && !contains_any(normalized, kSaveRequestMarkers)) return false;
    return contains_any(normalized, kSavePhrases);
}

}  // namespace orvane::local_assistant
