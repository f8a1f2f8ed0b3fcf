/*
 * Turns a pack directory into a checked UserSpritesheetPetPack and reads an image's type and pixel
 * size from its header bytes. check_pack is the common core: it reads and parses pet.json,
 * resolves the image path and lets build_pack fill defaults and test ranges, all without writing.
 * load_user_spritesheet_pack adds the manifest rewrite, and list_user_spritesheet_packs runs it
 * over the directories under the root, logging and skipping failures. find_user_spritesheet_image
 * instead adds limits on file size and pixels to the same checks. No state is kept between calls,
 * so each one reads the disk again.
 */
#include "pet_floating/spritesheet_packs.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "base/json/duplicate_keys.hpp"
#include "base/json/text.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "delivery/helpers.hpp"
#include "platform/files.hpp"

namespace orvane::pet_floating {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackLog = "pet_floating";

// The manifest as written, before defaults: an empty optional means the key was absent, which
// build_pack needs to know to choose between a default and the given value.
struct PetManifest {
    std::optional<std::string> id, display_name, description, spritesheet_path;
    std::optional<std::uint32_t> cols, rows;
    std::optional<std::vector<std::uint32_t>> frame_counts;
    std::optional<std::uint32_t> idle, busy, pending, listening;
};

// An absent key gives an empty optional, but a key that is present must hold a whole number from 0
// to 4294967295. A null, -1 or 8.0 is therefore an error and does not fall back to the default.
Result<std::optional<std::uint32_t>> u32_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::optional<std::uint32_t>{};
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFu)
        return fail(std::string("invalid type for `") + key + "`, expected u32");
    return std::optional<std::uint32_t>(it->get<std::uint32_t>());
}

Result<std::optional<std::string>> text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

// Checks types only; ranges and the relations between fields are left to build_pack. Keys not
// looked up here are ignored, and since the canonical form is built from the pack alone, a rewrite
// drops them from the file.
Result<PetManifest> parse_manifest(std::string_view text) {
    // One pass builds the tree and refuses a repeated key; a malformed text gives the parser's words.
    auto parsed = json::parse_tree_refusing_duplicates(text);
    if (!parsed) return fail(std::move(parsed.error()));
    const nlohmann::json value = std::move(*parsed);
    if (!value.is_object()) return fail("expected a JSON object");
    PetManifest m;
    m.id = ORVANE_TRY(text_member(value, "id"));
    m.display_name = ORVANE_TRY(text_member(value, "displayName"));
    m.description = ORVANE_TRY(text_member(value, "description"));
    m.spritesheet_path = ORVANE_TRY(text_member(value, "spritesheetPath"));
    m.cols = ORVANE_TRY(u32_member(value, "cols"));
    m.rows = ORVANE_TRY(u32_member(value, "rows"));
    if (auto it = value.find("frameCounts"); it != value.end()) {
        if (!it->is_array()) return fail("invalid type for `frameCounts`, expected a sequence");
        std::vector<std::uint32_t> counts;
        for (const auto& v : *it) {
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
                return fail("invalid type in `frameCounts`, expected u32");
            counts.push_back(v.get<std::uint32_t>());
        }
        m.frame_counts = std::move(counts);
    }
    // Each state is optional on its own: {"busy": 2} changes busy and leaves the other three to
    // the defaults in build_pack.
    if (auto it = value.find("rowMapping"); it != value.end()) {
        if (!it->is_object()) return fail("invalid type for `rowMapping`, expected a map");
        m.idle = ORVANE_TRY(u32_member(*it, "idle"));
        m.busy = ORVANE_TRY(u32_member(*it, "busy"));
        m.pending = ORVANE_TRY(u32_member(*it, "pending"));
        m.listening = ORVANE_TRY(u32_member(*it, "listening"));
    }
    return m;
}

