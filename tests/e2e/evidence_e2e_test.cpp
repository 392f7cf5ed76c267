// The built program judging only on what it could read and ask: overview
// dates that cannot be read, an overview wider than the range asked, asks
// that failed, replies that never end, and a slow server beside a leaf that
// lacks articles.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/article_transcript.h"
#include "support/json_schema.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::mail_date;
using testing::news_server;
using testing::overview_line;
using testing::reader_of;
using testing::replies_of;
using testing::survey_setup;
using testing::usenet_date;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

survey_setup setup_of(std::vector<news_server> servers, std::vector<std::string> arguments) {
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

const json& group_of(const json& document, std::size_t server) {
    return document["servers"][server]["groups"][0];
}

class evidence_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// A hub whose feed is current, with articles 13, 12, 11 hours and 20 minutes
// old.
std::string current_hub() {
    return reader_of({{1, mail_date(13 * HOUR), "<a1@test>"},
                      {2, mail_date(12 * HOUR), "<a2@test>"},
                      {3, mail_date(11 * HOUR), "<a3@test>"},
                      {4, mail_date(1200), "<a4@test>"}},
                     4, mail_date(1200));
}

struct dead_feed_case {
    const char* name;
    std::string overview_date_1; // the overview's Date fields of its two articles
    std::string overview_date_2;
    const char* from; // where its freshness is read
};

TEST_F(evidence_e2e, a_feed_twelve_hours_dead_is_critical_whatever_its_overview_dates) {
    const std::vector<dead_feed_case> cases{
        {"empty overview dates", "", "", "newest_article"},
        {"RFC 850 overview dates", usenet_date(13 * HOUR), usenet_date(12 * HOUR), "overview"},
    };
    for (const auto& given : cases) {
        // Its newest article stands in its overview; its header's Date is in
        // the RFC 850 form.
        const std::string dead = reader_of({{1, given.overview_date_1, "<a1@test>"},
                                            {2, given.overview_date_2, "<a2@test>"}},
                                           2, usenet_date(12 * HOUR)) +
                                 replies_of({"430 no such article", "430 no such article"});
        const std::vector<news_server> servers{{"127.0.0.2", current_hub()}, {"127.0.0.3", dead}};
        const auto checked = testing::run_survey(setup_of(servers, {"--check"}));
        EXPECT_EQ(checked.exit_status, 2) << given.name << "\n" << checked.console;
        EXPECT_TRUE(checked.console.starts_with("FEEDWATCH CRITICAL - 127.0.0.3 misc.test: "))
            << given.name << "\n"
            << checked.console;

        const auto result = testing::run_survey(setup_of(servers, {"--json"}));
        EXPECT_EQ(testing::schema_problems(result.console), "") << given.name;
        const json freshness = group_of(json::parse(result.console), 1)["freshness"];
        EXPECT_EQ(freshness["from"], given.from) << given.name;
        EXPECT_EQ(freshness["utc"], testing::tests_started() - 12 * HOUR) << given.name;
        EXPECT_EQ(freshness["articles_read"], 2) << given.name;
    }
}

TEST_F(evidence_e2e, a_group_whose_dates_cannot_be_read_is_unknown) {
    const std::string unreadable =
        reader_of({{1, "", "<a1@test>"}, {2, "yesterday", "<a2@test>"}}, 2, "soon");
    const std::vector<news_server> servers{
        {"127.0.0.2", unreadable},
        {"127.0.0.3", reader_of({{2, mail_date(1200), "<a2@test>"}}, 2, mail_date(1200))}};
    const auto checked = testing::run_survey(setup_of(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 3) << checked.console;
    EXPECT_TRUE(
        testing::holds(checked.console, "\nUNKNOWN: 127.0.0.2 misc.test: dates unreadable"));
}

TEST_F(evidence_e2e, an_overview_of_the_whole_group_is_read_as_the_range_asked) {
    // Asked OVER 81-100, the first server answers with all its 100 articles
    // (the oldest ten days old) and shows 90 twice; the second keeps only the
    // last 20. Neither lacks anything.
    std::vector<overview_line> whole;
    std::vector<overview_line> newest;
    for (int number = 1; number <= 100; ++number) {
        const std::string id = "<n" + std::to_string(number) + "@test>";
        const std::int64_t age = number <= 80 ? 10 * DAY : 3000 - 10 * number;
        whole.push_back({number, mail_date(age), id});
        if (number > 80) {
            newest.push_back(whole.back());
        }
    }
    whole.push_back(whole[89]);
    const std::vector<news_server> servers{{"127.0.0.2", reader_of(whole, 100, mail_date(2000))},
                                           {"127.0.0.3", reader_of(newest, 100, mail_date(2000))}};
    const auto checked = testing::run_survey(setup_of(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 0) << checked.console;
    EXPECT_TRUE(checked.console.starts_with("FEEDWATCH OK - ")) << checked.console;
    for (std::size_t server = 0; server < 2; ++server) {
        EXPECT_TRUE(testing::holds(checked.received[server], "OVER 81-100\r\n"));
        EXPECT_EQ(checked.received[server].find("STAT <"), std::string::npos)
            << checked.received[server];
    }
    const auto result = testing::run_survey(setup_of(servers, {"--json"}));
    EXPECT_EQ(group_of(json::parse(result.console), 0)["freshness"]["articles_read"], 20);
}

} // namespace
} // namespace feedwatch
