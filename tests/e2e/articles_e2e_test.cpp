// The built program reading each group's newest articles (--articles) from
// scripted servers: DATE, OVER and its fallbacks, freshness from the articles
// read, and every server asked by STAT for the articles the others showed.
// Servers that answer only XOVER, or neither DATE nor an overview, stand for
// the small servers that do so.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/article_transcript.h"
#include "support/json_schema.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::answer;
using testing::carried_group;
using testing::clock_now;
using testing::group_of;
using testing::lines_of;
using testing::misc_test_setup;
using testing::news_server;
using testing::posted_date;
using testing::replies_of;
using testing::send_line;
using testing::survey_setup;

// Signed, so that -2 * DAY can stand for a date two days ahead.
constexpr std::int64_t DAY = 86400;

// The number belongs to one server's group, the id to the article everywhere: the same id may
// stand under 4 on one server and 98 on another, and the servers are compared by id.
struct shown_article {
    std::int64_t number;
    std::int64_t seconds_ago; // negative: dated ahead
    std::string id;           // as the script writes it (escapes allowed)
};

// The overview of `articles`, each dated its seconds ago.
std::string overview_reply(const std::vector<shown_article>& articles) {
    // The order given is kept, and reader() takes the last entry as the newest, so lists are
    // written with rising numbers.
    std::vector<testing::overview_line> lines;
    for (const auto& a : articles) {
        lines.push_back({a.number, posted_date(a.seconds_ago), a.id});
    }
    return testing::overview_reply(lines);
}

// Greeting, DATE, and misc.test with its newest article and overview.
std::string reader(const std::vector<shown_article>& overview, std::int64_t newest_seconds_ago,
                   std::int64_t clock_offset = 0) {
    // The group's highest number is taken from the last article shown. back() on an empty vector
    // is undefined, hence the 1 for an empty overview.
    const std::int64_t last = overview.empty() ? 1 : overview.back().number;
    // The replies stand in the order the program asks: DATE, then GROUP, STAT and HEAD, which
    // carried_group answers, then OVER. One reply too many or too few would shift all that follow.
    // Replies to later STATs are appended by the caller.
    return send_line("200 ready") + answer("111 " + clock_now(clock_offset)) +
           carried_group("misc.test", last, last, posted_date(newest_seconds_ago)) +
           overview_reply(overview);
}

// HEAD of the lowest article, dated `seconds_ago`.
std::string lowest_head(std::int64_t seconds_ago) {
    // The backslashes are doubled so that the script itself holds the escapes and the reply stays
    // on one script line. The lone dot ends a multi-line reply, as NNTP requires.
    return answer("221 1 <1@test> head\\r\\nFrom: a@test\\r\\nDate: " + posted_date(seconds_ago) +
                  "\\r\\nSubject: old\\r\\n.");
}

class articles_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// If the article ahead set the pace, the two other servers would be 172800 + 1280 = 174080 seconds
// behind, far beyond the critical limit of 6 hours. It must be counted as future-dated and
// otherwise leave status, lag and propagation alone.
TEST_F(articles_e2e, one_article_dated_two_days_ahead_pages_no_one_and_is_counted_once) {
    const std::vector<shown_article> same{
        {1, 1300, "<1@test>"}, {2, 1290, "<2@test>"}, {3, 1280, "<3@test>"}};
    // Copied before the fourth article is added, so the first three agree in id and date on all
    // the servers.
    auto ahead = same;
    ahead.push_back({4, -2 * DAY, "<4@test>"});
    const std::vector<news_server> servers{{"127.0.0.2", reader(ahead, -2 * DAY)},
                                           {"127.0.0.3", reader(same, 1280)},
                                           {"127.0.0.4", reader(same, 1280)}};
    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 0) << checked.console;
    EXPECT_TRUE(checked.console.starts_with("FEEDWATCH OK - 3 of 3 servers reached, 1 group, "
                                            "largest lag 0s | "))
        << checked.console;
    // The fields after the value are warning limit, critical limit and minimum. A limit is the
    // highest value still accepted, so 0 and 9 mean a warning from 1 and critical from 10.
    EXPECT_TRUE(testing::holds(checked.console, "'127.0.0.3 misc.test missing'=0;0;9;0 "));

    const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
    const json document = json::parse(result.console);
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json& freshness = group_of(document, 0)["freshness"];
    EXPECT_EQ(freshness["future_dated"], 1);
    EXPECT_EQ(freshness["articles_read"], 4) << "the newest article is in the overview: once";
    EXPECT_EQ(freshness["lag_seconds"], 0);
    EXPECT_EQ(freshness["from"], "overview");
    // The newest article by number is the one dated ahead, which gives no lag at all: null, not 0
    // and not a negative number.
    EXPECT_EQ(group_of(document, 0)["newest"]["lag_seconds"], nullptr);
    for (std::size_t server = 0; server < 3; ++server) {
        EXPECT_EQ(group_of(document, server)["propagation"]["asked"], 0);
        // The angle bracket matters: the survey itself sends STAT with an article number, while
        // only the propagation questions name a Message-ID.
        EXPECT_EQ(result.received[server].find("STAT <"), std::string::npos)
            << "neither the article ahead nor those all show is asked";
    }
}

