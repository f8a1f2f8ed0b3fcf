#include "delivery/paste_chord.hpp"

#include <gtest/gtest.h>

namespace orvane::delivery {
namespace {

TEST(PasteChordTest, TerminalsPasteOnTheirOwnKeysAndEverythingElseOnControlV) {
    const struct {
        std::optional<std::string> wm_class;
        PasteChord chord;
    } cases[] = {
        {std::nullopt, PasteChord::ControlV},
        {"Zenity", PasteChord::ControlV},
        {"Gedit", PasteChord::ControlV},
        {"XTerm", PasteChord::ShiftInsert},
        {"xterm", PasteChord::ShiftInsert},
        {"URxvt", PasteChord::ShiftInsert},
        {"Gnome-terminal", PasteChord::ControlShiftV},
        {"kitty", PasteChord::ControlShiftV},
        {"Alacritty", PasteChord::ControlShiftV},
        {"Konsole", PasteChord::ControlShiftV},
        {"XTermish", PasteChord::ControlV},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paste_chord_for_window_class(c.wm_class), c.chord) << c.wm_class.value_or("(none)");
    }
    EXPECT_TRUE(chord_reads_primary(PasteChord::ShiftInsert));
    EXPECT_FALSE(chord_reads_primary(PasteChord::ControlShiftV));
}

}  // namespace
}  // namespace orvane::delivery
