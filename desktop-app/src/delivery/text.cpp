#include "delivery/text.hpp"

#include "base/utf8.hpp"

namespace orvane::delivery {

namespace {

// Decodes one scalar value at `i` of valid UTF-8 and moves `i` past it.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    ++i;
    for (; extra > 0 && i < text.size(); --extra, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

}  // namespace

std::size_t char_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::string delivery_text_preview(std::string_view text) {
    constexpr std::size_t kPreviewChars = 32;
    std::string joined;
    std::size_t chars = 0;
    bool pending_space = false;
    bool cut = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t cp = next_scalar(text, i);
        if (utf8::is_unicode_white_space(cp)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) {
            if (chars == kPreviewChars) {
                cut = true;
                break;
            }
            joined += ' ';
            ++chars;
            pending_space = false;
        }
        if (chars == kPreviewChars) {
            cut = true;
            break;
        }
        joined.append(text.substr(start, i - start));
        ++chars;
    }
    if (cut) joined += "...";
    return joined;
}

}  // namespace orvane::delivery