TEST_F(articles_e2e, an_old_article_that_came_late_leaves_the_feed_current) {
    // Article 10 has the highest number but the oldest date on 127.0.0.2. Freshness has to come
    // from the latest date among the articles read, the 650 seconds of article 9, and not from the
    // highest number.
    const std::vector<news_server> servers{
        {"127.0.0.2",
         reader({{8, 700, "<8@test>"}, {9, 650, "<9@test>"}, {10, 3 * DAY, "<10@test>"}}, 3 * DAY)},
        {"127.0.0.3", reader({{20, 660, "<20@test>"}}, 660)}};
    const auto result = testing::run_survey(misc_test_setup(servers, {"--json", "--grace", "1d"}));
    const json document = json::parse(result.console);
    const json& late = group_of(document, 0);
    EXPECT_EQ(late["freshness"]["lag_seconds"], 0);
    EXPECT_EQ(late["freshness"]["from"], "overview");
    EXPECT_EQ(late["freshness"]["articles_read"], 3);
    // Measured by article 10 alone the server would seem almost three days behind. That figure is
    // still reported under newest, apart from the lag that is judged.
    EXPECT_GT(late["newest"]["lag_seconds"].get<std::int64_t>(), 2 * DAY);
    // What 127.0.0.2 has dated after its freshest is within the grace: on
    // its way, no lag.
    EXPECT_EQ(group_of(document, 1)["freshness"]["lag_seconds"], 0);
    EXPECT_EQ(group_of(document, 1)["freshness"]["from"], "overview");
}

// Lag is how far a server's feed is behind the others', not the gap between
// two postings: an article still on its way makes none, however quiet the
// group was before it; a server that lacks every article of a busy group's
// window is behind by at least the window's oldest less its own freshest.
TEST_F(articles_e2e, lag_is_how_far_a_server_is_behind_not_the_gap_between_postings) {
    const std::string ok = "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 0s | ";
    const struct {
        const char* name;
        std::vector<shown_article> ahead;      // 127.0.0.2's
        std::vector<shown_article> behind;     // 127.0.0.3's
        std::vector<std::string> stat_replies; // 127.0.0.3's
        int exit_status;
        std::string problem; // the check's first problem line; empty: OK
        std::int64_t lag;    // 127.0.0.3's
    } cases[] = {
        {"a quiet group, an article 30 s old on its way",
         {{1, 13800, "<q1@test>"}, {2, 30, "<q2@test>"}},
         {{1, 13800, "<q1@test>"}},
         {},
         0,
         "",
         0},
        {"one article a minute old after four quiet days",
         {{1, 4 * DAY, "<p1@test>"}, {2, 60, "<p2@test>"}},
         {{1, 4 * DAY, "<p1@test>"}},
         {},
         0,
         "",
         0},
        {"three days behind a busy group",
         {{1, 1500, "<b1@test>"},
          {2, 1200, "<b2@test>"},
          {3, 900, "<b3@test>"},
          {4, 720, "<b4@test>"},
          {5, 300, "<b5@test>"},
          {6, 60, "<b6@test>"}},
         {{1, 3 * DAY, "<old@test>"}},
         {"430 no", "430 no", "430 no", "430 no"},
         2,
         "CRITICAL: 127.0.0.3 misc.test: 2d23h35m behind the freshest server (critical beyond "
         "6h)",
         3 * DAY - 1500},
    };
    for (const auto& c : cases) {
        // The STAT replies follow the complete survey script, since the questions come on the same
        // connection once the servers' overviews are known. Where the only lacking article is
        // within the grace, no reply is scripted.
        const std::vector<news_server> servers{
            {"127.0.0.2", reader(c.ahead, c.ahead.back().seconds_ago)},
            {"127.0.0.3",
             reader(c.behind, c.behind.back().seconds_ago) + replies_of(c.stat_replies)}};
        const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
        EXPECT_EQ(checked.exit_status, c.exit_status) << c.name << "\n" << checked.console;
        const auto lines = lines_of(checked.console);
        // Stops here on an empty console, because lines[0] is read below.
        ASSERT_FALSE(lines.empty()) << c.name;
        if (c.problem.empty()) {
            EXPECT_TRUE(lines[0].starts_with(ok)) << c.name << "\n" << lines[0];
            // A single line means that no problem line follows the status line, which a look at
            // its beginning alone would not show.
            EXPECT_EQ(lines.size(), 1u) << c.name << "\n" << checked.console;
        } else {
            // The status line comes first and the problem has its own line after it, so the full
            // text is looked for among all lines.
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.problem), lines.end())
                << c.name << "\n"
                << checked.console;
        }
        // The same scripts are run again for the JSON form, which gives the lag in seconds for
        // both servers; the leading server must be at 0 in every case.
        const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
        const json document = json::parse(result.console);
        EXPECT_EQ(group_of(document, 1)["freshness"]["lag_seconds"], c.lag) << c.name;
        EXPECT_EQ(group_of(document, 0)["freshness"]["lag_seconds"], 0) << c.name;
    }
}

