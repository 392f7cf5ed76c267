// Pieces of NNTP dialogue for scripts (see script_server.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace feedwatch::testing {

inline std::string send_line(std::string_view line) {
    return "send " + std::string(line) + "\\r\\n\n";
}

inline std::string answer(std::string_view line) {
    return "read\n" + send_line(line);
}

// GROUP and STAT for a carried group whose newest article exists; HEAD is next.
inline std::string selected_and_stated(std::string_view name, std::int64_t count,
                                       std::int64_t last) {
    const std::string number = std::to_string(last);
    return answer("211 " + std::to_string(count) + " 1 " + number + " " + std::string(name)) +
           answer("223 " + number + " <" + number + "@test> status");
}

// GROUP, STAT and HEAD for a carried group whose newest article has `date`.
inline std::string carried_group(std::string_view name, std::int64_t count, std::int64_t last,
                                 std::string_view date) {
    const std::string number = std::to_string(last);
    return selected_and_stated(name, count, last) + "read\n" +
           send_line("221 " + number + " <" + number +
                     "@test> head\\r\\nFrom: a@test\\r\\n"
                     "Date: " +
                     std::string(date) + "\\r\\nSubject: test\\r\\n.");
}

// Passes when `text` holds `part`; shows the whole text when it does not.
inline ::testing::AssertionResult holds(const std::string& text, std::string_view part) {
    if (text.find(part) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "'" << part << "' is not in:\n" << text;
}

// How many times `part` stands in `text`, overlaps counted.
inline std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace feedwatch::testing
