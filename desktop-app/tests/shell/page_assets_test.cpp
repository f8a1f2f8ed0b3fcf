/*
 * Compares the embedded page table with the files under kDist: same paths, same bytes once
 * decompressed, and script hashes that agree with the openssl command line tool as an independent
 * reference. dist_paths gives the files slash-led names, so they compare directly with asset
 * paths. Request resolution runs on the embedded table and on a small hand-built one. The last
 * tests give fixed strings to the scan helpers and need neither the table nor kDist.
 */
#include "platform/testing/files.hpp"
#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "page_asset_scan.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"

namespace {
namespace fs = std::filesystem;
using orvane::shell::PageAssetTable;

const fs::path kDist = ORVANE_DIST_DIR;

using orvane::testing_support::read_file_bytes;

// The CSP form of `openssl dgst -sha256` over `file`.
std::string openssl_csp_hash(const fs::path& file) {
    // Two runs are chained: the raw 32-byte digest from the first becomes the input of the second,
    // and -A keeps the base64 on one line without a trailing newline. If a run yields no result,
    // an empty string takes its place, so the check is reported as failed without dereferencing
    // nothing.
    auto spawner = orvane::platform::make_process_spawner();
    auto digest = spawner->run({.program = "openssl", .args = {"dgst", "-sha256", "-binary", file.string()}});
    EXPECT_TRUE(digest && digest->succeeded());
    auto base64 =
        spawner->run({.program = "openssl", .args = {"base64", "-A"}, .stdin_text = digest ? digest->stdout_text : ""});
    EXPECT_TRUE(base64 && base64->succeeded());
    return "'sha256-" + (base64 ? base64->stdout_text : "") + "'";
}

std::set<std::string> dist_paths() {
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(kDist)) {
        // Directories are skipped. A file at kDist/assets/a.js is listed as "/assets/a.js".
        if (item.is_regular_file()) paths.insert("/" + fs::relative(item.path(), kDist).generic_string());
    }
    return paths;
}

TEST(PageAssets, HoldsEveryBuiltFileAndNothingElseAndEachDecompressesToTheFile) {
    const auto& table = PageAssetTable::embedded();
    std::set<std::string> table_paths;
    for (const auto& asset : table.iterate()) {
        table_paths.insert(std::string(asset.path));
        auto bytes = PageAssetTable::decompress(asset);
        // Stops here on failure because the bytes are dereferenced next. The path's leading slash
        // is cut off there, since joining kDist with an absolute path would discard kDist.
        ASSERT_TRUE(bytes) << asset.path;
        // Byte for byte, the PNG pictures included.
        EXPECT_EQ(*bytes, read_file_bytes(kDist / std::string(asset.path).substr(1))) << asset.path;
    }
    EXPECT_EQ(table_paths, dist_paths());
    // Two empty sets would also compare equal, so these files are asked for by name.
    for (const char* page : {"/index.html", "/companion.html", "/identify.html", "/favicon.svg"}) {
        EXPECT_NE(table.get(page), nullptr) << page;
    }
}

TEST(PageAssets, PicturesAreStoredAboutTheirOwnSizeAndTextIsCompressed) {
    for (const auto& asset : PageAssetTable::embedded().iterate()) {
        if (asset.path.ends_with(".png")) {
            // A picture may grow by at most 63 bytes: one of 1000 bytes must be stored in 1000 to
            // 1063.
            EXPECT_GE(asset.compressed.size(), asset.size) << asset.path;
            EXPECT_LT(asset.compressed.size(), asset.size + 64) << asset.path;
        }
        // Scripts of 10000 bytes or fewer are exempt; one of 20000 must be stored in fewer than
        // 10000.
        if (asset.path.ends_with(".js") && asset.size > 10000) {
            EXPECT_LT(asset.compressed.size() * 2, asset.size) << asset.path;
        }
    }
}