// 127.0.0.2 shows six articles old enough to ask about, one inside the grace,
// one dated ahead and six whose Message-IDs no command line may carry;
// 127.0.0.3 shows the first two and lacks three of the rest.
std::vector<news_server> one_server_lacking_three() {
    // 1 + 247 + 3 = 251 characters, one more than the 250 octets NNTP allows a Message-ID.
    const std::string too_long = "<" + std::string(247, 'x') + "@t>";
    // Articles 7 to 12 each break one rule for a Message-ID: no brackets, a blank, a control
    // character, no at sign, too long, and text after the closing bracket. Dates of 2400 to 1900
    // seconds put them beyond the grace, so only their form can keep them from being asked about.
    const std::vector<shown_article> full{
        {1, 3000, "<a1@test>"},        {2, 2900, "<a2@test>"},        {3, 2800, "<a3@test>"},
        {4, 2700, "<a4@test>"},        {5, 2600, "<a5@test>"},        {6, 2500, "<a6@test>"},
        {7, 2400, "no-brackets@test"}, {8, 2300, "<a blank@test>"},   {9, 2200, "<a\\x01b@test>"},
        {10, 2100, "<no-at-sign>"},    {11, 2000, too_long},          {12, 1900, "<a12@test>after"},
        {13, 300, "<young@test>"},     {14, -2 * DAY, "<ahead@test>"}};
    return {{"127.0.0.2", reader(full, -2 * DAY)},
            {"127.0.0.3", reader({{1, 3000, "<a1@test>"}, {2, 2900, "<a2@test>"}}, 2900) +
                              replies_of({"223 0 <a3@test>", "430 no such article",
                                          "430 no such article", "430 no such article"})}};
}

