/*
 * Follows the check of which articles a server lacks from the choice of questions to the sharing
 * of blame. well_formed_message_id decides which ids may be sent. plan_propagation lists, per
 * server and group, the ids that others showed and this server did not, and notes malformed and
 * expired ones in the group's `propagation`. asking_of_group with plan_server_propagation must
 * give the same plan one server at a time. Once the answers are in, fill_held_alone moves the
 * blame for an article from the many that lack it to the few that hold it.
 */
#include "model/propagation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

TEST(message_id, well_formed_only_as_a_command_line_may_carry_it) {
    // 1 + 244 + 5 = 250 bytes, the longest id accepted; the same id with 245 letters has 251 and
    // is refused.
    const std::string longest = "<" + std::string(244, 'a') + "@b.c>";
    ASSERT_EQ(longest.size(), 250u);
    const struct {
        // A std::string, not a C string, because one row holds a NUL inside its 6 bytes.
        std::string id;
        bool well_formed;
    } cases[] = {
        {"<a@b>", true},
        {"<1.2$x@news.example>", true},
        {"<@>", true},
        {longest, true},
        {"<" + std::string(245, 'a') + "@b.c>", false}, // 251 bytes
        {"a@b", false},                                 // no brackets
        {"<a@b", false},
        {"a@b>", false},
        {"<a @b>", false}, // a blank
        {"<a\t@b>", false},
        {"<a\r\nQUIT@b>", false}, // a control byte
        {std::string("<a\0@b>", 6), false},
        {"<a\x7f@b>", false},
        {"<a\xc3\xa9@b>", false}, // 8-bit
        {"<ab>", false},          // no @
        {"<a@b>x", false},        // text after the >
        {"<a@b><c@d>", false},    // another < or >
        {"<a<@b>", false},
        {"<>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(well_formed_message_id(c.id), c.well_formed) << "'" << c.id << "'";
    }
}

constexpr std::int64_t STARTED = 1797931800;
// An article must be at least about this old to be asked for: below, 599 s is too young and 700 s
// is old enough.
constexpr std::chrono::seconds GRACE{600};

// A negative `seconds_ago` gives a date ahead of the survey's start.
overview_article article(std::string id, std::int64_t seconds_ago) {
    overview_article a;
    a.message_id = std::move(id);
    a.utc = STARTED - seconds_ago;
    return a;
}

// Puts one group, misc.test, at index 0 and leaves its `propagation` unset, so a value found there
// later comes from the planning.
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
    // plan[s][g] holds the ids to ask server s for in its group g. Of the first server's eight
    // articles only <old@t> and <both@t> can be asked for: <young@t> and <soon@t> are inside the
    // grace, <ahead@t> is more than 900 s ahead, two ids are malformed and one article has no
    // date.
    const auto plan = plan_propagation(servers, STARTED, GRACE);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0][0], (std::vector<std::string>{"<other@t>", "<third@t>"}));
    // Each once, in the order the servers showed them; a date 15 minutes
    // ahead is still no date from the future, but inside the grace.
    EXPECT_EQ(plan[1][0], (std::vector<std::string>{"<old@t>", "<third@t>"}));
    EXPECT_TRUE(plan[2][0].empty()) << "a server without the group is asked nothing";
    // <both@t> was shown by two servers but is asked for once.
    EXPECT_EQ(plan[3][0], (std::vector<std::string>{"<both@t>", "<other@t>"}));

    ASSERT_TRUE(servers[0].groups[0].propagation);
    // Malformed ids are counted at the server that showed them, here the one without brackets and
    // the one with a blank.
    EXPECT_EQ(servers[0].groups[0].propagation->malformed, 2);
    EXPECT_EQ(servers[1].groups[0].propagation->malformed, 0);
    // An absent group gets no `propagation` at all, which differs from a planned group with a
    // count of 0.
    EXPECT_FALSE(servers[2].groups[0].propagation);
}

