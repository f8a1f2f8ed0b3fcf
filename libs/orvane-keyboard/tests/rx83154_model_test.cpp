#include "orvane_keyboard/rx83154_model.hpp"

#include <gtest/gtest.h>

namespace orvane::keyboard {
namespace {

TEST(Rx83154Model, CapabilitiesFallbackAndWriteGuard) {
    const auto standard = Rx83154KeyboardModel::capabilities(std::nullopt);
    EXPECT_EQ(standard.note, "RX83154 adds protocol-native per-key lighting control.");
    EXPECT_EQ(standard.flags, (std::array<bool, 4>{true, true, false, true}));
    EXPECT_EQ(standard.key_count, 82u);
    EXPECT_EQ(standard.layer_count, 1u);
    EXPECT_EQ(Rx83154KeyboardModel::capabilities(61).key_count, 61u);
    EXPECT_EQ(Rx83154KeyboardModel::model_name.size(), 16u);

    const auto message =
        Rx83154KeyboardModel::fallback_message("no RX83154 HID candidate found; run scan --protocol rx83154");
    EXPECT_TRUE(message.starts_with("RX83154 keymap read failed: no RX83154 HID candidate found"));
    EXPECT_TRUE(message.ends_with(". Showing the default keymap."));

    struct Case {
        OrvaneKeymapSource source;
        bool writable;
        bool accepted;
    };
    for (auto c :
         {Case{OrvaneKeymapSource::device, true, true}, Case{OrvaneKeymapSource::device, false, false},
          Case{OrvaneKeymapSource::cache, true, false}, Case{OrvaneKeymapSource::default_keymap, false, false}}) {
        auto checked = Rx83154KeyboardModel::check_writable(c.source, c.writable);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            EXPECT_EQ(checked.error().message(),
                      "This keymap is a local fallback draft; reconnect the device before writing.");
        }
    }
}

}  // namespace
}  // namespace orvane::keyboard