// The kept components of a relative path, "/" and "\" both separating.
Result<std::vector<std::string>> safe_components(std::string_view path) {
    std::vector<std::string> out;
    std::string piece;
    // Ends the current component. Empty and "." pieces vanish, so "a//b/./c" gives a, b, c, while
    // ".." fails even where it would stay inside the pack, as in "a/../b". The colon is refused so
    // that no piece can carry a Windows drive such as "C:".
    auto flush = [&]() -> Result<void> {
        if (piece.empty() || piece == ".") {
            piece.clear();
            return {};
        }
        if (piece == ".." || piece.find(':') != std::string::npos)
            return fail("pet.json spritesheetPath must be a relative safe path.");
        out.push_back(std::move(piece));
        // A moved-from string has an unspecified value, so it must be cleared before the next
        // component is gathered.
        piece.clear();
        return {};
    };
    // Tested before splitting, because flush would drop the empty piece ahead of a leading
    // separator and "/etc/x" would pass as the relative "etc/x".
    if (!path.empty() && (path.front() == '/' || path.front() == '\\'))
        return fail("pet.json spritesheetPath must be a relative safe path.");
    for (char c : path) {
        if (c == '/' || c == '\\') {
            ORVANE_TRY(flush());
        } else {
            piece += c;
        }
    }
    // The last component has no separator after it, so it is still waiting in `piece` here.
    ORVANE_TRY(flush());
    // Reached by a path such as "." or "./", whose pieces were all dropped.
    if (out.empty()) return fail("pet.json spritesheetPath must point to a file.");
    return out;
}

// Gives the sort key for pack names. ICU lowers letters beyond ASCII too, so "É" and "é" compare
// equal.
std::string lower_unicode(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

std::string upper_first(std::string_view piece) {
    // The first code point, in its upper-case form (which may be longer), then the rest unchanged.
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
    if (u.isEmpty()) return std::string(piece);
    // ICU strings hold UTF-16, where a code point above U+FFFF takes two units. Cutting after one
    // would split the pair and spoil the character.
    const std::int32_t first_len = U16_IS_LEAD(u.charAt(0)) && u.length() > 1 ? 2 : 1;
    icu::UnicodeString head = u.tempSubString(0, first_len);
    // The upper-case form can grow: "ß" becomes "SS". That is why the head is converted as a
    // string of its own and not replaced in place.
    head.toUpper();
    std::string out;
    head.toUTF8String(out);
    u.tempSubString(first_len).toUTF8String(out);
    return out;
}

// The size is tested before the buffer is allocated, so an oversized file costs no memory. The
// buffer has exactly that size, and a file that shrinks before the read ends as a short read, not
// as text padded with zero bytes.
Result<std::string> read_capped(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return fail("read imported pet.json: " + ec.message());
    if (size > kPetManifestLimit)
        return fail("read imported pet.json: larger than " + std::to_string(kPetManifestLimit) + " bytes");
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("read imported pet.json: cannot open");
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) return fail("read imported pet.json: short read");
    return text;
}

// The canonical form: two-space indentation, no trailing line break, the keys in their order.
std::string canonical_manifest(const UserSpritesheetPetPack& pack, const std::string& relative_path) {
    std::string out = "{\n  \"id\": ";
    json::append_json_string(out, pack.manifest_id);
    out += ",\n  \"displayName\": ";
    json::append_json_string(out, pack.name);
    out += ",\n  \"description\": ";
    json::append_json_string(out, pack.description);
    out += ",\n  \"spritesheetPath\": ";
    json::append_json_string(out, relative_path);
    out += ",\n  \"cols\": " + std::to_string(pack.cols) + ",\n  \"rows\": " + std::to_string(pack.rows) +
           ",\n  \"frameCounts\": [";
    // One count to a line at four spaces; the comma goes before every element but the first, so
    // none trails.
    for (std::size_t i = 0; i < pack.frame_counts.size(); ++i)
        out += (i ? ",\n    " : "\n    ") + std::to_string(pack.frame_counts[i]);
    out += pack.frame_counts.empty() ? "]" : "\n  ]";
    out += ",\n  \"rowMapping\": {\n    \"idle\": " + std::to_string(pack.row_mapping.idle) +
           ",\n    \"busy\": " + std::to_string(pack.row_mapping.busy) +
           ",\n    \"pending\": " + std::to_string(pack.row_mapping.pending) +
           ",\n    \"listening\": " + std::to_string(pack.row_mapping.listening) + "\n  }\n}";
    return out;
}

