/*
 * Supplies the asset generator with content types, script hashes and the inline scripts to hash.
 * Tags and extensions are matched on a lower-case copy, while hashes are taken from the original
 * bytes. Nothing is kept between calls, but the inline scripts are views into the page passed in,
 * so that page must outlive them.
 */
#include "page_asset_scan.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::tools {

std::string csp_sha256(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    // Base64 turns 3 bytes into 4 characters: 32 digest bytes make 11 groups, so 44 characters,
    // plus one for the terminating zero that EVP_EncodeBlock writes but leaves out of its returned
    // length.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA256_DIGEST_LENGTH);
    std::string out = "'sha256-";
    out.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    out += '\'';
    return out;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // One byte maps to one byte, so a position found in the copy is valid in the original. The
    // unsigned parameter matters because tolower is undefined for negative values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool has_src_attribute(std::string_view tag) {
    const std::string attrs = lower(tag);
    for (std::size_t at = attrs.find("src"); at != std::string::npos; at = attrs.find("src", at + 1)) {
        // White space before and "=" after keep out "data-src=" and "srcset=", while "src = x"
        // still counts.
        const bool starts_word = at > 0 && std::isspace(static_cast<unsigned char>(attrs[at - 1]));
        std::size_t after = at + 3;
        while (after < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[after]))) ++after;
        if (starts_word && after < attrs.size() && attrs[after] == '=') return true;
    }
    return false;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> found;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        // Skips longer names such as "<scripts>". At the end of the page the zero byte fails both
        // checks as well.
        const char next = at + 7 < folded.size() ? folded[at + 7] : '\0';
        if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) {
            at += 7;
            continue;
        }
        const std::size_t open_end = folded.find('>', at);
        if (open_end == std::string::npos) break;
        const std::size_t close = folded.find("</script", open_end + 1);
        // An unclosed element ends the scan; scripts found before it are still returned.
        if (close == std::string::npos) break;
        if (!has_src_attribute(html.substr(at + 7, open_end - at - 7))) {
            // For "<script>a()</script>" open_end is 7 and close is 11, giving the 3 bytes from 8,
            // "a()".
            found.push_back(html.substr(open_end + 1, close - open_end - 1));
        }
        // Resuming after the 8 characters of "</script" means a "<script" inside a script's body
        // is not taken for a new element.
        at = close + 8;
    }
    return found;
}

std::string_view content_type_for(std::string_view path) {
    struct Row {
        std::string_view extension, type;
    };
    static constexpr Row kRows[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},  {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
        {".webp", "image/webp"},       {".ico", "image/x-icon"},   {".json", "application/json"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".ttf", "font/ttf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},     {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
    };
    const std::string folded = lower(path);
    for (const Row& row : kRows) {
        // Every extension starts with its dot, so ".js" matches neither "a.mjs" nor "a.json" and
        // the row order is free.
        if (folded.ends_with(row.extension)) return row.type;
    }
    return "application/octet-stream";
}

}  // namespace orvane::tools