TEST_F(articles_e2e, a_server_lacking_three_articles_is_a_warning_naming_them) {
    const auto servers = one_server_lacking_three();
    const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json document = json::parse(result.console);
    const json& lacking = group_of(document, 1)["propagation"];
    EXPECT_EQ(lacking["asked"], 4);
    EXPECT_EQ(lacking["missing"], 3);
    EXPECT_EQ(lacking["missing_ids"], json({"<a4@test>", "<a5@test>", "<a6@test>"}));
    EXPECT_EQ(lacking["malformed"], 0);
    const json& full = group_of(document, 0)["propagation"];
    EXPECT_EQ(full["asked"], 0);
    // Ill-formed ids are counted on the server that showed them, not on the one that could not be
    // asked.
    EXPECT_EQ(full["malformed"], 6);
    EXPECT_EQ(result.received[0].find("STAT <"), std::string::npos) << result.received[0];
    // Only the well-formed, old enough and not ahead, in the order shown:
    // never the young one, the one ahead or any ill-formed one.
    EXPECT_EQ(result.received[1], "DATE\r\nGROUP misc.test\r\nSTAT 2\r\nHEAD\r\nOVER 1-2\r\n"
                                  "STAT <a3@test>\r\nSTAT <a4@test>\r\nSTAT <a5@test>\r\n"
                                  "STAT <a6@test>\r\n");

    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 1) << checked.console;
    const auto lines = lines_of(checked.console);
    ASSERT_GE(lines.size(), 2u);
    // The status line repeats the first problem and adds the measurements after the bar; the
    // problem then has a line of its own without them.
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH WARNING - 127.0.0.3 misc.test: 3 articles "
                                     "missing that other servers carry (warning from 1) | "))
        << lines[0];
    EXPECT_TRUE(testing::holds(lines[0], "'127.0.0.3 misc.test missing'=3;0;9;0"));
    EXPECT_TRUE(testing::holds(lines[0], "'127.0.0.2 misc.test missing'=0;0;9;0"));
    EXPECT_EQ(lines[1], "WARNING: 127.0.0.3 misc.test: 3 articles missing that other servers "
                        "carry (warning from 1)");

    // The option names the first count that is critical, so 3 missing articles turn the warning
    // into exit status 2. The limit printed below is one less, the highest count still accepted: 3
    // gives 2.
    const auto critical =
        testing::run_survey(misc_test_setup(servers, {"--check", "--missing-critical", "3"}));
    EXPECT_EQ(critical.exit_status, 2) << critical.console;
    EXPECT_TRUE(testing::holds(critical.console, "'127.0.0.3 misc.test missing'=3;0;2;0"));
}

// Three servers: articles that 127.0.0.2 alone holds are blamed on it (its
// outgoing feed), not told missing on the two others; an article two hold,
// one of them by its 223, is missing on the third.
TEST_F(articles_e2e, blame_falls_on_the_server_that_holds_or_lacks_what_most_do_not) {
    // All keep <a0>, so that what they lack is no question of retention.
    const std::vector<shown_article> three{{1, 5000, "<a0@test>"},
                                           {2, 3000, "<a1@test>"},
                                           {3, 2900, "<a2@test>"},
                                           {4, 2800, "<a3@test>"}};
    // <a3> is number 2 here and number 4 on 127.0.0.2. Only the id links the two, so it is neither
    // missing nor asked about.
    const std::vector<shown_article> last{{1, 5000, "<a0@test>"}, {2, 2800, "<a3@test>"}};
    // <a1> and <a2> are on one server of three and both others answer 430. Counted as missing they
    // would raise a warning on two servers; as held alone they raise one, on the holder.
    const auto alone = testing::run_survey(
        misc_test_setup({{"127.0.0.2", reader(three, 2800)},
                         {"127.0.0.3", reader(last, 2800) + replies_of({"430 no", "430 no"})},
                         {"127.0.0.4", reader(last, 2800) + replies_of({"430 no", "430 no"})}},
                        {"--check"}));
    EXPECT_EQ(alone.exit_status, 1) << alone.console;
    auto lines = lines_of(alone.console);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH WARNING - 127.0.0.2 misc.test: 2 articles on "
                                     "this server alone (its outgoing feed?) | "))
        << lines[0];
    // The status line ends in measurements. With it removed the rest can be compared whole, which
    // also proves that neither of the other servers has a problem line.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, std::vector<std::string>{"WARNING: 127.0.0.2 misc.test: 2 articles on this "
                                              "server alone (its outgoing feed?)"});

    const std::vector<news_server> two_of_three{
        {"127.0.0.2", reader(three, 2800)},
        {"127.0.0.3",
         reader({{1, 5000, "<a0@test>"}, {2, 2900, "<a2@test>"}, {3, 2800, "<a3@test>"}}, 2800) +
             replies_of({"223 0 <a1@test>"})},
        {"127.0.0.4", reader(last, 2800) + replies_of({"430 no", "430 no"})}};
    const auto lacking = testing::run_survey(misc_test_setup(two_of_three, {"--check"}));
    EXPECT_EQ(lacking.exit_status, 1) << lacking.console;
    lines = lines_of(lacking.console);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, std::vector<std::string>{"WARNING: 127.0.0.4 misc.test: 2 articles missing "
                                              "that other servers carry (warning from 1)"});

    // The first arrangement again, this time for the counts behind the message.
    const auto result = testing::run_survey(
        misc_test_setup({{"127.0.0.2", reader(three, 2800)},
                         {"127.0.0.3", reader(last, 2800) + replies_of({"430 no", "430 no"})},
                         {"127.0.0.4", reader(last, 2800) + replies_of({"430 no", "430 no"})}},
                        {"--json"}));
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json document = json::parse(result.console);
    const json& holder = group_of(document, 0)["propagation"];
    EXPECT_EQ(holder["held_alone"], 2);
    EXPECT_EQ(holder["held_alone_ids"], json({"<a1@test>", "<a2@test>"}));
    for (std::size_t server : {1u, 2u}) {
        const json& other = group_of(document, server)["propagation"];
        // Both were asked and both answered 430, yet nothing is missing: the refusals are what
        // shows that the articles are held alone on the first server.
        EXPECT_EQ(other["asked"], 2);
        EXPECT_EQ(other["missing"], 0);
        EXPECT_EQ(other["missing_ids"], json::array());
        EXPECT_EQ(other["held_alone"], 0);
    }
    EXPECT_EQ(document["judgement"]["servers"][0]["groups"][0]["state"], "warning");
    EXPECT_EQ(document["judgement"]["servers"][1]["groups"][0]["state"], "ok");
}

