#include "nntp/console.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace feedwatch {

namespace {

// Longer lines are cut: every line we print is a short text of our own with
// at most an entry, a host or an address in it.
constexpr std::size_t CONSOLE_LINE_SIZE = 1024;

standard_output_console default_console;
thread_local console* active_console = &default_console;

} // namespace

// Whatever ends a line reaches a pipe or a file at once, so that the log of a
// run killed by its service manager shows the server it was waiting for. A
// received piece of many lines still goes out in one write, not one a line.
void standard_output_console::dialogue(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.ends_with('\n')) {
        std::fflush(stdout);
    }
}

void standard_output_console::line(std::string_view text, line_kind) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::putchar('\n');
    std::fflush(stdout);
}

console& current_console() {
    return *active_console;
}

console_scope::console_scope(console& replacement) : previous_(active_console) {
    active_console = &replacement;
}

console_scope::~console_scope() {
    active_console = previous_;
}

void say(line_kind kind, const char* format, ...) {
    std::array<char, CONSOLE_LINE_SIZE> text;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    const auto held = std::min(static_cast<std::size_t>(length), text.size() - 1);
    current_console().line(std::string_view(text.data(), held), kind);
}

} // namespace feedwatch
