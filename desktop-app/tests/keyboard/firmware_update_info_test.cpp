// The firmware update info: built field by field from the source's ids, the host and the image,
// and written as one JSON object with its members in a fixed order.
#include "keyboard/firmware_update_info.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "base/json/document.hpp"

namespace orvane::voice_keyboard {
namespace {

constexpr std::string_view kImageSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(FirmwareUpdateInfo, BuiltFromTheSourceAndTheImage) {
    struct Row {
        std::string_view name;
        FirmwareTargetIds target;
        std::string_view host;
        FirmwareImageFacts image;
        std::string_view json;
    };
    const Row rows[] = {
        {"the published image",
         {10473, 12951},
         "firmware.example.com",
         {{1, 2, 3, 4}, 524288, kImageSha},
         R"({"firmwareVersion":"1.2.3+4","size":524288,"sha256":")"
         R"(9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
         R"("sourceHost":"firmware.example.com","vendorId":10473,"productId":12951})"},
        {"every field at its largest",
         {65535, 65535},
         "h",
         {{255, 255, 65535, 4294967295u}, std::numeric_limits<std::uint64_t>::max(), "x"},
         R"({"firmwareVersion":"255.255.65535+4294967295","size":18446744073709551615,"sha256":"x",)"
         R"("sourceHost":"h","vendorId":65535,"productId":65535})"},
        {"a source without a host, nothing in the image",
         {0, 0},
         "",
         {{0, 0, 0, 0}, 0, ""},
         R"({"firmwareVersion":"0.0.0+0","size":0,"sha256":"","sourceHost":"","vendorId":0,"productId":0})"},
        {"the two ids keep their places",
         {1, 2},
         "h",
         {{0, 12, 300, 7}, 1, "s"},
         R"({"firmwareVersion":"0.12.300+7","size":1,"sha256":"s","sourceHost":"h","vendorId":1,"productId":2})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto info = build_firmware_update_info(row.target, row.host, row.image);
        EXPECT_EQ(info.firmware_version, row.image.version.fmt());
        EXPECT_EQ(info.size, row.image.size);
        EXPECT_EQ(info.sha256, row.image.sha256_hex);
        EXPECT_EQ(info.source_host, row.host);
        EXPECT_EQ(info.vendor_id, row.target.vendor_id);
        EXPECT_EQ(info.product_id, row.target.product_id);
        EXPECT_EQ(write_firmware_update_info(info), row.json);
    }
}

TEST(FirmwareUpdateInfo, MembersReadBackInTheirOrder) {
    const auto info = build_firmware_update_info({10473, 12951}, "firmware.example.com", {{1, 2, 3, 4}, 7, kImageSha});
    const std::string text = write_firmware_update_info(info);

    auto document = json::parse(text);
    ASSERT_TRUE(document) << document.error().message();
    const json::NodeRef root = document->root();
    ASSERT_EQ(root.kind(), json::Kind::object);
    std::vector<std::string> keys;
    json::for_each_member(root, [&](std::string_view key, json::NodeRef, json::NodeRef) { keys.emplace_back(key); });
    EXPECT_EQ(keys,
              (std::vector<std::string>{"firmwareVersion", "size", "sha256", "sourceHost", "vendorId", "productId"}));

    // The record engine reads its own text back to the same record.
    auto read = json::from_text<Rx83154FirmwareUpdateInfo>(text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, info);
}

}  // namespace
}  // namespace orvane::voice_keyboard
