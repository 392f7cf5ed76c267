/*
 * Checks how recent a group's articles are on each server and how far that server trails the
 * others in the same survey. Helpers date articles relative to a fixed start, give each group its
 * own server, and run both freshness passes before a test reads the results. The expectations show
 * dates ahead of the start set aside, the latest remaining overview date deciding, and the newest
 * article's header standing in when the overview yields no date.
 */
#include "model/freshness.h"

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

constexpr std::int64_t STARTED = 1797931800; // Tue, 22 Dec 2026 09:30:00 GMT
constexpr std::int64_t DAY = 86400;

// A negative `seconds_ago` dates the article after the start: -2 * DAY gives STARTED + 172800.
// With nullopt `utc` keeps its default, which stands for an overview Date that could not be used.
overview_article read_article(std::int64_t number, std::optional<std::int64_t> seconds_ago) {
    overview_article article;
    article.number = number;
    article.message_id = "<" + std::to_string(number) + "@t>";
    if (seconds_ago) {
        article.utc = STARTED - *seconds_ago;
    }
    return article;
}

// A group whose newest article (number `last`) is dated `newest_date`.
group_result group_of(std::int64_t last, std::string newest_date,
                      std::vector<overview_article> overview) {
    group_result group;
    group.name = "misc.test";
    group.outcome = group_outcome::articles;
    group.count = last;
    group.first = 1;
    group.last = last;
    group.newest.emplace();
    group.newest->number = last;
    group.newest->date_as_received = std::move(newest_date);
    group.overview = std::move(overview);
    return group;
}

// Lag is a comparison between servers, so all groups must be in place before the two passes run.
// Server indexes follow the order of `groups`.
survey_outcome outcome_of(std::vector<group_result> groups) {
    survey_outcome outcome;
    outcome.started = STARTED;
    outcome.group_list = {"misc.test"};
    for (auto& group : groups) {
        auto& server = outcome.servers.emplace_back();
        server.status = server_status::posting;
        server.groups.push_back(std::move(group));
    }
    fill_freshness(outcome);
    fill_article_freshness(outcome);
    return outcome;
}

// The reference points into `outcome`, which must outlive it. The optional is dereferenced
// unchecked, so the passes must have filled it first.
const group_freshness& freshness_of(const survey_outcome& outcome, std::size_t server) {
    return *outcome.servers.at(server).groups.at(0).freshness;
}

TEST(article_freshness, a_date_two_days_ahead_is_counted_once_and_no_one_s_freshest) {
    const std::string now = " Tue, 22 Dec 2026 09:29:00 GMT";
    const auto outcome = outcome_of({
        group_of(10, now, {read_article(9, 60), read_article(10, 60)}),
        group_of(10, now, {read_article(9, 30), read_article(10, 60)}),
        // Its newest article, also in its overview, is dated two days ahead.
        group_of(11, " Thu, 24 Dec 2026 09:30:00 GMT",
                 {read_article(10, 60), read_article(11, -2 * DAY)}),
    });
    // Server 1 is freshest through article 9, 30 seconds old, not through its higher-numbered
    // article 10. Server 0's best is 60 seconds old, so its lag is 60 - 30 = 30.
    EXPECT_EQ(freshness_of(outcome, 0).lag_seconds, 30);
    EXPECT_EQ(freshness_of(outcome, 1).lag_seconds, 0);
    const auto& ahead = freshness_of(outcome, 2);
    EXPECT_EQ(ahead.utc, STARTED - 60);
    EXPECT_EQ(ahead.lag_seconds, 30);
    EXPECT_EQ(ahead.future_dated, 1);
    EXPECT_EQ(ahead.articles_read, 2);
    EXPECT_EQ(ahead.from, freshness_source::overview);
    // This lag compares the newest articles' headers alone: servers 0 and 1 both say 09:29:00,
    // hence 0 here although server 0's group lag is 30. A date ahead of the start gets no lag.
    EXPECT_EQ(outcome.servers[2].groups[0].newest->lag_seconds, std::nullopt);
    EXPECT_EQ(outcome.servers[0].groups[0].newest->lag_seconds, 0);
}

TEST(article_freshness, an_old_article_that_came_late_leaves_the_feed_current) {
    const auto outcome = outcome_of({
        group_of(20, " Tue, 22 Dec 2026 09:20:00 GMT", {read_article(20, 600)}),
        // Its highest number is a backlog article three days old.
        group_of(31, " Sat, 19 Dec 2026 09:30:00 GMT",
                 {read_article(29, 800), read_article(30, 600), read_article(31, 3 * DAY)}),
    });
    const auto& late = freshness_of(outcome, 1);
    EXPECT_EQ(late.utc, STARTED - 600);
    EXPECT_EQ(late.age_seconds, 600);
    EXPECT_EQ(late.lag_seconds, 0);
    EXPECT_EQ(late.from, freshness_source::overview);
    EXPECT_EQ(late.articles_read, 3);
    // The article keeps its own lag, 259200 - 600 = 258600, while the group's lag is 0 thanks to
    // article 30.
    EXPECT_EQ(outcome.servers[1].groups[0].newest->lag_seconds, 3 * DAY - 600);
}

TEST(article_freshness, without_an_overview_the_newest_article_is_the_measure) {
    auto undated = group_of(5, " no date", {});
    auto unread = group_of(5, "", {});
    // `group_of` always sets a date, so it is reset here: an absent header counts as no article
    // read, while the undated group's unparsable one still counts as 1.
    unread.newest->date_as_received.reset();
    unread.failure = group_failure::header_not_retrieved;
    const auto outcome = outcome_of({
        group_of(7, " Tue, 22 Dec 2026 08:30:00 GMT", {read_article(6, std::nullopt)}),
        undated,
        unread,
    });
    const auto& newest = freshness_of(outcome, 0);
    EXPECT_EQ(newest.utc, STARTED - 3600);
    EXPECT_EQ(newest.from, freshness_source::newest_article);
    // Article 6 from the overview and article 7 from the header are different numbers, so both
    // count, even though 6 has no date.
    EXPECT_EQ(newest.articles_read, 2);
    EXPECT_EQ(newest.lag_seconds, 0);
    EXPECT_EQ(freshness_of(outcome, 1).utc, std::nullopt);
    EXPECT_EQ(freshness_of(outcome, 1).lag_seconds, std::nullopt);
    EXPECT_EQ(freshness_of(outcome, 1).articles_read, 1);
    EXPECT_EQ(freshness_of(outcome, 2).articles_read, 0);
}

TEST(article_freshness, overview_dates_unreadable_take_the_newest_article_s_header) {
    // A feed 12 hours dead whose overview Dates are empty or unreadable: its
    // newest article also stands in the overview, and its header's RFC 850
    // Date is the measure.
    const auto outcome = outcome_of({
        group_of(10, " Tue, 22 Dec 2026 09:29:00 GMT",
                 {read_article(9, 120), read_article(10, 60)}),
        group_of(8, " Monday, 21-Dec-26 21:30:00 GMT",
                 {read_article(7, std::nullopt), read_article(8, std::nullopt)}),
    });
    const auto& dead = freshness_of(outcome, 1);
    EXPECT_EQ(dead.utc, STARTED - 12 * 3600);
    EXPECT_EQ(dead.from, freshness_source::newest_article);
    EXPECT_EQ(dead.articles_read, 2) << "the newest article once";
    EXPECT_EQ(dead.lag_seconds, 12 * 3600 - 60);
}

} // namespace
} // namespace feedwatch
