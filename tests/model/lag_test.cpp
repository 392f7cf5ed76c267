#include "model/lag.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/freshness.h"

namespace feedwatch {
namespace {

constexpr std::int64_t STARTED = 1797931800; // Tue, 22 Dec 2026 09:30:00 GMT
constexpr std::chrono::seconds GRACE{600};
constexpr std::int64_t DAY = 86400;

struct shown {
    std::string id;
    std::int64_t seconds_ago;
};

std::string mail_date(std::int64_t seconds_ago) {
    const std::time_t at = STARTED - seconds_ago;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, " %a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// A server's misc.test showing `overview` (none: not read), its newest
// article dated `newest_ago`.
server_result server_of(const std::vector<shown>& overview, std::int64_t newest_ago) {
    server_result server;
    server.status = server_status::posting;
    auto& group = server.groups.emplace_back();
    group.name = "misc.test";
    group.outcome = group_outcome::articles;
    const auto last = static_cast<std::int64_t>(overview.size()) + 1;
    group.count = last;
    group.first = 1;
    group.last = last;
    group.newest.emplace();
    group.newest->number = last;
    group.newest->date_as_received = mail_date(newest_ago);
    std::int64_t number = 0;
    for (const auto& [id, seconds_ago] : overview) {
        auto& article = group.overview.emplace_back();
        article.number = ++number;
        article.message_id = id;
        article.utc = STARTED - seconds_ago;
    }
    return server;
}

// What the server answered of the others' articles: 430 for `missing`, 223
// for `carried`.
void answered(server_result& server, std::vector<std::string> missing,
              std::vector<std::string> carried = {}) {
    auto& propagation = server.groups[0].propagation.emplace();
    propagation.missing = static_cast<std::int64_t>(missing.size());
    propagation.missing_ids = std::move(missing);
    propagation.carried = static_cast<std::int64_t>(carried.size());
    propagation.carried_ids = std::move(carried);
}

TEST(lag, how_far_a_server_is_behind_the_others_not_the_gap_between_postings) {
    const struct {
        const char* name;
        server_result other;
        server_result self;
        // What `self` answered of the others' articles; none: not asked.
        std::optional<std::vector<std::string>> missing;
        std::vector<std::string> carried;
        std::int64_t lag; // of `self`
    } cases[] = {
        // The oldest article it lacks after its own is 1h30m old.
        {"delayed",
         server_of({{"<a1@t>", 7200}, {"<a2@t>", 5400}, {"<a3@t>", 3600}}, 3600),
         server_of({{"<a1@t>", 7200}}, 7200),
         {{"<a2@t>", "<a3@t>"}},
         {},
         5400},
        // Three days behind a busy group whose window reaches back half an
        // hour: at least the window's oldest less its own freshest.
        {"days behind",
         server_of({{"<b1@t>", 1800}, {"<b2@t>", 1200}, {"<b3@t>", 900}, {"<b4@t>", 60}}, 60),
         server_of({{"<x@t>", 3 * DAY}}, 3 * DAY),
         {{"<b1@t>", "<b2@t>", "<b3@t>"}},
         {},
         3 * DAY - 1800},
        // It holds one of the others' articles (223): behind only as far as
        // the oldest it lacks after its own.
        {"behind, one carried",
         server_of({{"<c1@t>", 1800}, {"<c2@t>", 1200}}, 1200),
         server_of({{"<y@t>", 3 * DAY}}, 3 * DAY),
         {{"<c2@t>"}},
         {"<c1@t>"},
         1200},
        // The article it lacks is older than one it has: missing, no lag.
        {"hole",
         server_of({{"<h1@t>", 7200}, {"<h2@t>", 5400}, {"<h3@t>", 3600}, {"<h4@t>", 300}}, 300),
         server_of({{"<h1@t>", 7200}, {"<h3@t>", 3600}}, 3600),
         {{"<h2@t>"}},
         {},
         0},
        // A quiet group: the only article it lacks is 30 s old, on its way.
        {"within the grace",
         server_of({{"<q1@t>", 13800}, {"<q2@t>", 30}}, 30),
         server_of({{"<q1@t>", 13800}}, 13800),
         {{}},
         {},
         0},
        // No overview read: behind the freshest server.
        {"no articles", server_of({}, 60), server_of({}, 3600), std::nullopt, {}, 3540},
        // Articles read, but the other's overview not (no OVER, no XOVER):
        // nothing to compare by article, behind the freshest server too.
        {"no overview on the other",
         server_of({}, 60),
         server_of({{"<z@t>", 3600}}, 3600),
         {{}},
         {},
         3540},
    };
    for (const auto& c : cases) {
        survey_outcome outcome;
        outcome.started = STARTED;
        outcome.group_list = {"misc.test"};
        outcome.servers = {c.other, c.self};
        if (c.missing) {
            answered(outcome.servers[0], {});
            answered(outcome.servers[1], *c.missing, c.carried);
        }
        fill_freshness(outcome);
        fill_article_freshness(outcome);
        fill_lag(outcome, GRACE);
        EXPECT_EQ(outcome.servers[1].groups[0].freshness->lag_seconds, c.lag) << c.name;
        EXPECT_EQ(outcome.servers[0].groups[0].freshness->lag_seconds, 0) << c.name;
    }
}

} // namespace
} // namespace feedwatch
