#pragma once

// The built pages, compressed inside the program, and how a request of the page origin finds one.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvane::shell {

struct PageAsset {
    std::string_view path;  // "/index.html", "/assets/main-AbCd1234.js"
    std::string_view content_type;
    std::span<const std::byte> compressed;  // brotli
    std::size_t size = 0;                   // decompressed
};

struct PageHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view text;  // "'sha256-…'"
};

struct InlineHash {
    std::string_view page;
    std::string_view hash;
};

class PageAssetTable {
public:
    // `assets` sorted by path; `inline_hashes` grouped by page. The table keeps views only.
    PageAssetTable(std::vector<PageAsset> assets, std::vector<std::string_view> script_hashes,
                   std::vector<InlineHash> inline_hashes);

    // The table built into the program.
    static const PageAssetTable& embedded();

    const PageAsset* get(std::string_view path) const;
    std::span<const PageAsset> iterate() const { return assets_; }

    // The script hashes of every script file, then the inline-script hashes of `page`.
    std::vector<PageHash> csp_hashes(std::string_view page) const;

    // The asset a request path is served from: the path itself, then with ".html", then with
    // "/index.html", and finally "/index.html", so every route of the interface reaches the
    // main page. An empty path (or "/") is the main page.
    const PageAsset& resolve(std::string_view request_path) const;

    static Result<std::string> decompress(const PageAsset& asset);

private:
    std::vector<PageAsset> assets_;
    std::vector<std::string_view> script_hashes_;
    std::vector<InlineHash> inline_hashes_;
};

}  // namespace orvane::shell
