/*
 * Checks the plan of which articles each server is asked about, and the counting of the numeric
 * replies. The plan works group by group across the servers: an article shown by one server is
 * asked of the others that have the group and did not show it. Times are set relative to one fixed
 * start, so that ages can sit right at the limits.
 */
#include "nntp/propagation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

constexpr std::int64_t STARTED = 1797931800;
constexpr std::chrono::seconds GRACE{600};

// A negative seconds_ago dates the article after the start of the survey.
overview_article article(std::string id, std::int64_t seconds_ago) {
    overview_article a;
    a.message_id = std::move(id);
    a.utc = STARTED - seconds_ago;
    return a;
}

server_result server_showing(std::vector<overview_article> shown,
                             group_outcome outcome = group_outcome::articles) {
    server_result server;
    auto& group = server.groups.emplace_back();
    group.name = "misc.test";
    group.outcome = outcome;
    group.overview = std::move(shown);
    return server;
}

TEST(propagation, each_server_is_asked_what_others_showed_old_enough_and_well_formed) {
    // Its time is left unset, so it is planned nowhere, yet it does not count as malformed.
    overview_article undated;
    undated.message_id = "<undated@t>";
    std::vector<server_result> servers{
        server_showing({article("<old@t>", 3600), article("<both@t>", 3600),
                        article("<young@t>", 599), article("<ahead@t>", -901),
                        article("<soon@t>", -900), article("no-brackets@t", 3600),
                        article("<a b@t>", 3600), undated}),
        server_showing({article("<both@t>", 3600), article("<other@t>", 7200)}),
        server_showing({}, group_outcome::absent),
        server_showing({article("<old@t>", 3600), article("<third@t>", 700)}),
    };
    // With a grace of 600 seconds, "<young@t>" at 599 is left out and "<third@t>" at 700 is asked
    // for. "<both@t>" was shown by the first two servers, so it goes to the last one alone.
    const auto plan = plan_propagation(servers, STARTED, GRACE);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0][0], (std::vector<std::string>{"<other@t>", "<third@t>"}));
    // Each once, in the order the servers showed them; a date 15 minutes
    // ahead is still no date from the future, but inside the grace.
    EXPECT_EQ(plan[1][0], (std::vector<std::string>{"<old@t>", "<third@t>"}));
    EXPECT_TRUE(plan[2][0].empty()) << "a server without the group is asked nothing";
    EXPECT_EQ(plan[3][0], (std::vector<std::string>{"<both@t>", "<other@t>"}));

    ASSERT_TRUE(servers[0].groups[0].propagation);
    // The two are the id without brackets and the one with a blank. They count for the server that
    // showed them, so the second server has none.
    EXPECT_EQ(servers[0].groups[0].propagation->malformed, 2);
    EXPECT_EQ(servers[1].groups[0].propagation->malformed, 0);
    EXPECT_FALSE(servers[2].groups[0].propagation);
}

TEST(propagation, replies_count_as_carried_missing_or_not_at_all) {
    group_result group;
    group.propagation.emplace();
    std::vector<std::string> asked;
    std::vector<std::int64_t> codes;
    for (int i = 0; i < 25; ++i) {
        asked.push_back("<" + std::to_string(i) + "@t>");
        codes.push_back(430);
    }
    codes[0] = 223;
    codes[1] = 500;
    codes[2] = 0;
    codes.pop_back(); // the last reply never came
    // Of 24 codes, 223 counts as carried and 21 times 430 as missing. The 500 and the 0 count as
    // nothing, like the reply that never came, which leaves 22 asked.
    record_propagation(group, asked, codes);
    EXPECT_EQ(group.propagation->asked, 22);
    EXPECT_EQ(group.propagation->missing, 21);
    ASSERT_EQ(group.propagation->missing_ids.size(), 21U);
    EXPECT_EQ(group.propagation->missing_ids.front(), "<3@t>");
    EXPECT_EQ(group.propagation->missing_ids.back(), "<23@t>");
}

} // namespace
} // namespace feedwatch
