#pragma once

// Which keys paste into a window. Most applications paste on Control+V; terminals keep that chord
// for the program running inside them, so they paste on Control+Shift+V, and xterm-style ones on
// Shift+Insert, which pastes the pointer selection (PRIMARY) rather than the clipboard; so do
// gvim and emacs, whose Control+V is a command of their own.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::delivery {

// KeycapSafeShiftInsert is Shift+Insert after two clicks of a key that types nothing (a key code
// without symbols): urxvt opens its ISO 14755 keycap mode when it has seen Control and Shift go
// down alone and then a key let go, as around a Control+Shift shortcut whose own key the grab
// kept from it, and would then type the Insert key's picture (⎀) in place of the paste; the blank
// keys open and close that mode (with urxvt's bell) and are nothing to it otherwise.
enum class PasteChord { ControlV, ControlShiftV, ShiftInsert, KeycapSafeShiftInsert };

// The terminal (or editor) whose class we know ("XTerm", "Gnome-terminal", compared ignoring ASCII case), by
// the keys it pastes on; nothing for any other class.
std::optional<PasteChord> known_terminal_chord(const std::optional<std::string>& wm_class);

// The keys of the window that takes the paste: a known terminal's own; for a window of another
// class whose program holds a pseudo-terminal (a terminal we do not know by name, or an editor
// with one inside) Shift+Insert with the text on both selections, which every terminal and text
// widget we know takes as a paste, where Control+V would type a control byte into a shell; else
// Control+V.
PasteChord paste_chord_for_window(const std::optional<std::string>& wm_class, bool holds_pseudo_terminal);

// Whether the chord reads the pointer selection, which then has to carry the text too.
inline bool chord_reads_primary(PasteChord chord) {
    return chord == PasteChord::ShiftInsert || chord == PasteChord::KeycapSafeShiftInsert;
}

std::string_view paste_chord_name(PasteChord chord);

}  // namespace orvane::delivery
