// What INN's Date parser makes of the dates servers send: recorded, not
// second-guessed.
#include "model/news_date.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace feedwatch {
namespace {

// Many rows below are this moment written in another way, or the same clock time in another zone,
// so their expected value is this plus whole hours.
constexpr std::int64_t DEC_22_2026_0830_UTC = 1797928200;
constexpr std::int64_t HOUR = 3600;

// `value` is a std::string so that a row can hold a NUL byte. `utc` is optional because 0 is a
// real result, the epoch; none means the text is not read as a date.
struct date_case {
    const char* name;
    std::string value;
    std::optional<std::int64_t> utc;
};

// GoogleTest finds this by the type's namespace and prints the case's name on a failure instead of
// the bytes of the struct.
void PrintTo(const date_case& c, std::ostream* out) {
    *out << c.name;
}

// A zone's offset is taken away from the clock time: 08:30 at -0700 is 15:30 UTC, hence + 7 hours,
// and 09:00 at +0100 is 08:00 UTC. The last row gives its length, 34, because a plain literal
// would end at the NUL: 31 characters of date, the NUL, a blank and an x.
const date_case date_cases[] = {
    {"numeric zone with a comment", "Tue, 22 Dec 2026 08:30:00 +0000 (UTC)", DEC_22_2026_0830_UTC},
    {"no weekday, negative zone", "22 Dec 2026 08:30:00 -0700 (PDT)",
     DEC_22_2026_0830_UTC + 7 * HOUR},
    {"two-digit year, GMT", "Mon, 12 Jan 98 10:15:00 GMT", 884600100},
    {"zone cut short (GM) reads as UTC", "Mon, 12 Jan 98 10:15:00 GM", 884600100},
    {"the epoch is a date", "Thu, 01 Jan 1970 00:00:00 +0000", 0},
    {"UT and Z", "Tue, 22 Dec 2026 08:30:00 Z", DEC_22_2026_0830_UTC},
    {"North American zone name", "Tue, 22 Dec 2026 08:30:00 PST", DEC_22_2026_0830_UTC + 8 * HOUR},
    {"CET is an hour east", "Tue, 22 Dec 2026 09:30:00 CET", DEC_22_2026_0830_UTC},
    {"CEST two hours east", "Tue, 22 Dec 2026 10:30:00 CEST", DEC_22_2026_0830_UTC},
    // Some European names, and any it does not know, read as UTC.
    {"MESZ read as UTC", "Tue, 22 Dec 2026 08:30:00 MESZ", DEC_22_2026_0830_UTC},
    {"EEST read as UTC", "Tue, 22 Dec 2026 08:30:00 EEST", DEC_22_2026_0830_UTC},
    {"unknown zone read as UTC", "Tue, 22 Dec 2026 08:30:00 XYZ", DEC_22_2026_0830_UTC},
    // The report's 29-character cell of a usual date: its zone is cut to "GM".
    {"zone cut to GM", "Tue, 22 Dec 2026 08:30:00 GM", DEC_22_2026_0830_UTC},
    {"RFC 850 form", "Tuesday, 13-Jan-98 08:00:00 GMT", 884678400},
    {"RFC 850 form, four-digit year and a numeric zone", "Tuesday, 13-Jan-1998 09:00:00 +0100",
     884678400},
    {"RFC 850 day without a weekday", "13-Jan-98 08:00:00 GMT", 884678400},
    {"RFC 850 day with a month of four letters", "Tuesday, 13-Janu-98 08:00:00 GMT", std::nullopt},
    {"RFC 850 day with a weekday of digits", "12, 13-Jan-98 08:00:00 GMT", std::nullopt},
    {"garbage", "garbage", std::nullopt},
    {"empty", "", std::nullopt},
    {"date alone", "Tue, 22 Dec 2026", std::nullopt},
    {"NUL inside", std::string("Tue, 22 Dec 2026 08:30:00 +0000\0 x", 34), std::nullopt},
};

class news_date : public ::testing::TestWithParam<date_case> {};

// Compares optionals, so a row without a time passes only if the parser gives none, not if it
// gives 0.
TEST_P(news_date, reads_as_inn_does) {
    EXPECT_EQ(news_date_utc(GetParam().value), GetParam().utc);
}

INSTANTIATE_TEST_SUITE_P(table, news_date, ::testing::ValuesIn(date_cases),
                         testing::by_case_name());

// Restores the process's time zone when the test ends.
class time_zone_scope {
  public:
    explicit time_zone_scope(const char* zone) {
        // The text is copied before setenv runs, since setenv may change or free what getenv
        // points to.
        if (const char* now = std::getenv("TZ"); now != nullptr) {
            previous_ = now;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~time_zone_scope() {
        // A TZ that was not set is unset again, as an empty TZ is a different setting. The tzset
        // after it makes the C library take up the restored zone.
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time, perhaps in the middle of another test.
    time_zone_scope(const time_zone_scope&) = delete;
    time_zone_scope& operator=(const time_zone_scope&) = delete;

  private:
    // None if TZ was not set when the scope began.
    std::optional<std::string> previous_;
};

TEST(news_date_zone, a_date_without_a_zone_is_read_in_local_time) {
    const std::string no_zone = "Tue, 22 Dec 2026 08:30:00";
    {
        // The block ends this scope before the next begins, so `eastern` saves the process's own
        // zone and not UTC0.
        const time_zone_scope utc("UTC0");
        EXPECT_EQ(news_date_utc(no_zone), DEC_22_2026_0830_UTC);
    }
    // In a POSIX TZ the number counts hours west of UTC, and no summer time is named: 08:30 local
    // is 13:30 UTC.
    const time_zone_scope eastern("EST5");
    EXPECT_EQ(news_date_utc(no_zone), DEC_22_2026_0830_UTC + 5 * HOUR);
    EXPECT_EQ(news_date_utc(no_zone + " +0000"), DEC_22_2026_0830_UTC) << "a zone is a zone";
}

TEST(date_value_text, drops_the_blank_after_the_colon_and_trailing_white_space) {
    // The comment in brackets stays; only white space at the ends goes, tab, CR and LF included.
    EXPECT_EQ(date_value_text(" Tue, 22 Dec 2026 08:30:00 +0000 (UTC) \t\r\n"),
              "Tue, 22 Dec 2026 08:30:00 +0000 (UTC)");
    EXPECT_EQ(date_value_text("Mon, 12 Jan 98"), "Mon, 12 Jan 98");
    EXPECT_EQ(date_value_text(" \t "), "");
    EXPECT_EQ(date_value_text(""), "");
}

} // namespace
} // namespace feedwatch
