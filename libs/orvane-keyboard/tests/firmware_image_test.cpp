// The firmware image check against images made in the test by tools/make_rx83154_firmware.py
// (fresh vendor and impostor keys each run), and the signature check against openssl's own
// verification of every generated case.
#include "orvane_keyboard/firmware_image.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orvane::keyboard {
namespace {

namespace fs = std::filesystem;

// Reads the whole file. One that cannot be opened gives an empty vector and no error, so a missing
// image shows up later as a wrong result or size.
std::vector<std::uint8_t> image_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps the line endings as written. A file that cannot be opened gives empty text,
// which the PEM and JSON parsers then reject.
std::string image_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds the generated directory for the whole suite: the script runs once, and the tests read its
// files without changing them, so their order does not matter.
class FirmwareImageCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time apart; the removal below
        // clears what an earlier process with the same id may have left.
        dir_ = new fs::path(fs::temp_directory_path() / ("rx83154-fw-" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        // ORVANE_SOURCE_DIR is a string literal joined at compile time, so the script is found
        // whatever the working directory is.
        const std::string command =
            "/usr/bin/python3 " ORVANE_SOURCE_DIR "/tools/make_rx83154_firmware.py " + dir_->string();
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        // The directory goes before the path object that names it.
        fs::remove_all(*dir_);
        delete dir_;
    }
    // Returns the key by value; a test keeps it in a local and passes its address to the check,
    // where a null pointer means that there is no vendor key.
    static FirmwareSigningKey key(std::string_view name) {
        auto key = FirmwareSigningKey::from_pem(image_file_text(*dir_ / name));
        EXPECT_TRUE(key) << (key ? "" : key.error().message());
        return std::move(*key);
    }
    // Parsed anew on each call. Broken or empty JSON throws, which fails the calling test.
    static nlohmann::json cases() { return nlohmann::json::parse(image_file_text(*dir_ / "cases.json")); }
    static fs::path* dir_;
};
fs::path* FirmwareImageCheck::dir_ = nullptr;

TEST_F(FirmwareImageCheck, EveryGeneratedCaseIsAcceptedOrRefusedWithItsText) {
    const FirmwareSigningKey vendor = key("vendor_public.pem");
    std::size_t refused = 0;
    // The returned JSON is a temporary, which the range-for keeps alive for the whole loop.
    for (const auto& c : cases()) {
        const std::string name = c["name"];
        SCOPED_TRACE(name);
        auto bytes = image_file_bytes(*dir_ / (name + ".bin"));
        const auto image = check_firmware_image(std::move(bytes), &vendor);
        // A null error marks an image that must be accepted; otherwise the field holds the exact
        // refusal text.
        if (c["error"].is_null()) {
            ASSERT_TRUE(image) << image.error().message();
        } else {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error().message(), c["error"].get<std::string>());
            ++refused;
        }
    }
    // Guards against a case list that has shrunk: with few refusals in it, the loop would pass
    // while proving little.
    EXPECT_GE(refused, 20u);
}

TEST_F(FirmwareImageCheck, AcceptedImageCarriesItsHeaderDigestsAndBytes) {
    const FirmwareSigningKey vendor = key("vendor_public.pem");
    const auto bytes = image_file_bytes(*dir_ / "protected_area.bin");
    // Passes a copy, so the original bytes remain for the comparisons below.
    auto image = check_firmware_image(bytes, &vendor);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->bytes, bytes);
    EXPECT_EQ(image->version.fmt(), "1.2.3+45");
    EXPECT_EQ(image->load_address, 0x30000u);
    EXPECT_EQ(image->header_size, 512);
    EXPECT_EQ(image->image_size, 1000u);
    EXPECT_EQ(image->protected_tlv_size, 20);
    // The digest covers the whole file, header and trailers included. Its 32 bytes give the 64 hex
    // digits checked next.
    EXPECT_EQ(image->sha256_hex, hex_lower(sha256_of(bytes)));
    EXPECT_EQ(image->sha256_hex.size(), 64u);
    // zlib's CRC-32 of the check value string.
    const std::string check = "123456789";
    EXPECT_EQ(crc32_of(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
    EXPECT_EQ(image->crc32, crc32_of(bytes));

    // The third part, 300, does not fit in 8 bits, so this image shows that the wider field is
    // read in full.
    auto small = check_firmware_image(image_file_bytes(*dir_ / "version_0_12_300_7.bin"), &vendor);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->version.fmt(), "0.12.300+7");
}

