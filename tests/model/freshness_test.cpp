/*
 * Checks how fill_freshness turns the Date text of each group's newest article into a UTC time, an
 * age against the survey's start and a lag behind the freshest server of that group. The two
 * helpers build servers by hand. Each test then sets `started` and the servers, calls
 * fill_freshness once and reads the results back out of the same outcome, since the function fills
 * it in place.
 */
#include "model/freshness.h"

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

constexpr std::int64_t DEC_22_2026_0930_UTC = 1797931800;
constexpr std::int64_t HOUR = 3600;
// Ten minutes after the base date, so an article dated 09:30 is 600 s old and every expected age
// below ends in + 600.
constexpr std::int64_t STARTED = DEC_22_2026_0930_UTC + 600;

group_result dated_group(const std::string& name, std::optional<std::string> date) {
    group_result group;
    group.name = name;
    group.outcome = group_outcome::articles;
    group.count = 10;
    group.newest.emplace();
    group.newest->number = 10;
    group.newest->date_as_received = std::move(date);
    // A group without a Date still has a newest article; the failure says why no time can be read
    // from it.
    if (!group.newest->date_as_received) {
        group.failure = group_failure::no_date;
    }
    return group;
}

server_result server_with(std::vector<group_result> groups) {
    server_result server;
    server.status = server_status::posting;
    server.groups = std::move(groups);
    return server;
}

TEST(freshness, age_and_lag_over_three_servers) {
    survey_outcome outcome;
    outcome.started = STARTED;
    outcome.group_list = {"misc.test"};
    // The freshest; one an hour behind whose Date is longer than the report's
    // cell and carries a comment; one without a Date.
    outcome.servers = {
        server_with({dated_group("misc.test", " Tue, 22 Dec 2026 09:30:00 +0000")}),
        server_with({dated_group("misc.test", " Tue, 22 Dec 2026 08:30:00 +0000 (UTC)  ")}),
        server_with({dated_group("misc.test", std::nullopt)}),
    };
    fill_freshness(outcome);

    const auto& freshest = *outcome.servers[0].groups[0].newest;
    EXPECT_EQ(freshest.utc, DEC_22_2026_0930_UTC);
    EXPECT_EQ(freshest.age_seconds, 600);
    EXPECT_EQ(freshest.lag_seconds, 0);
    const auto& behind = *outcome.servers[1].groups[0].newest;
    EXPECT_EQ(behind.utc, DEC_22_2026_0930_UTC - HOUR);
    // 08:30 is 3600 s before 09:30, and the survey started 600 s after that: 4200 s.
    EXPECT_EQ(behind.age_seconds, HOUR + 600);
    EXPECT_EQ(behind.lag_seconds, HOUR);
    const auto& undated = *outcome.servers[2].groups[0].newest;
    EXPECT_EQ(undated.utc, std::nullopt);
    EXPECT_EQ(undated.age_seconds, std::nullopt);
    EXPECT_EQ(undated.lag_seconds, std::nullopt);
}

TEST(freshness,
     each_group_has_its_own_freshest_and_a_date_ahead_keeps_its_sign_and_is_no_freshest) {
    survey_outcome outcome;
    outcome.started = STARTED;
    outcome.group_list = {"misc.test", "alt.test"};
    // A server that did not respond has no groups at all, so fill_freshness must not index its
    // groups by the length of group_list.
    server_result silent;
    silent.status = server_status::no_response;
    outcome.servers = {
        server_with({dated_group("misc.test", " Tue, 22 Dec 2026 07:30:00 GMT"),
                     dated_group("alt.test", " Tue, 22 Dec 2026 11:30:00 GMT")}),
        silent,
        server_with({dated_group("misc.test", " not a date"),
                     dated_group("alt.test", " Tue, 22 Dec 2026 09:30:00 GMT")}),
    };
    fill_freshness(outcome);

    const auto& only_dated = *outcome.servers[0].groups[0].newest;
    EXPECT_EQ(only_dated.age_seconds, 2 * HOUR + 600);
    EXPECT_EQ(only_dated.lag_seconds, 0) << "the only date read is the freshest";
    const auto& ahead = *outcome.servers[0].groups[1].newest;
    // Dated 11:30 against a start at 09:40: -7200 + 600 = -6600 s, negative because it lies ahead.
    EXPECT_EQ(ahead.age_seconds, -2 * HOUR + 600);
    EXPECT_EQ(ahead.lag_seconds, std::nullopt) << "a date ahead is no group's freshest";
    const auto& unread = *outcome.servers[2].groups[0].newest;
    // A Date that cannot be read ends like a missing one, and it takes no part in finding the
    // freshest.
    EXPECT_EQ(unread.utc, std::nullopt);
    EXPECT_EQ(unread.lag_seconds, std::nullopt);
    // Were the 11:30 date counted as the freshest of alt.test, this lag would be 7200.
    EXPECT_EQ(outcome.servers[2].groups[1].newest->lag_seconds, 0);
}

} // namespace
} // namespace feedwatch
