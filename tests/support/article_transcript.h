// Pieces of dialogue for surveys that read articles (--articles): dates
// counted from one moment, overview replies, a reader's whole survey of
// misc.test, and the run of such a survey and its group in the JSON document.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch::testing {

// Every date of a test program counts from one moment, so that articles meant
// to be alike are dated alike.
inline std::time_t tests_started() {
    static const std::time_t started = std::time(nullptr);
    return started;
}

inline constexpr const char* RFC5322_FORMAT = "%a, %d %b %Y %H:%M:%S +0000";

// `unix_time` written by strftime's `format`, in UTC.
inline std::string utc_format(std::int64_t unix_time, const char* format) {
    const auto at = static_cast<std::time_t>(unix_time);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// An RFC 5322 date `seconds_ago` before the tests started (negative: ahead).
inline std::string posted_date(std::int64_t seconds_ago) {
    return utc_format(tests_started() - seconds_ago, RFC5322_FORMAT);
}

// The same moment in the RFC 850 form: "Tuesday, 13-Jan-98 08:00:00 GMT".
inline std::string usenet_date(std::int64_t seconds_ago) {
    return utc_format(tests_started() - seconds_ago, "%A, %d-%b-%y %H:%M:%S GMT");
}

// "yyyymmddhhmmss" of now and `offset` seconds, as DATE answers.
inline std::string clock_now(std::int64_t offset = 0) {
    return utc_format(std::time(nullptr) + offset, "%Y%m%d%H%M%S");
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

// [Hosts] the servers' addresses in order, [Groups] misc.test alone.
inline survey_setup misc_test_setup(std::vector<news_server> servers,
                                    std::vector<std::string> arguments) {
    survey_setup setup;
    setup.config = "[Hosts]\n";
    for (const auto& server : servers) {
        setup.config->append(server.address + "\n");
    }
    setup.config->append("[Groups]\nmisc.test\n");
    setup.servers = std::move(servers);
    setup.arguments = std::move(arguments);
    return setup;
}

// The first group of a server in the JSON document.
inline const nlohmann::json& group_of(const nlohmann::json& document, std::size_t server) {
    return document["servers"][server]["groups"][0];
}

} // namespace feedwatch::testing
