/*
 * Checks the table that picks the paste keys for a window from its class and from whether its
 * program holds a pseudo-terminal. A known class decides first, and the pseudo-terminal matters
 * just for classes that are unknown or absent. Two helpers are checked as well: the lookup by
 * class alone, and which chords paste the pointer selection.
 */
#include "delivery/paste_chord.hpp"

#include <gtest/gtest.h>

namespace orvane::delivery {
namespace {

// A terminal by its class, or by the pseudo-terminal its program holds (one we do not know by
// name takes Shift+Insert, which no terminal types as a control byte); everything else Control+V.
TEST(PasteChordTest, TerminalsPasteOnTheirOwnKeysAndEverythingElseOnControlV) {
    // The last five rows separate the two sources. "XTermish" resembles a known class but gets
    // Control+V, so a common prefix is not enough; with a pseudo-terminal it gets Shift+Insert.
    // "kitty" keeps Control+Shift+V even with one, because its class has already decided.
    const struct {
        std::optional<std::string> wm_class;
        bool holds_pseudo_terminal;
        PasteChord chord;
    } cases[] = {
        {std::nullopt, false, PasteChord::ControlV},
        {"Zenity", false, PasteChord::ControlV},
        {"Gedit", false, PasteChord::ControlV},
        {"Chromium", false, PasteChord::ControlV},
        {"XTerm", false, PasteChord::ShiftInsert},
        {"xterm", false, PasteChord::ShiftInsert},
        {"URxvt", false, PasteChord::KeycapSafeShiftInsert},
        {"Gvim", false, PasteChord::ShiftInsert},
        {"Emacs", false, PasteChord::ShiftInsert},
        {"Gnome-terminal", false, PasteChord::ControlShiftV},
        {"kitty", false, PasteChord::ControlShiftV},
        {"Alacritty", false, PasteChord::ControlShiftV},
        {"Konsole", false, PasteChord::ControlShiftV},
        {"qterminal", false, PasteChord::ControlShiftV},
        {"org.gnome.Console", false, PasteChord::ControlShiftV},
        {"org.gnome.Ptyxis", false, PasteChord::ControlShiftV},
        {"Mate-terminal", false, PasteChord::ControlShiftV},
        {"terminology", false, PasteChord::ControlShiftV},
        {"Sakura", false, PasteChord::ControlShiftV},
        {"Tilda", false, PasteChord::ControlShiftV},
        {"Guake", false, PasteChord::ControlShiftV},
        {"XTermish", false, PasteChord::ControlV},
        {"XTermish", true, PasteChord::ShiftInsert},
        {std::nullopt, true, PasteChord::ShiftInsert},
        {"kitty", true, PasteChord::ControlShiftV},
        {"XTerm", true, PasteChord::ShiftInsert},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paste_chord_for_window(c.wm_class, c.holds_pseudo_terminal), c.chord)
            << c.wm_class.value_or("(none)") << " pty=" << c.holds_pseudo_terminal;
    }
    EXPECT_TRUE(known_terminal_chord("qterminal").has_value());
    EXPECT_FALSE(known_terminal_chord("Chromium").has_value());
    // A chord that reads the primary selection needs the text placed there too, since the
    // clipboard alone would not reach the window.
    EXPECT_TRUE(chord_reads_primary(PasteChord::ShiftInsert));
    EXPECT_TRUE(chord_reads_primary(PasteChord::KeycapSafeShiftInsert));
    EXPECT_FALSE(chord_reads_primary(PasteChord::ControlShiftV));
}

}  // namespace
}  // namespace orvane::delivery
