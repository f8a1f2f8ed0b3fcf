#include "page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/page_asset_rows.hpp"

extern "C" const unsigned char orvane_page_assets_blob[];

namespace orvane::shell {

PageAssetTable::PageAssetTable(std::vector<PageAsset> assets, std::vector<std::string_view> script_hashes,
                               std::vector<InlineHash> inline_hashes)
    : assets_(std::move(assets)), script_hashes_(std::move(script_hashes)), inline_hashes_(std::move(inline_hashes)) {
    std::sort(assets_.begin(), assets_.end(), [](const PageAsset& a, const PageAsset& b) { return a.path < b.path; });
    if (!get("/index.html")) fatal("the page table has no /index.html");
}

const PageAssetTable& PageAssetTable::embedded() {
    static const PageAssetTable table = [] {
        using namespace generated;
        std::vector<PageAsset> assets;
        assets.reserve(kAssetRowCount);
        const auto* blob = reinterpret_cast<const std::byte*>(orvane_page_assets_blob);
        for (std::size_t i = 0; i < kAssetRowCount; ++i) {
            const AssetRow& row = kAssetRows[i];
            assets.push_back({row.path, row.content_type, {blob + row.offset, row.compressed_size}, row.size});
        }
        std::vector<std::string_view> scripts(kScriptHashes, kScriptHashes + kScriptHashCount);
        std::vector<InlineHash> inline_hashes;
        for (std::size_t i = 0; i < kInlineHashCount; ++i) {
            inline_hashes.push_back({kInlineHashes[i].page, kInlineHashes[i].hash});
        }
        return PageAssetTable(std::move(assets), std::move(scripts), std::move(inline_hashes));
    }();
    return table;
}

const PageAsset* PageAssetTable::get(std::string_view path) const {
    auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                               [](const PageAsset& a, std::string_view p) { return a.path < p; });
    if (it == assets_.end() || it->path != path) return nullptr;
    return &*it;
}

std::vector<PageHash> PageAssetTable::csp_hashes(std::string_view page) const {
    std::vector<PageHash> out;
    for (auto hash : script_hashes_) out.push_back({PageHash::Kind::Script, hash});
    for (const InlineHash& row : inline_hashes_) {
        if (row.page == page) out.push_back({PageHash::Kind::Script, row.hash});
    }
    return out;
}

const PageAsset& PageAssetTable::resolve(std::string_view request_path) const {
    std::string path(request_path);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');
    if (const PageAsset* found = get(path)) return *found;
    if (const PageAsset* found = get(path + ".html")) return *found;
    const std::string under = (path.back() == '/' ? path : path + "/") + "index.html";
    if (const PageAsset* found = get(under)) return *found;
    return *get("/index.html");
}

Result<std::string> PageAssetTable::decompress(const PageAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t out_size = out.size();
    const auto status =
        BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                                &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
        return fail("page asset " + std::string(asset.path) + " does not decompress");
    }
    return out;
}

}  // namespace orvane::shell