// Writes the whole text to a temporary file and then renames it over the manifest, so a failed
// write leaves the old pet.json as it was. Each failure after the file is created also tries to
// remove it.
Result<void> replace_file(const fs::path& file, const std::string& text) {
    std::random_device random;
    // The temporary file sits in the same directory because a rename cannot cross file systems.
    // The random number keeps two simultaneous writers from sharing one name.
    const fs::path temp = file.parent_path() / (".pet.json." + std::to_string(random()) + ".tmp");
    {
        // The inner block closes the stream before the rename, which Windows can refuse while the
        // file is open.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return fail("normalize imported pet.json: cannot create " + temp.string());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Without the flush, a full disk might show only when the stream closes, after the check
        // below has passed.
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            return fail("normalize imported pet.json: write failed");
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail("normalize imported pet.json: " + ec.message());
    }
    return {};
}

// Fills defaults and checks the fields against each other. `key` is the pack's directory name and
// `image` the joined path of its sheet. The order matters: cols and rows are settled first because
// the frame counts and the row mapping are measured against them.
Result<UserSpritesheetPetPack> build_pack(const PetManifest& m, const std::string& key, const std::string& image) {
    UserSpritesheetPetPack pack;
    pack.cols = m.cols.value_or(8);
    pack.rows = m.rows.value_or(9);
    if (pack.cols < 1 || pack.cols > 64 || pack.rows < 1 || pack.rows > 64)
        return fail("pet.json cols and rows must be between 1 and 64.");
    // Given counts need one entry per row, each from 1 to cols. Without them the default 8 by 9
    // grid has its own table, and any other grid counts as full: 4 cols and 10 rows give ten
    // entries of 4.
    if (m.frame_counts) {
        if (m.frame_counts->size() != pack.rows) return fail("pet.json frameCounts length must match rows.");
        for (auto v : *m.frame_counts)
            if (v < 1 || v > pack.cols) return fail("pet.json frameCounts values must be between 1 and cols.");
        pack.frame_counts = *m.frame_counts;
    } else if (pack.cols == 8 && pack.rows == 9) {
        pack.frame_counts = {6, 8, 8, 4, 5, 8, 6, 6, 6};
    } else {
        pack.frame_counts.assign(pack.rows, pack.cols);
    }
    // The defaults suit nine rows or more. A sheet with rows 3 and no rowMapping fails below, as
    // busy is 7 and 7 >= 3, so a smaller sheet must map its states itself.
    pack.row_mapping = {m.idle.value_or(0), m.busy.value_or(7), m.pending.value_or(6), m.listening.value_or(8)};
    for (auto row :
         {pack.row_mapping.idle, pack.row_mapping.busy, pack.row_mapping.pending, pack.row_mapping.listening}) {
        // Must come before frame_counts is indexed by `row`, as that vector has exactly `rows`
        // entries.
        if (row >= pack.rows) return fail("pet.json rowMapping values must be less than rows.");
        if (pack.frame_counts[row] == 0) return fail("pet.json rowMapping points to an empty frame row.");
    }
    pack.manifest_id = delivery::trim_optional_owned_text(m.id).value_or(key);
    // manifest_id has to be set already: with no display name given, the name is derived from it,
    // and it may itself be the directory name.
    pack.name = delivery::trim_optional_owned_text(m.display_name).value_or(derive_pack_display_name(pack.manifest_id));
    pack.description = m.description ? utf8::trimmed(*m.description) : std::string();
    // Built from the directory name and not from manifest_id, since two packs may carry the same
    // manifest id but cannot share one directory name.
    pack.id = "user:" + key;
    // Only the pack's own name and the components below it are checked for UTF-8; the directories
    // above may hold other bytes. nlohmann::json throws when it serialises invalid UTF-8, so they
    // are replaced here.
    pack.spritesheet_path = utf8::replace_invalid(image);
    return pack;
}

}  // namespace

// Two keys differ in meaning from pet.json: "id" is the "user:" form, with the manifest's own id
// under "manifestId", and "spritesheetPath" is the path joined to the pack directory, not the
// relative one.
nlohmann::json user_spritesheet_pack_json(const UserSpritesheetPetPack& pack) {
    nlohmann::json out = nlohmann::json::object();
    out["id"] = pack.id;
    out["manifestId"] = pack.manifest_id;
    out["name"] = pack.name;
    out["description"] = pack.description;
    out["spritesheetPath"] = pack.spritesheet_path;
    out["cols"] = pack.cols;
    out["rows"] = pack.rows;
    out["frameCounts"] = pack.frame_counts;
    out["rowMapping"] = {{"idle", pack.row_mapping.idle},
                         {"busy", pack.row_mapping.busy},
                         {"pending", pack.row_mapping.pending},
                         {"listening", pack.row_mapping.listening}};
    return out;
}

