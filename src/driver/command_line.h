// What the command line asks for: a survey and the plan of its run, or one of
// the answers that touch no file and no server (help, version, a refusal).
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "words/words.h"

namespace feedwatch {

// Under the 60 s a monitoring engine gives a check by default.
inline constexpr std::chrono::seconds DEFAULT_CHECK_TIMEOUT{50};

enum class requested_action { survey, show_help, show_version, refuse };

struct command_line {
    requested_action action = requested_action::survey;
    run_plan plan{};
    // Why the arguments were refused, e.g. "unexpected argument '-x'".
    std::string problem{};
};

inline constexpr int MAX_ARTICLES = 100;
inline constexpr int DEFAULT_ARTICLES = 20;

// The articles read a group when --articles is not given: DEFAULT_ARTICLES
// when any output that measures feeds by their articles is asked for (one
// flag each), else 0, the plain dialogue.
int default_articles(std::initializer_list<bool> measuring_outputs);

// Reads the arguments after the program's name.
command_line read_command_line(std::span<const char* const> arguments);

// "Usage: ..." for --help, ending in a newline.
std::string_view usage_text();

// "feedwatch X.Y.Z" for --version, ending in a newline.
std::string_view version_text();

} // namespace feedwatch
