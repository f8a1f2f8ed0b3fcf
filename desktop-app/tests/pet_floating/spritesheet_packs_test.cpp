/*
 * Runs the listing of a user's spritesheet packs and the lookup of one pack's image against real
 * files in a temporary folder. A test lays out folders under pet/spritesheet through PackDesk,
 * calls the listing or the lookup with the temporary folder's path, then checks the result
 * together with the files left on disk. The listing brings manifests into a canonical form and
 * skips bad packs with a warning, while the lookup leaves the manifest untouched. Hand-built PNG,
 * WebP and JPEG heads stand for images, since type and size in pixels are read from the first
 * bytes. In the two parameterised suites a valid pack sits beside the bad case, so a failure can
 * be laid to that case alone.
 */
#include "pet_floating/spritesheet_packs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/log_capture.hpp"

namespace orvane::pet_floating {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Makes missing parent folders and replaces any earlier content. The stream is a temporary that
// closes at the end of its statement, so the bytes are on disk before the caller lists or reads
// the file.
void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A temporary folder with the layout the listing expects below it. Constructing it creates no pet
// folder, which lets a test begin with the root missing.
struct PackDesk {
    platform::fakes::TempDir dir;
    fs::path root() const { return dir.path() / "pet" / "spritesheet"; }
    // Writes a manifest and, unless `image` is empty, an image file holding the four bytes RIFF.
    // That is enough for a listing, but sheet_pixels_of gives nothing for it, so image tests
    // overwrite the file with a full head.
    fs::path pack(const std::string& key, std::string_view manifest, std::string image = "spritesheet.webp") {
        const fs::path at = root() / key;
        put(at / "pet.json", manifest);
        if (!image.empty()) put(at / image, "RIFF");
        return at;
    }
};

TEST(SpritesheetPacks, AFirstListingCreatesTheRootAndFindsNothing) {
    PackDesk desk;
    auto listed = list_user_spritesheet_packs(desk.dir.path());
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_TRUE(listed->empty());
    EXPECT_TRUE(fs::is_directory(desk.root()));
}

// Folder modes must end as 0700 both when the listing creates the folders and when they were there
// before with wider modes.
TEST(SpritesheetPacks, ThePetFoldersAreTheUsersAloneWhetherNewOrLeftWideBefore) {
    // Masking with perms::all keeps the nine rwx bits, so a set-id or sticky bit cannot disturb
    // the comparison.
    const auto mode = [](const fs::path& dir) { return fs::status(dir).permissions() & fs::perms::all; };
    PackDesk fresh;
    ASSERT_TRUE(list_user_spritesheet_packs(fresh.dir.path()));
    EXPECT_EQ(mode(fresh.dir.path() / "pet"), fs::perms::owner_all);
    EXPECT_EQ(mode(fresh.root()), fs::perms::owner_all);

    PackDesk old;
    // The modes are set explicitly after creation because create_directories is subject to the
    // umask: 0755 on pet and 0777 on the root, whatever the umask is.
    fs::create_directories(old.root());
    fs::permissions(old.dir.path() / "pet", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(old.root(), fs::perms::all);
    ASSERT_TRUE(list_user_spritesheet_packs(old.dir.path()));
    EXPECT_EQ(mode(old.dir.path() / "pet"), fs::perms::owner_all);
    EXPECT_EQ(mode(old.root()), fs::perms::owner_all);
}

// The folder name night-owl supplies the id, the manifestId and the display name. The nine default
// frame counts match the nine default rows, and the highest default mapping, listening at 8, is
// the last of those rows.
TEST(SpritesheetPacks, AnEmptyManifestTakesEveryDefaultAndIsRewrittenOnceInCanonicalForm) {
    PackDesk desk;
    const fs::path at = desk.pack("night-owl", "{}");
    put(desk.root() / "stray.txt", "a plain file is ignored");
    auto listed = list_user_spritesheet_packs(desk.dir.path());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    // Both sides become nlohmann::json, which keeps object keys sorted, so the dumps can be
    // compared as text without regard to the order in which fields were added.
    EXPECT_EQ(nlohmann::json(user_spritesheet_pack_json(listed->front())).dump(),
              nlohmann::json({{"cols", 8},
                              {"description", ""},
                              {"frameCounts", {6, 8, 8, 4, 5, 8, 6, 6, 6}},
                              {"id", "user:night-owl"},
                              {"manifestId", "night-owl"},
                              {"name", "Night Owl"},
                              {"rowMapping", {{"busy", 7}, {"idle", 0}, {"listening", 8}, {"pending", 6}}},
                              {"rows", 9},
                              {"spritesheetPath", (at / "spritesheet.webp").string()}})
                  .dump());
    const std::string canonical = testing_support::read_file_bytes(at / "pet.json");
    // The manifest on disk has its own field order, id before displayName, with two spaces of
    // indentation and no newline at the end.
    EXPECT_THAT(canonical, ::testing::StartsWith("{\n  \"id\": \"night-owl\",\n  \"displayName\": \"Night Owl\","));
    EXPECT_FALSE(canonical.ends_with("\n"));
    // The time stamp is taken after the first rewrite. Comparing bytes alone would miss a second
    // write of identical text; the unchanged time catches it.
    const auto written = fs::last_write_time(at / "pet.json");
    ASSERT_TRUE(list_user_spritesheet_packs(desk.dir.path()));
    EXPECT_EQ(fs::last_write_time(at / "pet.json"), written) << "a canonical manifest is not written again";
    EXPECT_EQ(testing_support::read_file_bytes(at / "pet.json"), canonical);
}

// The leading ./ is dropped on rewriting, while the subfolder and the upper case of Pet.PNG stay.
// An upper-case extension is accepted too.
TEST(SpritesheetPacks, ADottedPathIsAcceptedAndWrittenBackPlain) {
    PackDesk desk;
    const fs::path at = desk.pack("p", R"({"spritesheetPath":"./sheets/Pet.PNG"})", "sheets/Pet.PNG");
    auto listed = list_user_spritesheet_packs(desk.dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_THAT(testing_support::read_file_bytes(at / "pet.json"), HasSubstr(R"("spritesheetPath": "sheets/Pet.PNG")"));
}

// Each row: a pack that must be skipped, and the warning that names why.
struct BadPack {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // nothing but letters, digits and underscores.
    const char* name;
    std::function<void(PackDesk&)> make;
    const char* warning;
};

class SpritesheetPackSkipped : public ::testing::TestWithParam<BadPack> {};

// The good pack is added after the bad one and must still be listed, so one bad pack neither fails
// the listing nor hides its neighbours. Exactly one warning also shows that the good pack caused
// none.
TEST_P(SpritesheetPackSkipped, IsLeftOutWithAWarning) {
    const auto& row = GetParam();
    testing_support::LogCapture logs;
    PackDesk desk;
    row.make(desk);
    desk.pack("good", "{}");
    auto listed = list_user_spritesheet_packs(desk.dir.path());
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u) << "only the good pack";
    EXPECT_EQ(listed->front().id, "user:good");
    const auto warnings = logs.starting_with("[OrvanePet] skipping invalid user spritesheet pack path=");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr(row.warning));
}

// Rows are built to break one rule each. The path climbs_out names exists once the good pack is
// written, so its text is what gets it refused. With rows at 8 the default listening row 8 is out
// of range, as mapping values must stay below rows. The oversized manifest is well-formed JSON
// with 71680 characters of description, past the limit of 65536 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpritesheetPackSkipped,
    ::testing::Values(
        BadPack{"duplicate_key", [](PackDesk& d) { d.pack("dup", R"({"cols":8,"cols":9})"); }, "duplicate field"},
        BadPack{"malformed_manifest", [](PackDesk& d) { d.pack("cut", R"({"cols":)"); },
                "syntax error while parsing value"},
        BadPack{"manifest_not_an_object", [](PackDesk& d) { d.pack("list", "[]"); }, "expected a JSON object"},
        BadPack{"climbs_out",
                [](PackDesk& d) { d.pack("up", R"({"spritesheetPath":"../good/spritesheet.webp"})", ""); },
                "pet.json spritesheetPath must be a relative safe path."},
        BadPack{"absolute", [](PackDesk& d) { d.pack("abs", R"({"spritesheetPath":"/etc/passwd"})", ""); },
                "pet.json spritesheetPath must be a relative safe path."},
        BadPack{"only_a_dot", [](PackDesk& d) { d.pack("dot", R"({"spritesheetPath":"."})", ""); },
                "pet.json spritesheetPath must point to a file."},
        // A link inside the pack whose text is safe but whose target lies elsewhere.
        BadPack{"symlink_out",
                [](PackDesk& d) {
                    // No image is written here, because the symlink made below takes the name
                    // sheet.png and creating it would fail if a file were already there.
                    const fs::path at = d.pack("link", R"({"spritesheetPath":"sheet.png"})", "");
                    put(d.dir.path() / "secret" / "id_rsa.png", "private");
                    fs::create_symlink(d.dir.path() / "secret" / "id_rsa.png", at / "sheet.png");
                },
                "outside its pack"},
        BadPack{"eight_rows_without_mapping", [](PackDesk& d) { d.pack("rows8", R"({"rows":8})"); },
                "pet.json rowMapping values must be less than rows."},
        BadPack{"oversized_manifest",
                [](PackDesk& d) { d.pack("big", "{\"description\":\"" + std::string(70 * 1024, 'x') + "\"}"); },
                "larger than 65536 bytes"},
        BadPack{"cols_zero", [](PackDesk& d) { d.pack("c0", R"({"cols":0})"); },
                "pet.json cols and rows must be between 1 and 64."},
        BadPack{
            "frame_count_zero",
            [](PackDesk& d) {
                // The mapping is spelled out with zeros because the defaults reach row 8 and would
                // not fit one row. Everything but the frame count of 0 is then in range.
                d.pack(
                    "f0",
                    R"({"cols":2,"rows":1,"frameCounts":[0],"rowMapping":{"idle":0,"busy":0,"pending":0,"listening":0}})");
            },
            "pet.json frameCounts values must be between 1 and cols."},
        BadPack{"gif", [](PackDesk& d) { d.pack("gif", R"({"spritesheetPath":"a.gif"})", "a.gif"); },
                "imported spritesheet image has unsupported extension"},
        BadPack{"missing_image", [](PackDesk& d) { d.pack("none", "{}", ""); },
                "imported spritesheet image is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sorting by folder key would put beta before x. The expected order, Alpha then Beta, shows that
// the display name decides.
TEST(SpritesheetPacks, SortedByLowerCasedName) {
    PackDesk desk;
    desk.pack("beta", "{}");
    desk.pack("x", R"({"displayName":"Alpha"})");
    auto listed = list_user_spritesheet_packs(desk.dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).name, "Alpha");
    EXPECT_EQ(listed->at(1).name, "Beta");
}

// A hyphen separates words and each word gets a capital, but an underscore does not split, so
// cat_2 becomes Cat_2. An id with no words falls back to Pet. Capitalising ß yields two letters,
// so the result can be longer than the id.
TEST(SpritesheetPacks, DisplayNamesFromIds) {
    EXPECT_EQ(derive_pack_display_name("night-owl"), "Night Owl");
    EXPECT_EQ(derive_pack_display_name("cat_2"), "Cat_2");
    EXPECT_EQ(derive_pack_display_name("---"), "Pet");
    EXPECT_EQ(derive_pack_display_name("ßa"), "SSa");
}

// The first bytes of images of each kind, as far as their size in pixels.
std::string png_head(std::uint32_t width, std::uint32_t height) {
    // The explicit length of 16 is needed because the literal contains NUL bytes, at which a plain
    // conversion would stop. It covers the 8-byte signature, the chunk length 13 and the tag IHDR.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // PNG stores numbers with the high byte first: a width of 1536 is 0x600 and gives 00 00 06 00.
    // Width fills bytes 16 to 19 and height 20 to 23.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
    return b + std::string("\x08\x02\0\0\0", 5);
}
// Writes the low `bytes` bytes of v, lowest first, and drops anything above them. le(640, 2) gives
// 80 02, since 640 is 0x0280.
std::string le(std::uint32_t v, int bytes) {
    std::string b;
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
}
// The RIFF size counts what follows it: 4 for WEBP, 8 for the chunk's tag and length, then the
// body. A 10-byte VP8X body gives 22. `chunk` must have four characters, hence the space in "VP8
// ".
std::string webp_head(std::string_view chunk, std::string body) {
    return "RIFF" + le(4 + 8 + static_cast<std::uint32_t>(body.size()), 4) + "WEBP" + std::string(chunk) +
           le(static_cast<std::uint32_t>(body.size()), 4) + body;
}
// Puts two segments before the frame header, so a reader has to step over them by their lengths. A
// segment's length includes its own two bytes: APP0 says 16 and takes 18 with its marker. The
// table's marker 0xc4 lies among the frame markers' numbers yet is no frame.
std::string jpeg_head(unsigned sof, std::uint16_t width, std::uint16_t height) {
    std::string b("\xff\xd8", 2);
    b += std::string("\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);  // APP0 before the frame
    b += std::string("\xff\xc4\0\x03\0", 5);                                 // a table, skipped
    b += '\xff';
    b += static_cast<char>(sof);
    // Length 17, then 8 bits per sample. The length covers these three bytes, four of size and ten
    // for the components.
    b += std::string("\0\x11\x08", 3);
    // Height comes before width, high byte first: 800 by 600 is written as 02 58 03 20.
    b += static_cast<char>(height >> 8);
    b += static_cast<char>(height & 0xff);
    b += static_cast<char>(width >> 8);
    b += static_cast<char>(width & 0xff);
    return b + std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
}

TEST(SpritesheetPackImage, TheFirstBytesGiveTheTypeAndThePixels) {
    struct Row {
        const char* name;
        std::string head;
        std::optional<std::tuple<std::string, std::uint32_t, std::uint32_t>> expected;
    };
    // The lossless form packs width minus one into the low 14 bits and height minus one into the
    // next 14, so 352 by 396 is stored as 351 and 395. The extended form stores each side minus
    // one in three bytes. The PNG cut to 20 bytes still has its width but ends before its height.
    // The last JPEG reaches its scan marker 0xda without a frame.
    const std::vector<Row> rows = {
        {"png", png_head(1536, 1872), std::tuple{"image/png", 1536u, 1872u}},
        {"webp_lossy", webp_head("VP8 ", std::string("\0\0\0\x9d\x01\x2a", 6) + le(640, 2) + le(480, 2)),
         std::tuple{"image/webp", 640u, 480u}},
        {"webp_lossless", webp_head("VP8L", "\x2f" + le((352 - 1) | ((396u - 1) << 14), 4)),
         std::tuple{"image/webp", 352u, 396u}},
        {"webp_extended", webp_head("VP8X", std::string(4, '\0') + le(5000 - 1, 3) + le(9 - 1, 3)),
         std::tuple{"image/webp", 5000u, 9u}},
        {"jpeg_baseline", jpeg_head(0xc0, 800, 600), std::tuple{"image/jpeg", 800u, 600u}},
        {"jpeg_progressive", jpeg_head(0xc2, 17, 4097), std::tuple{"image/jpeg", 17u, 4097u}},
        {"png_cut_short", png_head(10, 10).substr(0, 20), std::nullopt},
        {"gif", "GIF89a\x10\0\x10\0", std::nullopt},
        {"riff_not_webp", "RIFF\0\0\0\0WAVEfmt                  ", std::nullopt},
        {"jpeg_without_a_frame", std::string("\xff\xd8\xff\xda\0\x02", 6), std::nullopt},
        {"text", "RIFF", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto seen = sheet_pixels_of(row.head);
        ASSERT_EQ(seen.has_value(), row.expected.has_value());
        // The assertion above has shown that both sides agree, so from here row.expected holds a
        // value and may be dereferenced.
        if (!seen) continue;
        EXPECT_EQ(seen->content_type, std::get<0>(*row.expected));
        EXPECT_EQ(seen->width, std::get<1>(*row.expected));
        EXPECT_EQ(seen->height, std::get<2>(*row.expected));
    }
}

// The image a page fetches by a pack's key: only a valid pack's own file, found without rewriting
// its manifest, its type as its bytes say.
TEST(SpritesheetPackImage, AValidPackServesItsOwnImageAndLeavesItsManifestAsItIs) {
    PackDesk desk;
    const fs::path at = desk.pack("night owl", R"({"spritesheetPath":"./sheets/Pet.PNG"})", "sheets/Pet.PNG");
    // Replaces the four-byte placeholder with a readable head; otherwise the lookup would refuse
    // the pack as no image.
    put(at / "sheets" / "Pet.PNG", png_head(352, 396));
    auto image = find_user_spritesheet_image(desk.dir.path(), "night owl");
    ASSERT_TRUE(image) << image.error().message();
    // Canonical form on both sides, because the temporary folder may itself be reached through a
    // symlink.
    EXPECT_EQ(image->real_path, fs::canonical(at / "sheets" / "Pet.PNG"));
    EXPECT_EQ(image->content_type, "image/png");
    EXPECT_EQ(image->size, png_head(352, 396).size());
    // A listing would have rewritten this path without its ./, so the unchanged text proves the
    // lookup did not.
    EXPECT_EQ(testing_support::read_file_bytes(at / "pet.json"), R"({"spritesheetPath":"./sheets/Pet.PNG"})");
    // A sheet named .webp that holds a JPEG is served as what it is.
    const fs::path other = desk.pack("webp", "{}");
    put(other / "spritesheet.webp", jpeg_head(0xc0, 64, 64));
    auto webp = find_user_spritesheet_image(desk.dir.path(), "webp");
    ASSERT_TRUE(webp) << webp.error().message();
    EXPECT_EQ(webp->content_type, "image/jpeg");
    EXPECT_EQ(webp->size, jpeg_head(0xc0, 64, 64).size());
}

// Each row: a key or pack that must not be served, whatever the files around it.
struct RefusedImage {
    const char* name;
    std::string key;
    std::function<void(PackDesk&)> make;
};

class SpritesheetPackImageRefused : public ::testing::TestWithParam<RefusedImage> {};

// The decoys give a bad key something to find: "../../outside" leads from the root to a complete
// pack, and an empty key or a dot leads to a folder with an image. The good pack is fetched before
// `make` runs, so the setup is known to work.
TEST_P(SpritesheetPackImageRefused, IsNotFound) {
    const auto& row = GetParam();
    PackDesk desk;
    put(desk.pack("good", "{}") / "spritesheet.webp", png_head(8, 8));
    put(desk.root() / "spritesheet.webp", "a file in the root");
    put(desk.dir.path() / "outside" / "pet.json", "{}");
    put(desk.dir.path() / "outside" / "spritesheet.webp", png_head(8, 8));
    ASSERT_TRUE(find_user_spritesheet_image(desk.dir.path(), "good")) << "the pack beside them is served";
    row.make(desk);
    auto image = find_user_spritesheet_image(desk.dir.path(), row.key);
    // The message is evaluated when the expectation fails, which is when `image` holds a value, so
    // the dereference is valid.
    EXPECT_FALSE(image) << image->real_path;
}

// The NUL key is built with its length so that all six characters arrive; cut at the NUL it would
// read "good" and match a valid pack. The rows4 manifest fails because the default mapping reaches
// row 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpritesheetPackImageRefused,
    ::testing::Values(
        RefusedImage{"empty", "", [](PackDesk&) {}}, RefusedImage{"dot", ".", [](PackDesk&) {}},
        RefusedImage{"climbs", "..", [](PackDesk&) {}},
        RefusedImage{"climbs_to_a_folder", "../../outside", [](PackDesk&) {}},
        RefusedImage{"two_steps", "good/../good", [](PackDesk&) {}},
        RefusedImage{"backslash", "..\\outside", [](PackDesk&) {}},
        RefusedImage{"nul", std::string("good\0x", 6), [](PackDesk&) {}},
        RefusedImage{"absolute", "/etc", [](PackDesk&) {}}, RefusedImage{"no_such_pack", "gone", [](PackDesk&) {}},
        RefusedImage{"a_plain_file", "spritesheet.webp", [](PackDesk&) {}},
        RefusedImage{"invalid_pack", "rows4", [](PackDesk& d) { d.pack("rows4", R"({"rows":4})"); }},
        RefusedImage{"symlink_out", "link",
                     [](PackDesk& d) {
                         // The manifest's path is plain and relative; what must be refused is
                         // where the symlink of that name leads.
                         const fs::path at = d.pack("link", R"({"spritesheetPath":"s.png"})", "");
                         put(d.dir.path() / "secret.png", "private");
                         fs::create_symlink(d.dir.path() / "secret.png", at / "s.png");
                     }},
        RefusedImage{"oversized_image", "big",
                     [](PackDesk& d) {
                         const fs::path at = d.pack("big", "{}");
                         put(at / "spritesheet.webp", png_head(8, 8));
                         // Growing the file keeps its valid 8 by 8 head and pads with zeros, so
                         // the one byte above the limit is the reason for refusal.
                         fs::resize_file(at / "spritesheet.webp", kPetImageLimit + 1);
                     }},
        RefusedImage{
            "too_wide", "wide",
            [](PackDesk& d) { put(d.pack("wide", "{}") / "spritesheet.webp", png_head(kPetImageSideLimit + 1, 16)); }},
        RefusedImage{"too_tall", "tall",
                     [](PackDesk& d) {
                         // Width stays at 16 and the height is one past the limit, so the two
                         // sides are tested apart, here through the JPEG reader.
                         put(d.pack("tall", "{}") / "spritesheet.webp", jpeg_head(0xc0, 16, kPetImageSideLimit + 1));
                     }},
        RefusedImage{"no_pixels", "empty",
                     [](PackDesk& d) { put(d.pack("empty", "{}") / "spritesheet.webp", png_head(0, 9)); }},
        RefusedImage{"not_an_image", "text", [](PackDesk& d) { d.pack("text", "{}"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::pet_floating
