/*
 * Checks the wording of check states, durations and UTC timestamps, with the cases chosen mostly
 * where the form of the output changes.
 */
#include "words/words.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

TEST(words, a_state_in_lower_case_and_in_capitals) {
    EXPECT_EQ(state_word(check_state::warning), "warning");
    EXPECT_EQ(state_name(check_state::ok), "OK");
    EXPECT_EQ(state_name(check_state::critical), "CRITICAL");
    EXPECT_EQ(state_name(check_state::unknown), "UNKNOWN");
}

struct duration_case {
    std::int64_t seconds;
    const char* text;
};

TEST(words, readable_durations) {
    // Units that are zero are left out, except that 0 itself gives "0s". 93784 is 86400 + 7200 +
    // 180 + 4, hence "1d2h3m4s"; a negative duration takes one leading minus.
    const duration_case cases[] = {{0, "0s"},           {45, "45s"},     {90, "1m30s"},
                                   {3600, "1h"},        {5400, "1h30m"}, {86400, "1d"},
                                   {93784, "1d2h3m4s"}, {-120, "-2m"}};
    for (const auto& c : cases) {
        EXPECT_EQ(readable_duration(c.seconds), c.text) << c.seconds;
    }
}

TEST(words, iso8601_utc_has_four_digit_years_only) {
    EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso8601_utc(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(iso8601_utc(253402300799), "9999-12-31T23:59:59Z");
    // One second past the end of year 9999 would need a fifth digit, so there is no text.
    EXPECT_EQ(iso8601_utc(253402300800), std::nullopt);
    EXPECT_EQ(iso8601_utc(-62167219200), "0000-01-01T00:00:00Z");
    EXPECT_EQ(iso8601_utc(-62167219201), std::nullopt);
    EXPECT_EQ(iso8601_utc(INT64_MAX), std::nullopt);
}

} // namespace
} // namespace feedwatch
