// orvane_asset_gen <built-pages-dir> <output-dir>
//
// Compresses every built page file with brotli into one blob (embedded with .incbin), and writes
// the small index the program looks assets up by: path, content type, place in the blob, sizes,
// the hash of every script file and the hashes of each page's inline scripts.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "page_asset_scan.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    std::string content_type;
    std::size_t offset = 0;
    std::size_t compressed_size = 0;
    std::size_t size = 0;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "orvane_asset_gen: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_if_changed(const fs::path& path, const std::string& contents) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        const std::string old{std::istreambuf_iterator<char>(in), {}};
        if (old == contents) return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) die("cannot write " + path.string());
}

std::string compress(const std::string& bytes, bool is_text) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    const bool ok = BrotliEncoderCompress(
        BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, is_text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const uint8_t*>(bytes.data()), &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (!ok) die("brotli failed");
    out.resize(out_size);
    return out;
}

std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) die("usage: orvane_asset_gen <built-pages-dir> <output-dir>");
    const fs::path dist = argv[1];
    const fs::path out_dir = argv[2];
    if (!fs::is_directory(dist)) die(dist.string() + " is not a directory: build the pages first");
    fs::create_directories(out_dir);

    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (item.is_regular_file()) files.push_back(item.path());
    }
    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::string>> inline_hashes;
    std::string blob;
    for (const fs::path& file : files) {
        Entry entry;
        entry.path = "/" + fs::relative(file, dist).generic_string();
        entry.content_type = std::string(orvane::tools::content_type_for(entry.path));
        const std::string bytes = read_file(file);
        const bool is_text = entry.content_type.starts_with("text/") || entry.content_type == "image/svg+xml" ||
                             entry.content_type == "application/json";
        const std::string packed = compress(bytes, is_text);
        entry.offset = blob.size();
        entry.compressed_size = packed.size();
        entry.size = bytes.size();
        blob += packed;
        if (entry.path.ends_with(".js")) script_hashes.push_back(orvane::tools::csp_sha256(bytes));
        if (entry.path.ends_with(".html")) {
            for (const auto script : orvane::tools::inline_scripts(bytes)) {
                inline_hashes.emplace_back(entry.path, orvane::tools::csp_sha256(script));
            }
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    std::sort(script_hashes.begin(), script_hashes.end());
    std::stable_sort(inline_hashes.begin(), inline_hashes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const fs::path blob_path = fs::absolute(out_dir / "page_assets.bin");
    write_if_changed(blob_path, blob);

    std::ostringstream asm_text;
    asm_text << "    .section .rodata.orvane_page_assets,\"a\"\n"
             << "    .balign 16\n"
             << "    .globl orvane_page_assets_blob\n"
             << "    .hidden orvane_page_assets_blob\n"
             << "    .type orvane_page_assets_blob, @object\n"
             << "orvane_page_assets_blob:\n"
             << "    .incbin " << literal(blob_path.string()) << "\n"
             << "    .globl orvane_page_assets_blob_end\n"
             << "    .hidden orvane_page_assets_blob_end\n"
             << "orvane_page_assets_blob_end:\n"
             << "    .byte 0\n"
             << "    .section .note.GNU-stack,\"\",@progbits\n";
    write_if_changed(out_dir / "page_assets_blob.S", asm_text.str());

    std::ostringstream index;
    index << "// Generated by orvane_asset_gen from the built pages. Do not edit.\n"
          << "#include \"shell/page_asset_rows.hpp\"\n\n"
          << "namespace orvane::shell::generated {\n\n"
          << "const AssetRow kAssetRows[] = {\n";
    for (const Entry& e : entries) {
        index << "    {" << literal(e.path) << ", " << literal(e.content_type) << ", " << e.offset << "u, "
              << e.compressed_size << "u, " << e.size << "u},\n";
    }
    index << "};\nconst std::size_t kAssetRowCount = " << entries.size() << ";\n\n"
          << "const std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : script_hashes) index << "    " << literal(hash) << ",\n";
    if (script_hashes.empty()) index << "    {},\n";
    index << "};\nconst std::size_t kScriptHashCount = " << script_hashes.size() << ";\n\n"
          << "const InlineHashRow kInlineHashes[] = {\n";
    for (const auto& [page, hash] : inline_hashes) {
        index << "    {" << literal(page) << ", " << literal(hash) << "},\n";
    }
    if (inline_hashes.empty()) index << "    {},\n";
    index << "};\nconst std::size_t kInlineHashCount = " << inline_hashes.size() << ";\n\n"
          << "}  // namespace orvane::shell::generated\n";
    write_if_changed(out_dir / "page_assets_index.cpp", index.str());
    return 0;
}