TEST_F(FirmwareImageCheck, NoVendorKeyRefusesEveryImageThatGetsThatFar) {
    // The same image passes the layout checks, so the missing key is what refuses it.
    auto good = check_firmware_image(image_file_bytes(*dir_ / "good.bin"), nullptr);
    ASSERT_FALSE(good);
    EXPECT_EQ(good.error().message(), firmware_vendor_key_missing_text);
    // Layout faults are still named as such.
    auto wrapped = check_firmware_image(image_file_bytes(*dir_ / "trailing_byte.bin"), nullptr);
    ASSERT_FALSE(wrapped);
    EXPECT_NE(wrapped.error().message(), firmware_vendor_key_missing_text);
}

TEST_F(FirmwareImageCheck, ImpostorKeyAcceptsNothingTheVendorSigned) {
    const FirmwareSigningKey impostor = key("impostor_public.pem");
    // The text blames the key and not the signature, so a key that does not belong to the image is
    // told apart from a damaged one.
    auto good = check_firmware_image(image_file_bytes(*dir_ / "good.bin"), &impostor);
    ASSERT_FALSE(good);
    EXPECT_EQ(good.error().message(), "firmware signing key does not match the RX83154 vendor key");
}

TEST_F(FirmwareImageCheck, SignatureCheckAgreesWithOpensslOnEveryCase) {
    const FirmwareSigningKey vendor = key("vendor_public.pem");
    std::size_t compared = 0;
    for (const auto& c : cases()) {
        const std::string name = c["name"];
        const fs::path digest_path = *dir_ / (name + ".digest");
        // Cases without a digest file have nothing to compare; the lower bound after the loop
        // keeps a run that skipped nearly everything from passing.
        if (!fs::exists(digest_path)) continue;
        SCOPED_TRACE(name);
        const auto digest = image_file_bytes(digest_path);
        const auto signature = image_file_bytes(*dir_ / (name + ".sig"));
        // Must come before the span below: a span of fixed size 32 over fewer bytes is undefined
        // behaviour.
        ASSERT_EQ(digest.size(), 32u);
        const bool ours = vendor.verifies(std::span<const std::uint8_t, 32>(digest.data(), 32), signature);
        // The input is already a SHA-256 digest, so openssl is told the hash and the PSS salt
        // length and does not hash again. Exit status 0 means verified. If openssl cannot run,
        // that counts as a refusal and shows as a disagreement wherever our check accepts.
        const std::string command = "openssl pkeyutl -verify -pubin -inkey " + (*dir_ / "vendor_public.pem").string() +
                                    " -in " + digest_path.string() + " -sigfile " + (*dir_ / (name + ".sig")).string() +
                                    " -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss"
                                    " -pkeyopt rsa_pss_saltlen:32 >/dev/null 2>&1";
        const bool theirs = std::system(command.c_str()) == 0;
        EXPECT_EQ(ours, theirs);
        ++compared;
    }
    EXPECT_GE(compared, 15u);
}

TEST(FirmwareImageBytes, HeaderFaultsAtTheirSizeLimits) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        std::string_view error;
    };
    std::vector<std::uint8_t> magic_only = {0x3D, 0xB8, 0xF3, 0x96};
    // 32 bytes is the smallest size that gets past the length check: the row with 31 is called too
    // short, while this one is read and fails on its layout.
    magic_only.resize(32, 0);
    auto wrong_magic = magic_only;
    // Only the last of the four bytes differs, so a check of the first three would not notice.
    wrong_magic[3] = 0x97;
    const Row rows[] = {
        {{}, "firmware file is shorter than the MCUboot header"},
        {std::vector<std::uint8_t>(31, 0), "firmware file is shorter than the MCUboot header"},
        {wrong_magic, "MCUboot magic does not match"},
        {magic_only, "firmware layout is not compatible with RX83154"},
    };
    for (const Row& row : rows) {
        // No key is needed, because these faults are found before the key is looked at.
        auto image = check_firmware_image(row.bytes, nullptr);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message(), row.error);
    }
}

TEST(FirmwareSigningKeyPem, RefusesWhatIsNotAnRsa2048PublicKey) {
    EXPECT_FALSE(FirmwareSigningKey::from_pem(""));
    // The PEM frame is well formed here, but the body is far too short to hold a key.
    EXPECT_FALSE(FirmwareSigningKey::from_pem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
}

}  // namespace
}  // namespace orvane::keyboard