// Greeting, DATE and misc.test numbered `first` to `last`, its newest
// article dated `newest_seconds_ago`: HEAD of the newest is next but one.
std::string numbered_group(std::int64_t first, std::int64_t last, std::int64_t newest_seconds_ago) {
    const std::string number = std::to_string(last);
    // The 211 reply gives count, lowest and highest number: for 4 to 6 it reads "211 3 4 6
    // misc.test". The lowest number is a parameter because retention is measured from the article
    // that bears it.
    return send_line("200 ready") + answer("111 " + clock_now()) +
           answer("211 " + std::to_string(last - first + 1) + " " + std::to_string(first) + " " +
                  number + " misc.test") +
           answer("223 " + number + " <" + number + "@test> status") +
           answer("221 " + number + " <" + number +
                  "@test> head\\r\\nDate: " + posted_date(newest_seconds_ago) + "\\r\\n.");
}

TEST_F(articles_e2e, retention_from_the_lowest_article_and_expired_is_not_missing) {
    // 127.0.0.2 keeps articles 1 to 6, dated 10 to 5 days back; 127.0.0.3
    // lost its three oldest (cancelled, or a shorter expiry), and shows 4 to 6
    // alone; 127.0.0.4 keeps 100 articles, of which the newest are read, and
    // its lowest by one overview line.
    const std::vector<shown_article> full{{1, 10 * DAY, "<a1@test>"}, {2, 9 * DAY, "<a2@test>"},
                                          {3, 8 * DAY, "<a3@test>"},  {4, 7 * DAY, "<a4@test>"},
                                          {5, 6 * DAY, "<a5@test>"},  {6, 5 * DAY, "<a6@test>"}};
    // Skips <a1> to <a3>, leaving articles dated 7, 6 and 5 days back.
    const std::vector<shown_article> kept(full.begin() + 3, full.end());
    const std::vector<news_server> servers{
        {"127.0.0.2", numbered_group(1, 6, 5 * DAY) + overview_reply(full)},
        {"127.0.0.3", numbered_group(4, 6, 5 * DAY) + overview_reply(kept)},
        {"127.0.0.4", numbered_group(1, 100, 5 * DAY) +
                          overview_reply({{98, 7 * DAY, "<a4@test>"},
                                          {99, 6 * DAY, "<a5@test>"},
                                          {100, 5 * DAY, "<a6@test>"}}) +
                          overview_reply({{1, 30 * DAY + 3600, "<1@t>"}}) +
                          replies_of({"223 0 <a1@test>", "223 0 <a2@test>", "223 0 <a3@test>"})}};
    auto setup = misc_test_setup(servers, {"--json", "--articles", "6"});
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json document = json::parse(result.console);
    // Exact equality is possible because posted_date counts back from the same fixed start of the
    // tests and not from the moment of the call.
    EXPECT_EQ(group_of(document, 0)["retention"]["oldest_utc"],
              testing::tests_started() - 10 * DAY);
    EXPECT_EQ(group_of(document, 0)["retention"]["days"], 10);
    EXPECT_EQ(group_of(document, 1)["retention"]["oldest_utc"], testing::tests_started() - 7 * DAY);
    EXPECT_EQ(group_of(document, 2)["retention"]["days"], 30);
    // With --articles 6 and a highest number of 100 the range begins at 100 - 6 + 1 = 95. It does
    // not reach article 1, so the lowest is asked for separately.
    EXPECT_TRUE(testing::holds(result.received[2], "OVER 95-100\r\nOVER 1\r\n"))
        << result.received[2];
    // Older than all 127.0.0.3 keeps: expired there, never asked, not missing.
    const json& short_kept = group_of(document, 1)["propagation"];
    // <a1>, <a2> and <a3> are 10, 9 and 8 days old, and the oldest article kept here is 7 days
    // old.
    EXPECT_EQ(short_kept["expired"], 3);
    EXPECT_EQ(short_kept["asked"], 0);
    EXPECT_EQ(short_kept["missing"], 0);
    EXPECT_EQ(result.received[1].find("STAT <"), std::string::npos) << result.received[1];

    setup.arguments = {"--check", "--articles", "6"};
    const auto checked = testing::run_survey(setup);
    EXPECT_EQ(checked.exit_status, 0) << checked.console;
    setup.arguments = {"--check", "--articles", "6", "--retention-warning", "8d"};
    const auto warned = testing::run_survey(setup);
    EXPECT_EQ(warned.exit_status, 1) << warned.console;
    const auto lines = lines_of(warned.console);
    ASSERT_EQ(lines.size(), 2u) << warned.console;
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH WARNING - 127.0.0.3 misc.test: keeps 7d, "
                                     "expected 8d | "))
        << lines[0];
    EXPECT_EQ(lines[1], "WARNING: 127.0.0.3 misc.test: keeps 7d, expected 8d");
}

