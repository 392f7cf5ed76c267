// Pieces of dialogue for surveys that read articles (--articles): dates
// counted from one moment, overview replies, and a reader's whole survey of
// misc.test.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/transcript.h"

namespace feedwatch::testing {

// Every date of a test program counts from one moment, so that articles meant
// to be alike are dated alike.
inline std::time_t tests_started() {
    static const std::time_t started = std::time(nullptr);
    return started;
}

// An RFC 5322 date `seconds_ago` before the tests started (negative: ahead).
inline std::string posted_date(std::int64_t seconds_ago) {
    const std::time_t at = tests_started() - static_cast<std::time_t>(seconds_ago);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

// The same moment in the RFC 850 form: "Tuesday, 13-Jan-98 08:00:00 GMT".
inline std::string usenet_date(std::int64_t seconds_ago) {
    const std::time_t at = tests_started() - static_cast<std::time_t>(seconds_ago);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%A, %d-%b-%y %H:%M:%S GMT", &utc);
    return text;
}

// "yyyymmddhhmmss" of now.
inline std::string clock_now() {
    const std::time_t at = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

struct overview_line {
    std::int64_t number;
    std::string date; // the Date field as sent
    std::string id;   // as the script writes it (escapes allowed)
};

inline std::string overview_reply(const std::vector<overview_line>& lines) {
    std::string text = "224 overview follows\\r\\n";
    for (const auto& line : lines) {
        text += std::to_string(line.number) + "\\tsubject\\tposter@test\\t" + line.date + "\\t" +
                line.id + "\\t\\t1000\\t10\\r\\n";
    }
    return answer(text + ".");
}

// The overview lines read by default (--articles).
inline constexpr std::int64_t ARTICLES_READ = 20;

// Greeting, DATE, and misc.test (first 1) with its newest article, whose
// header's Date is `newest_date`, and its overview; then, where the overview
// asked does not reach article 1, that one's line, dated 30 days ago.
inline std::string reader_of(const std::vector<overview_line>& overview, std::int64_t last,
                             const std::string& newest_date) {
    std::string text = send_line("200 ready") + answer("111 " + clock_now()) +
                       carried_group("misc.test", last, last, newest_date) +
                       overview_reply(overview);
    if (last > ARTICLES_READ) {
        text += overview_reply({{1, posted_date(30 * 86400), "<lowest@test>"}});
    }
    return text;
}

// Answers as many pipelined commands as `replies` hold, in order.
inline std::string replies_of(const std::vector<std::string>& replies) {
    std::string text;
    for (const auto& reply : replies) {
        text += answer(reply);
    }
    return text;
}

} // namespace feedwatch::testing
