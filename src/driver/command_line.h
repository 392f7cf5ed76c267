// What the command line asks for. The survey itself takes no arguments; the
// few options answer at once and touch no file and no server.
#pragma once

#include <span>
#include <string_view>

namespace feedwatch {

inline constexpr int EXIT_USAGE = 2;

enum class requested_action { survey, show_help, show_version, refuse };

struct command_line {
    requested_action action = requested_action::survey;
    std::string_view unexpected{}; // the first argument not understood
};

// Reads the arguments after the program's name.
command_line read_command_line(std::span<const char* const> arguments);

// "Usage: ..." for --help, ending in a newline.
std::string_view usage_text();

// "feedwatch X.Y.Z" for --version, ending in a newline.
std::string_view version_text();

} // namespace feedwatch