TEST(propagation, each_copy_is_judged_by_the_date_its_own_server_gave) {
    // <x> is too young by the first server's date, old enough by the second's;
    // <y> is shown twice by the second server.
    std::vector<server_result> servers{
        server_showing({article("<x@t>", 60), article("<y@t>", 3600)}),
        server_showing({article("<x@t>", 3600), article("<y@t>", 3600), article("<y@t>", 3600)}),
        server_showing({article("<z@t>", 3600)}),
    };
    const auto plan = plan_propagation(servers, STARTED, GRACE);
    // The first server is not asked for <x@t>, though the second's copy is old enough: having
    // shown it, even with a young date, is proof that it has it.
    EXPECT_EQ(plan[0][0], (std::vector<std::string>{"<z@t>"}));
    EXPECT_EQ(plan[1][0], (std::vector<std::string>{"<z@t>"}));
    // <y@t> comes first because the first server's copy of <x@t> is too young to count; <x@t>
    // enters with the second server's copy. The doubled <y@t> is listed once.
    EXPECT_EQ(plan[2][0], (std::vector<std::string>{"<y@t>", "<x@t>"}));
}

TEST(propagation, one_server_planned_alone_is_planned_as_among_all) {
    // Two groups: the third server lacks the second, the second keeps less.
    std::vector<server_result> servers{
        server_showing({article("<a@t>", 3600), article("<b@t>", 7200), article("bad", 3600)}),
        server_showing({article("<b@t>", 7200), article("<c@t>", 700)}),
        server_showing({article("<c@t>", 900), article("<a@t>", 60), article("<long@t>", 86400)}),
    };
    for (std::size_t s = 0; s < 2; ++s) {
        auto& second = servers[s].groups.emplace_back();
        second.outcome = group_outcome::articles;
        second.overview = {article(s == 0 ? "<x@t>" : "<y@t>", 3600), article("<>", 3600)};
    }
    // The lowest article the second server still keeps is 7200 s old. <long@t>, 86400 s old, would
    // have expired there, so it is counted as expired and not asked for.
    servers[1].groups[0].lowest = article("<b@t>", 7200);
    // Copied before plan_propagation writes into `servers`, so that the server-by-server planning
    // starts from groups without any `propagation`.
    auto alone = servers;
    const auto plan = plan_propagation(servers, STARTED, GRACE);
    std::vector<group_asking> groups;
    for (std::size_t g = 0; g < 2; ++g) {
        // One place per server, so that an index means the same server throughout; it stays null
        // where the server lacks the group, as the third does the second group.
        group_overviews overviews(alone.size(), nullptr);
        for (std::size_t t = 0; t < alone.size(); ++t) {
            if (g < alone[t].groups.size()) {
                overviews[t] = &alone[t].groups[g].overview;
            }
        }
        groups.push_back(asking_of_group(overviews, STARTED, GRACE));
    }
    // In the order servers finish, each from the same complete overviews.
    for (const std::size_t s : {std::size_t{2}, std::size_t{0}, std::size_t{1}}) {
        // Each server is planned from its own groups and the shared `groups`, so the order 2, 0, 1
        // must give the same lists as planning all at once.
        EXPECT_EQ(plan_server_propagation(alone[s], s, groups, STARTED), plan[s]) << s;
        for (std::size_t g = 0; g < alone[s].groups.size(); ++g) {
            const auto& expected = servers[s].groups[g].propagation;
            const auto& planned = alone[s].groups[g].propagation;
            // Both must be set before the lines below read through them.
            ASSERT_TRUE(planned && expected) << s << " " << g;
            EXPECT_EQ(planned->malformed, expected->malformed) << s << " " << g;
            EXPECT_EQ(planned->expired, expected->expired) << s << " " << g;
        }
    }
    // <b@t> is left out because this server showed it itself.
    EXPECT_EQ(plan[0][0], (std::vector<std::string>{"<c@t>", "<long@t>"}));
    EXPECT_EQ(plan[1][0], (std::vector<std::string>{"<a@t>"})) << "<long@t> expired there";
    EXPECT_EQ(servers[1].groups[0].propagation->expired, 1);
    // <a@t> is not asked for, since this server showed it, if only 60 s old.
    EXPECT_EQ(plan[2][0], (std::vector<std::string>{"<b@t>"}));
    EXPECT_EQ(plan[0][1], (std::vector<std::string>{"<y@t>"}));
    EXPECT_EQ(servers[0].groups[0].propagation->malformed, 1);
    EXPECT_EQ(servers[1].groups[1].propagation->malformed, 1);
}