TEST_F(articles_e2e, at_once_the_servers_are_asked_as_one_after_another) {
    const auto servers = one_server_lacking_three();
    auto setup = misc_test_setup(servers, {"--json", "--jobs", "2"});
    const auto at_once = testing::run_survey(setup);
    const json document = json::parse(at_once.console);
    EXPECT_EQ(group_of(document, 1)["propagation"]["missing_ids"],
              json({"<a4@test>", "<a5@test>", "<a6@test>"}));
    // Everything from the first question by Message-ID to the end is compared, so nothing may
    // follow the four STATs. Were there none, find would give npos and substr would throw, which
    // also fails the test.
    EXPECT_EQ(at_once.received[1].substr(at_once.received[1].find("STAT <")),
              "STAT <a3@test>\r\nSTAT <a4@test>\r\nSTAT <a5@test>\r\nSTAT <a6@test>\r\n");

    // Without --json or --check the console shows the dialogue itself, which lets the order of the
    // two servers' exchanges be compared between both ways of running.
    setup.arguments = {"--jobs", "2", "--articles", "20"};
    const auto plain_at_once = testing::run_survey(setup);
    setup.arguments = {"--articles", "20"};
    const auto plain = testing::run_survey(setup);
    // Replies that arrive together are echoed together: the console is
    // compared line by line.
    const auto pieces_joined = [](std::string text) {
        // Removes the extra line feed after a CRLF and searches again from the same place, so
        // several in a row are all removed: CR LF LF LF becomes CR LF LF and then CR LF.
        for (auto at = text.find("\r\n\n"); at != std::string::npos; at = text.find("\r\n\n", at)) {
            text.erase(at + 2, 1);
        }
        return text;
    };
    EXPECT_EQ(pieces_joined(plain_at_once.console), pieces_joined(plain.console))
        << "the asking follows every survey";
    EXPECT_TRUE(testing::holds(plain.console, "\nSTAT <a6@test>\r\n\n"));
    EXPECT_TRUE(testing::holds(plain.console, "\n430 no such article\r\n"));
}

