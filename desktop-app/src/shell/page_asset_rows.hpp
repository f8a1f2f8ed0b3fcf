#pragma once

// The shape of the index that orvane_asset_gen writes for the embedded pages.

#include <cstddef>
#include <string_view>

namespace orvane::shell::generated {

struct AssetRow {
    std::string_view path;
    std::string_view content_type;
    std::size_t offset;
    std::size_t compressed_size;
    std::size_t size;
};

struct InlineHashRow {
    std::string_view page;
    std::string_view hash;
};

extern const AssetRow kAssetRows[];  // sorted by path
extern const std::size_t kAssetRowCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const InlineHashRow kInlineHashes[];  // grouped by page
extern const std::size_t kInlineHashCount;

}  // namespace orvane::shell::generated
