// The text form of a firmware image version.
#include "orvane_keyboard/image_version.hpp"

#include <gtest/gtest.h>

namespace orvane::keyboard {
namespace {

TEST(McubootImageVersion, TextForm) {
    struct Row {
        McubootImageVersion version;
        std::string_view text;
    };
    const Row rows[] = {
        {{1, 2, 3, 45}, "1.2.3+45"},     {{0, 12, 300, 7}, "0.12.300+7"},  // plain decimal, no leading zeros
        {{0, 0, 0, 0}, "0.0.0+0"},       {{255, 255, 65535, 4294967295u}, "255.255.65535+4294967295"},
        {{48, 65, 10, 9}, "48.65.10+9"},  // the 8-bit parts are numbers, never characters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.version.fmt(), row.text);
    }
}

}  // namespace
}  // namespace orvane::keyboard