TEST(PageAssets, ScriptHashesMatchOpensslOverEveryScriptFile) {
    const auto& table = PageAssetTable::embedded();
    const auto hashes = table.csp_hashes("/companion.html");  // script files only
    std::set<std::string> listed;
    // Sets make the comparison independent of the order in which the table lists its hashes.
    for (const auto& hash : hashes) listed.insert(std::string(hash.text));
    std::set<std::string> expected;
    for (const auto& path : dist_paths()) {
        if (path.ends_with(".js")) expected.insert(openssl_csp_hash(kDist / path.substr(1)));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(listed, expected);
    // The prefix 'sha256- with its quote is 8 characters, 32 bytes in base64 are 44, and the
    // closing quote is 1, which gives 53.
    for (const auto& hash : listed) EXPECT_EQ(hash.size(), 53u) << hash;
}

TEST(PageAssets, TheMainPageHasExactlyOneInlineHashOverItsInlineScriptText) {
    const auto& table = PageAssetTable::embedded();
    const auto all_main = table.csp_hashes("/index.html");
    const auto scripts_only = table.csp_hashes("/identify.html");
    ASSERT_EQ(all_main.size(), scripts_only.size() + 1);
    EXPECT_EQ(table.csp_hashes("/companion.html").size(), scripts_only.size());

    const std::string html = read_file_bytes(kDist / "index.html");
    std::smatch match;
    // The pattern matches only a script tag without attributes. [\s\S] also crosses line breaks,
    // which a dot does not, and the lazy *? stops at the first closing tag.
    ASSERT_TRUE(std::regex_search(html, match, std::regex("<script>([\\s\\S]*?)</script>")));
    orvane::platform::fakes::TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl reads it. Comparing with back() below also fixes the inline hash as the last one in
    // the list.
    std::ofstream(dir.path() / "inline.js", std::ios::binary) << match[1].str();
    EXPECT_EQ(std::string(all_main.back().text), openssl_csp_hash(dir.path() / "inline.js"));
}

TEST(PageAssets, RequestsFallBackToHtmlThenIndexThenTheMainPage) {
    const auto& table = PageAssetTable::embedded();
    struct Case {
        const char* request;
        const char* served;
    };
    for (const Case& c : {Case{"", "/index.html"}, Case{"/", "/index.html"}, Case{"/index.html", "/index.html"},
                          Case{"/identify", "/identify.html"}, Case{"/companion", "/companion.html"},
                          Case{"/favicon.svg", "/favicon.svg"}, Case{"/settings/voice", "/index.html"},
                          Case{"/assets/missing.js", "/index.html"}}) {
        EXPECT_EQ(table.resolve(c.request).path, c.served) << c.request;
    }
}

TEST(PageAssets, DirectoryRequestsUseTheirOwnIndexPage) {
    const std::string blob = "x";
    const auto* bytes = reinterpret_cast<const std::byte*>(blob.data());
    // Only the resolved paths are compared, so one placeholder byte serves as the content of both
    // pages.
    PageAssetTable table(
        {{"/index.html", "text/html", {bytes, 1}, 1}, {"/docs/index.html", "text/html", {bytes, 1}, 1}}, {}, {});
    EXPECT_EQ(table.resolve("/docs").path, "/docs/index.html");
    EXPECT_EQ(table.resolve("/docs/").path, "/docs/index.html");
}

TEST(PageAssets, CorruptBytesFailToDecompressInsteadOfServingGarbage) {
    const std::string junk = "definitely not brotli";
    orvane::shell::PageAsset asset{
        "/x.js", "text/javascript", {reinterpret_cast<const std::byte*>(junk.data()), junk.size()}, 100};
    EXPECT_FALSE(PageAssetTable::decompress(asset));
}

TEST(PageAssetScan, FindsOnlyInlineScriptsWithTheirExactText) {
    // Of the five tags, the ones with a src attribute are skipped in either quote style, and
    // "scripts" is a different tag name. The upper-case tag counts, and so does the one with
    // data-src, which is not src.
    const std::string html =
        "<script type=\"module\" src=\"/a.js\"></script>\n"
        "<SCRIPT>\n  one();\n</SCRIPT>"
        "<scripts>not a tag</scripts>"
        "<script data-src=\"x\">two()</script>"
        "<script src='/b.js'>ignored</script>";
    const auto found = orvane::tools::inline_scripts(html);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "\n  one();\n");
    EXPECT_EQ(found[1], "two()");
}

TEST(PageAssetScan, HashIsTheCspFormOfSha256) {
    // SHA-256 of the empty string.
    EXPECT_EQ(orvane::tools::csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(orvane::tools::content_type_for("/a/b.PNG"), "image/png");
    EXPECT_EQ(orvane::tools::content_type_for("/x.unknown"), "application/octet-stream");
}

}  // namespace
