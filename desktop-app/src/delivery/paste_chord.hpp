#pragma once

// Which keys paste into a window. Most applications paste on Control+V; terminals keep that chord
// for the program running inside them, so they paste on Control+Shift+V, and xterm-style ones on
// Shift+Insert, which pastes the pointer selection (PRIMARY) rather than the clipboard.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::delivery {

enum class PasteChord { ControlV, ControlShiftV, ShiftInsert };

// From the class of the window that takes the paste ("XTerm", "Gnome-terminal"), compared
// ignoring ASCII case; an unknown or absent class pastes on Control+V.
PasteChord paste_chord_for_window_class(const std::optional<std::string>& wm_class);

// Whether the chord reads the pointer selection, which then has to carry the text too.
inline bool chord_reads_primary(PasteChord chord) { return chord == PasteChord::ShiftInsert; }

std::string_view paste_chord_name(PasteChord chord);

}  // namespace orvane::delivery