// A server that answered as asked: 223 for what it `carries` of what it lacks
// from its overview, 430 for the rest of `asked`.
server_result answered(std::vector<std::string> shown, std::vector<std::string> carries,
                       std::vector<std::string> lacks) {
    std::vector<overview_article> overview;
    for (auto& id : shown) {
        overview.push_back(article(std::move(id), 3600));
    }
    auto server = server_showing(std::move(overview));
    auto& propagation = server.groups[0].propagation.emplace();
    // `asked` is the sum of both lists, so the counts agree with the ids as they would after real
    // answers.
    propagation.asked = static_cast<std::int64_t>(carries.size() + lacks.size());
    propagation.missing = static_cast<std::int64_t>(lacks.size());
    propagation.carried_ids = std::move(carries);
    propagation.missing_ids = std::move(lacks);
    return server;
}

// The three expected lists have one entry per server, in the order of `servers`.
struct held_case {
    const char* name;
    std::vector<server_result> servers;
    std::vector<std::int64_t> missing;
    std::vector<std::int64_t> held_alone;
    std::vector<std::vector<std::string>> held_alone_ids;
};

// An article is held alone if fewer than half of the servers have it, by overview or by a 223. One
// of three and two of five are fewer than half: the id leaves the missing lists and is charged to
// each holder. Two of four is exactly half, as is one of two, so there it stays missing where it
// is lacking.
TEST(held_alone, blame_stays_with_the_few_that_hold_an_article) {
    held_case cases[] = {
        {"one of three holds two articles: the others lack nothing",
         {answered({"<a@t>", "<b@t>", "<c@t>"}, {}, {}),
          answered({"<c@t>"}, {}, {"<a@t>", "<b@t>"}), answered({"<c@t>"}, {}, {"<a@t>", "<b@t>"})},
         {0, 0, 0},
         {2, 0, 0},
         {{"<a@t>", "<b@t>"}, {}, {}}},
        {"two of three hold it, one by its overview, one by 223: the third lacks it",
         {answered({"<a@t>"}, {}, {}), answered({}, {"<a@t>"}, {}), answered({}, {}, {"<a@t>"})},
         {0, 0, 1},
         {0, 0, 0},
         {{}, {}, {}}},
        {"two servers: nothing changes",
         {answered({"<a@t>"}, {}, {}), answered({}, {}, {"<a@t>"})},
         {0, 1},
         {0, 0},
         {{}, {}}},
        {"two of five hold it, fewer than half: both are blamed",
         {answered({"<a@t>"}, {}, {}), answered({}, {"<a@t>"}, {}), answered({}, {}, {"<a@t>"}),
          answered({}, {}, {"<a@t>"}), answered({}, {}, {"<a@t>"})},
         {0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0},
         {{"<a@t>"}, {"<a@t>"}, {}, {}, {}}},
        {"two of four hold it, half: the others lack it",
         {answered({"<a@t>"}, {}, {}), answered({}, {"<a@t>"}, {}), answered({}, {}, {"<a@t>"}),
          answered({}, {}, {"<a@t>"})},
         {0, 0, 1, 1},
         {0, 0, 0, 0},
         {{}, {}, {}, {}}},
    };
    // Not const, as fill_held_alone changes the servers of the case in place.
    for (auto& c : cases) {
        fill_held_alone(c.servers);
        for (std::size_t s = 0; s < c.servers.size(); ++s) {
            const auto& propagation = *c.servers[s].groups[0].propagation;
            EXPECT_EQ(propagation.missing, c.missing[s]) << c.name << ", server " << s;
            // The count and the list of ids must shrink together when blame is moved.
            EXPECT_EQ(static_cast<std::int64_t>(propagation.missing_ids.size()), c.missing[s])
                << c.name << ", server " << s;
            EXPECT_EQ(propagation.held_alone, c.held_alone[s]) << c.name << ", server " << s;
            EXPECT_EQ(propagation.held_alone_ids, c.held_alone_ids[s])
                << c.name << ", server " << s;
        }
    }
}

} // namespace
} // namespace feedwatch
