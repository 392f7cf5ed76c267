#include "survey_loop/quiet_console.h"

#include <cstdio>

namespace feedwatch {

void quiet_console::line(std::string_view text, line_kind kind) {
    if (kind != line_kind::failure) {
        return;
    }
    // One call a line, so that lines of servers surveyed at once never mix.
    const auto length = static_cast<int>(text.size());
    if (entry_.empty()) {
        std::fprintf(stderr, "feedwatch: %.*s\n", length, text.data());
    } else {
        std::fprintf(stderr, "feedwatch: %s: %.*s\n", entry_.c_str(), length, text.data());
    }
}

} // namespace feedwatch