TEST_F(articles_e2e, a_closed_connection_is_asked_again_on_a_new_one) {
    // The server closes once surveyed; the second connection is greeted
    // and asked.
    const std::string script = reader({{1, 3000, "<a1@test>"}}, 3000) + "close\n";
    const std::vector<news_server> servers{
        {"127.0.0.2", reader({{1, 3000, "<a1@test>"}, {2, 2900, "<a2@test>"}}, 2900)},
        {"127.0.0.3", script}};
    auto setup = misc_test_setup(servers, {"--json"});
    const auto result = testing::run_survey(setup);
    const json document = json::parse(result.console);
    // The script begins anew on the second connection: its first reply
    // after the greeting is the DATE reply, which counts for nothing.
    const json& propagation = group_of(document, 1)["propagation"];
    // Only <a2> is lacking here. The DATE reply counts as an answer but is neither a 223 nor a
    // 430, so the article is left unasked with the reason refused, and is not taken for missing.
    EXPECT_EQ(propagation["asked"], 1);
    EXPECT_EQ(propagation["answered"], 1);
    EXPECT_EQ(propagation["carried"], 0);
    EXPECT_EQ(propagation["unasked"], 1);
    EXPECT_EQ(propagation["unasked_reason"], "refused");
    // What both connections received is joined. The STAT follows the OVER directly: the second
    // connection repeats neither DATE nor GROUP, since STAT with a Message-ID needs no group
    // selected.
    EXPECT_TRUE(testing::holds(result.received[1], "OVER 1-1\r\nSTAT <a2@test>\r\n"));
    // The first and the last occurrence are the same, so the question was sent exactly once over
    // both connections.
    EXPECT_EQ(result.received[1].rfind("STAT <a2@test>"), result.received[1].find("STAT <a2@test>"))
        << "the closed connection took no STAT: " << result.received[1];
}

TEST_F(articles_e2e, overview_fallbacks_and_the_server_clock) {
    // The fields are number, subject, sender, date and Message-ID, parted by tabs. Article 9 is
    // dated 60 seconds ago and the group's newest, number 10, 120 seconds ago, so the two sources
    // give different dates.
    const std::string lines = "224 ok\\r\\n9\\ts\\tf\\t" + posted_date(60) + "\\t<9@t>\\r\\n.";
    // Each script follows what its server is asked, group by group. A refused command is not tried
    // again in the second group, so alt.test has no reply for DATE or for an overview command that
    // failed before; a reply left over there would be taken for the next one.
    const std::vector<news_server> servers{
        // Answers everything; its clock an hour ahead.
        {"127.0.0.2", send_line("200 ready") + answer("111 " + clock_now(3600)) +
                          carried_group("misc.test", 10, 10, posted_date(120)) + answer(lines) +
                          carried_group("alt.test", 10, 10, posted_date(120)) + answer(lines)},
        // Only XOVER: 500 to DATE and OVER, remembered for the next group.
        {"127.0.0.3", send_line("200 ready") + answer("500 What?") +
                          carried_group("misc.test", 10, 10, posted_date(120)) +
                          answer("500 What?") + answer(lines) +
                          carried_group("alt.test", 10, 10, posted_date(120)) + answer(lines)},
        // Neither: its newest article is the measure, no failure; its
        // lowest article's date comes by HEAD.
        {"127.0.0.4", send_line("200 ready") + answer("500 What?") +
                          carried_group("misc.test", 10, 10, posted_date(120)) +
                          answer("501 syntax") + answer("500 What?") + lowest_head(40 * DAY) +
                          carried_group("alt.test", 10, 10, posted_date(120)) +
                          lowest_head(3 * DAY)},
    };
    auto setup = misc_test_setup(servers, {"--json"});
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4\n[Groups]\nmisc.test\nalt.test\n";
    const auto result = testing::run_survey(setup);
    const json document = json::parse(result.console);
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const auto offset = document["servers"][0]["clock"]["offset_seconds"].get<std::int64_t>();
    // The server's time is fixed when the script is built and read a little later, so the hour can
    // only shrink by the time passed. That is why more room is left below 3600 than above it.
    EXPECT_GE(offset, 3598);
    EXPECT_LE(offset, 3601);
    // A server that refuses DATE has no clock entry, rather than an offset of 0.
    EXPECT_EQ(document["servers"][1]["clock"], nullptr);
    EXPECT_EQ(result.received[1], "DATE\r\nGROUP misc.test\r\nSTAT 10\r\nHEAD\r\nOVER 1-10\r\n"
                                  "XOVER 1-10\r\nGROUP alt.test\r\nSTAT 10\r\nHEAD\r\n"
                                  "XOVER 1-10\r\n");
    EXPECT_EQ(group_of(document, 1)["freshness"]["from"], "overview");
    EXPECT_EQ(result.received[2], "DATE\r\nGROUP misc.test\r\nSTAT 10\r\nHEAD\r\nOVER 1-10\r\n"
                                  "XOVER 1-10\r\nHEAD 1\r\nGROUP alt.test\r\nSTAT 10\r\nHEAD\r\n"
                                  "HEAD 1\r\n");
    // The overview read reached the lowest number: no more is asked.
    EXPECT_EQ(group_of(document, 0)["retention"]["oldest_utc"], testing::tests_started() - 60);
    // These dates come from HEAD 1, asked in each group because no overview could show the lowest
    // article: 40 days in misc.test and 3 days in alt.test.
    EXPECT_EQ(document["servers"][2]["groups"][0]["retention"]["days"], 40);
    EXPECT_EQ(document["servers"][2]["groups"][1]["retention"]["oldest_utc"],
              testing::tests_started() - 3 * DAY);
    for (std::size_t group = 0; group < 2; ++group) {
        const json& measured = document["servers"][2]["groups"][group];
        EXPECT_EQ(measured["failure"], nullptr);
        EXPECT_EQ(measured["freshness"]["from"], "newest_article");
        // Only the newest article is counted; the lowest one, fetched for retention, is not.
        EXPECT_EQ(measured["freshness"]["articles_read"], 1);
    }
    // Every row as without articles read: a count and the newest's date.
    ASSERT_TRUE(result.report);
    // Three servers with two groups each make six cells, all with count 10, whether the overview
    // came by OVER, by XOVER or not at all.
    std::size_t cells = 0;
    for (auto at = result.report->find("|   10, "); at != std::string::npos;
         at = result.report->find("|   10, ", at + 1)) {
        ++cells;
    }
    EXPECT_EQ(cells, 6u) << *result.report;
}

