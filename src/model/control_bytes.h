// Server text shown where a terminal may read it: the bytes a terminal acts
// on (C0 controls and DEL; ESC begins a sequence that can set a window's
// title or rewrite the screen) are shown as '?', one for one, as ls shows an
// odd file name.
#pragma once

#include <string>
#include <string_view>

namespace feedwatch {

inline constexpr char CONTROL_BYTE_SHOWN = '?';
inline constexpr unsigned char FIRST_PRINTABLE_BYTE = 0x20;
inline constexpr unsigned char DELETE_BYTE = 0x7f;

// The controls a line of the dialogue keeps: it stays lines.
inline constexpr std::string_view LINE_CONTROLS = "\t\r\n";

constexpr bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < FIRST_PRINTABLE_BYTE || byte == DELETE_BYTE;
}

// A byte no entry of feedwatch.ini may hold: a control other than the tab,
// which stands in an entry as a blank.
constexpr bool is_entry_control_byte(char c) {
    return c != '\t' && is_control_byte(c);
}

// `text`, each control byte but those in `kept` as CONTROL_BYTE_SHOWN.
inline std::string controls_shown(std::string_view text, std::string_view kept = {}) {
    std::string shown(text);
    for (char& c : shown) {
        if (is_control_byte(c) && kept.find(c) == std::string_view::npos) {
            c = CONTROL_BYTE_SHOWN;
        }
    }
    return shown;
}

} // namespace feedwatch