std::string derive_pack_display_name(std::string_view id) {
    std::string out;
    std::size_t start = 0;
    while (start <= id.size()) {
        // With no hyphen left, find gives npos and min turns it into the end of the text. `start`
        // then becomes size + 1, which ends the loop. Empty pieces add nothing, so "night--owl"
        // also gives "Night Owl".
        const std::size_t end = std::min(id.find('-', start), id.size());
        const std::string_view piece = id.substr(start, end - start);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += upper_first(piece);
        }
        start = end + 1;
    }
    return out.empty() ? std::string("Pet") : out;
}

namespace {

// A pack as its files give it, every check passed, nothing written yet.
struct CheckedPack {
    UserSpritesheetPetPack pack;
    fs::path manifest_path;
    // The bytes exactly as read, kept so that the caller can tell whether a rewrite is needed.
    std::string manifest_text;
    std::string relative_image;  // the image's kept components joined with "/"
    // Every link resolved; this is the path the containment check was made on and the one the
    // image is served from.
    fs::path real_image;
    std::string extension;  // ASCII lower case
};

// Reads and checks without changing anything on disk, so that a fetch can use it as well as a
// listing. The name is taken from the last path component, so a path ending in a separator has
// none and fails.
Result<CheckedPack> check_pack(const fs::path& pack_dir) {
    CheckedPack out;
    const std::string key = pack_dir.filename().string();
    if (key.empty() || !utf8::is_valid(key)) return fail("user spritesheet pack directory has no valid name");
    out.manifest_path = pack_dir / "pet.json";
    out.manifest_text = ORVANE_TRY(read_capped(out.manifest_path));
    auto manifest = parse_manifest(out.manifest_text);
    if (!manifest) return fail("parse imported pet.json: " + manifest.error().message());
    // Only an absent key gets the default file name; a key present but blank is refused just
    // below.
    const std::string relative = utf8::trimmed(manifest->spritesheet_path.value_or("spritesheet.webp"));
    if (relative.empty()) return fail("pet.json spritesheetPath must not be empty.");
    const auto components = ORVANE_TRY(safe_components(relative));
    fs::path image = pack_dir;
    for (const auto& c : components) {
        if (!utf8::is_valid(c)) return fail("pet.json spritesheetPath must be UTF-8.");
        // Appending an absolute path would replace `image` altogether. safe_components has left no
        // separator or colon in a component, so this can only descend.
        image /= c;
        out.relative_image += (out.relative_image.empty() ? "" : "/") + c;
    }
    // The text is safe; the file system must agree: no link may lead outside the pack.
    std::error_code ec;
    // Both sides are resolved, since comparing an unresolved pack path with a resolved image would
    // refuse every image when the data directory is itself reached through a link.
    const fs::path real_pack = fs::canonical(pack_dir, ec);
    out.real_image = ec ? fs::path() : fs::canonical(image, ec);
    if (ec || !fs::is_regular_file(out.real_image))
        return fail("imported spritesheet image is missing: " + image.string());
    // Compares whole path components, not characters: for the pack "cat", an image in "cat2"
    // shares the text prefix but differs in the component. The pack's path must be used up and the
    // image's must go on beyond it.
    const auto [pack_end, image_at] =
        std::mismatch(real_pack.begin(), real_pack.end(), out.real_image.begin(), out.real_image.end());
    if (pack_end != real_pack.end() || image_at == out.real_image.end())
        return fail("imported spritesheet image is outside its pack: " + image.string());
    // Taken from the path the manifest names, not from the resolved target. It only limits which
    // names are accepted; the content type served comes from the bytes.
    out.extension = image.extension().string();
    if (!out.extension.empty()) out.extension.erase(0, 1);
    // std::tolower is undefined for negative values, which a plain char above 0x7f can be, hence
    // the unsigned char parameter.
    std::transform(out.extension.begin(), out.extension.end(), out.extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (out.extension != "png" && out.extension != "jpg" && out.extension != "jpeg" && out.extension != "webp")
        return fail("imported spritesheet image has unsupported extension");
    out.pack = ORVANE_TRY(build_pack(*manifest, key, image.string()));
    return out;
}

// One directory name, as a page names a pack: no separator, no climbing, nothing hidden in it.
bool is_plain_pack_key(std::string_view key) {
    if (key.empty() || key == "." || key == ".." || !utf8::is_valid(key)) return false;
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // stop before it.
    return key.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The caller must have checked that at + bytes lies within `b`, and `bytes` may be at most 4. The
// bytes 01 2c give 300.
std::uint32_t big_endian(std::string_view b, std::size_t at, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
// Same preconditions as big_endian, but read from the last byte down, so 2c 01 gives 300.
std::uint32_t little_endian(std::string_view b, std::size_t at, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = bytes; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The first bytes of a sheet that are read to learn its type and size (a JPEG's frame header may
// follow a large metadata block).
constexpr std::size_t kSheetHeadLimit = 256 * 1024;

Result<std::string> read_sheet_head(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("imported spritesheet image cannot be read: " + file.string());
    std::string head(kSheetHeadLimit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the limit is no error: the read stops early and the text is cut to what
    // arrived.
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

}  // namespace

// A rewrite that fails fails the load too, so a listing leaves out even a valid pack whose
// manifest is not canonical and cannot be replaced. A manifest already canonical is not written at
// all.
Result<UserSpritesheetPetPack> load_user_spritesheet_pack(const fs::path& pack_dir) {
    auto checked = ORVANE_TRY(check_pack(pack_dir));
    const std::string canonical = canonical_manifest(checked.pack, checked.relative_image);
    if (canonical != checked.manifest_text) ORVANE_TRY(replace_file(checked.manifest_path, canonical));
    return std::move(checked.pack);
}

// Each format's length test comes before its fixed offsets are read, so any input is accepted,
// even an empty one. A zero side can come back from PNG, JPEG and "VP8 " headers; the caller has
// to refuse it.
std::optional<SheetPixels> sheet_pixels_of(std::string_view b) {
    if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && b.substr(12, 4) == "IHDR")
        return SheetPixels{"image/png", big_endian(b, 16, 4), big_endian(b, 20, 4)};
    // 25 bytes is what the lossless form needs: four bytes read at offset 21. The other two forms
    // read up to byte 30 and have their own test further down.
    if (b.size() >= 25 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
        const std::string_view chunk = b.substr(12, 4);
        if (chunk == "VP8L" && static_cast<unsigned char>(b[20]) == 0x2f) {
            // Two 14-bit fields, each holding the side less one: 800 by 600 is stored as 799 in
            // the low bits and 599 in the 14 above them.
            const std::uint32_t bits = little_endian(b, 21, 4);
            return SheetPixels{"image/webp", (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
        }
        if (b.size() < 30) return std::nullopt;
        // The sides here are stored as they are, without the minus one. The mask drops the top two
        // bits of each field, which hold a scaling hint and are not part of the size.
        if (chunk == "VP8 " && b.substr(23, 3) == std::string_view("\x9d\x01\x2a", 3))
            return SheetPixels{"image/webp", little_endian(b, 26, 2) & 0x3fff, little_endian(b, 28, 2) & 0x3fff};
        if (chunk == "VP8X") return SheetPixels{"image/webp", little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1};
        return std::nullopt;
    }
    if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xff && static_cast<unsigned char>(b[1]) == 0xd8) {
        // Markers up to the frame header (SOF0 to SOF15 but the tables DHT, JPG and DAC).
        std::size_t at = 2;
        // Four bytes cover a marker and its length. Every pass moves `at` forward or returns, so
        // the loop ends; a segment reaching past the head ends it with no result.
        while (at + 4 <= b.size()) {
            if (static_cast<unsigned char>(b[at]) != 0xff) return std::nullopt;
            const unsigned marker = static_cast<unsigned char>(b[at + 1]);
            if (marker == 0xff) {
                ++at;  // fill byte
                continue;
            }
            // These markers stand alone; reading a length after them would take the next marker's
            // bytes for one.
            if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
                at += 2;
                continue;
            }
            const std::size_t length = big_endian(b, at + 2, 2);
            // Behind the length come one byte of precision, then the height at +5 and the width at
            // +7, so nine bytes from the marker must be present.
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
                if (at + 9 > b.size() || length < 7) return std::nullopt;
                return SheetPixels{"image/jpeg", big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
            }
            // At the end of the image or the start of scan data no frame header can follow. A
            // length below 2 is malformed, as it counts its own two bytes.
            if (marker == 0xd9 || marker == 0xda || length < 2) return std::nullopt;
            // The length leaves out the two marker bytes: a segment at 2 with length 16 puts the
            // next marker at 20.
            at += 2 + length;
        }
    }
    return std::nullopt;
}

Result<SpritesheetImage> find_user_spritesheet_image(const fs::path& data_dir, std::string_view key) {
    // Has to come before the path is built, as the key arrives from a page and ".." would name the
    // parent directory.
    if (!is_plain_pack_key(key)) return fail("not a pack name");
    const fs::path pack_dir = data_dir / "pet" / "spritesheet" / fs::path(std::string(key));
    std::error_code ec;
    if (!fs::is_directory(pack_dir, ec)) return fail("no such pack");
    auto checked = ORVANE_TRY(check_pack(pack_dir));
    const auto size = fs::file_size(checked.real_image, ec);
    if (ec) return fail("imported spritesheet image is missing: " + checked.real_image.string());
    // Refused by size before any of the image is read; the size then goes into the result.
    if (size > kPetImageLimit)
        return fail("imported spritesheet image is larger than " + std::to_string(kPetImageLimit) + " bytes");
    const std::string head = ORVANE_TRY(read_sheet_head(checked.real_image));
    const auto pixels = sheet_pixels_of(head);
    // The bytes decide the type, so a PNG named "sheet.webp" passes the extension check and is
    // served as "image/png".
    if (!pixels) return fail("imported spritesheet image is not a PNG, JPEG or WebP image");
    // At the limit, 4096 by 4096 pixels of four bytes each take 64 MiB once decoded.
    if (pixels->width == 0 || pixels->height == 0 || pixels->width > kPetImageSideLimit ||
        pixels->height > kPetImageSideLimit)
        return fail("imported spritesheet image is " + std::to_string(pixels->width) + " x " +
                    std::to_string(pixels->height) + " pixels, more than " + std::to_string(kPetImageSideLimit) +
                    " a side");
    return SpritesheetImage{checked.real_image, pixels->content_type, size};
}

Result<std::vector<UserSpritesheetPetPack>> list_user_spritesheet_packs(const fs::path& data_dir) {
    const fs::path root = data_dir / "pet" / "spritesheet";
    // The user's packs are theirs alone, as the rest of the program's data is.
    for (const fs::path& dir : {data_dir / "pet", root}) {
        if (auto made = platform::create_private_directory(dir); !made)
            return fail("create user spritesheet dir: " + made.error().message());
    }
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return fail("read user spritesheet pack dir: " + ec.message());
    std::vector<UserSpritesheetPetPack> packs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail("read user spritesheet pack entry: " + ec.message());
        // Separate from `ec`, so an entry whose kind cannot be read is passed over and does not
        // end the listing. Links are followed, so a link to a directory counts as a pack.
        std::error_code kind;
        if (!it->is_directory(kind)) continue;
        auto pack = load_user_spritesheet_pack(it->path());
        if (pack) {
            packs.push_back(std::move(*pack));
        } else {
            ORVANE_LOG_WARN(kPackLog, "[OrvanePet] skipping invalid user spritesheet pack path={} error={}",
                            it->path().string(), pack.error().message());
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done; without this check a partial list would be returned as complete.
    if (ec) return fail("read user spritesheet pack entry: " + ec.message());
    // Compares UTF-8 bytes after lowering, which is code point order and not a language's own:
    // "Zoe" comes before "Émile". Names equal but for case keep the order the directory gave.
    std::stable_sort(packs.begin(), packs.end(),
                     [](const auto& a, const auto& b) { return lower_unicode(a.name) < lower_unicode(b.name); });
    return packs;
}

}  // namespace orvane::pet_floating
