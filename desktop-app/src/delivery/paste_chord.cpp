/*
 * Picks the paste keys for a window from its class and, failing that, from whether its program
 * holds a pseudo-terminal. The class table is searched first and its answer is final; the flag
 * matters only for a class not found there. The paste code also uses the lookup alone, to skip the
 * process search for known terminals.
 */
#include "delivery/paste_chord.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::delivery {
namespace {

// Folds only A to Z, so the locale has no say and other bytes must match exactly; different
// lengths compare unequal.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Window classes of the terminals we know, and of the editors that keep Control+V for a command
// of their own (gvim: insert the next key literally; emacs: scroll) and paste on Shift+Insert as
// terminals do; everything else takes Control+V unless it holds a pseudo-terminal.
constexpr std::array<std::pair<std::string_view, PasteChord>, 31> kTerminalChords{{
    {"XTerm", PasteChord::ShiftInsert},
    {"UXTerm", PasteChord::ShiftInsert},
    {"URxvt", PasteChord::KeycapSafeShiftInsert},
    {"Rxvt", PasteChord::KeycapSafeShiftInsert},
    {"Gvim", PasteChord::ShiftInsert},
    {"Emacs", PasteChord::ShiftInsert},
    {"st-256color", PasteChord::ShiftInsert},
    {"St", PasteChord::ShiftInsert},
    {"Gnome-terminal", PasteChord::ControlShiftV},
    {"gnome-terminal-server", PasteChord::ControlShiftV},
    {"Konsole", PasteChord::ControlShiftV},
    {"Xfce4-terminal", PasteChord::ControlShiftV},
    {"Tilix", PasteChord::ControlShiftV},
    {"Terminator", PasteChord::ControlShiftV},
    {"kitty", PasteChord::ControlShiftV},
    {"Alacritty", PasteChord::ControlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::ControlShiftV},
    {"Lxterminal", PasteChord::ControlShiftV},
    {"qterminal", PasteChord::ControlShiftV},
    {"org.gnome.Console", PasteChord::ControlShiftV},
    {"kgx", PasteChord::ControlShiftV},
    {"org.gnome.Ptyxis", PasteChord::ControlShiftV},
    {"Ptyxis", PasteChord::ControlShiftV},
    {"Mate-terminal", PasteChord::ControlShiftV},
    {"terminology", PasteChord::ControlShiftV},
    {"Sakura", PasteChord::ControlShiftV},
    {"Tilda", PasteChord::ControlShiftV},
    {"Guake", PasteChord::ControlShiftV},
    {"Roxterm", PasteChord::ControlShiftV},
    {"foot", PasteChord::ControlShiftV},
    {"com.mitchellh.ghostty", PasteChord::ControlShiftV},
}};

}  // namespace

// A missing class and an unlisted one both give nullopt. The whole name must match: "xterm" finds
// "XTerm", but "xterm-256color" finds nothing.
std::optional<PasteChord> known_terminal_chord(const std::optional<std::string>& wm_class) {
    if (!wm_class) return std::nullopt;
    for (const auto& [name, chord] : kTerminalChords) {
        if (equal_ignoring_ascii_case(name, *wm_class)) return chord;
    }
    return std::nullopt;
}

// The table outranks the flag: "kitty" with a pseudo-terminal still gives ControlShiftV, while an
// unlisted class with one gives ShiftInsert.
PasteChord paste_chord_for_window(const std::optional<std::string>& wm_class, bool holds_pseudo_terminal) {
    if (auto known = known_terminal_chord(wm_class)) return *known;
    return holds_pseudo_terminal ? PasteChord::ShiftInsert : PasteChord::ControlV;
}

// The names point to string literals, so the returned view stays valid; the paste code writes them
// to its log.
std::string_view paste_chord_name(PasteChord chord) {
    switch (chord) {
        case PasteChord::ControlV: return "ctrl+v";
        case PasteChord::ControlShiftV: return "ctrl+shift+v";
        case PasteChord::ShiftInsert: return "shift+insert";
        case PasteChord::KeycapSafeShiftInsert: return "blank+shift+insert";
    }
    // Reached only by a value outside the four enumerators, since each of them returns above.
    return "ctrl+v";
}

}  // namespace orvane::delivery