TEST_F(articles_e2e, without_options_or_with_none_to_read_the_dialogue_is_unchanged) {
    // This script has no DATE or overview reply, so a run that asked for either would get the
    // wrong answer or a closed connection.
    const std::string plain =
        send_line("200 ready") + carried_group("misc.test", 10, 10, posted_date(120)) + "close\n";
    const std::string with_articles =
        send_line("200 ready") + answer("111 " + clock_now()) +
        carried_group("misc.test", 10, 10, posted_date(120)) +
        answer("224 ok\\r\\n10\\ts\\tf\\t" + posted_date(120) + "\\t<10@t>\\r\\n.");
    const auto expected = testing::run_survey(misc_test_setup({{"127.0.0.2", plain}}, {}));
    EXPECT_EQ(expected.received[0], "GROUP misc.test\r\nSTAT 10\r\nHEAD\r\n");
    // Without this, two runs that both wrote no report would compare as equal below.
    ASSERT_TRUE(expected.report);
    // Zero articles must turn the reading off in every form of output, and with the value given as
    // its own argument as well as after an equals sign.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--articles", "0"},
          std::vector<std::string>{"--json", "--articles", "0"},
          std::vector<std::string>{"--check", "--articles=0"}}) {
        const auto result = testing::run_survey(misc_test_setup({{"127.0.0.2", plain}}, arguments));
        EXPECT_EQ(result.received[0], expected.received[0]) << arguments[0];
        EXPECT_EQ(result.report, expected.report) << arguments[0];
    }
    const auto read =
        testing::run_survey(misc_test_setup({{"127.0.0.2", with_articles}}, {"--articles", "5"}));
    // Five articles up to number 10 start at 10 - 5 + 1 = 6. DATE is sent only when articles are
    // to be read.
    EXPECT_EQ(read.received[0], "DATE\r\nGROUP misc.test\r\nSTAT 10\r\nHEAD\r\nOVER 6-10\r\n");
    EXPECT_EQ(read.report, expected.report) << "news.txt is the same whatever is read";
    // The added requests appear in the console dialogue like any other, so only the report stays
    // the same.
    EXPECT_TRUE(testing::holds(read.console, "\nOVER 6-10\r\n\n224 ok\r\n"));
}

} // namespace
} // namespace feedwatch
