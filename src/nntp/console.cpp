#include "nntp/console.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

#include "model/control_bytes.h"

namespace feedwatch {

namespace {

// Longer lines are cut: every line we print is a short text of our own with
// at most an entry, a host or an address in it.
constexpr std::size_t CONSOLE_LINE_SIZE = 1024;

standard_output_console default_console;
thread_local console* active_console = &default_console;

bool standard_output_is_terminal() {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// A terminal would act on a server's control bytes; a pipe or a file gets
// the dialogue byte for byte, as it was.
void write_shown(std::string_view text) {
    if (standard_output_is_terminal()) {
        const std::string shown = controls_shown(text, LINE_CONTROLS);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

} // namespace

// Whatever ends a line reaches a pipe or a file at once, so that the log of a
// run killed by its service manager shows the server it was waiting for. A
// received piece of many lines still goes out in one write, not one a line.
void standard_output_console::dialogue(std::string_view text) {
    write_shown(text);
    if (text.ends_with('\n')) {
        std::fflush(stdout);
    }
}

void standard_output_console::line(std::string_view text, line_kind) {
    write_shown(text);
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
