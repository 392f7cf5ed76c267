#include "report/metrics.h"

#include <string>

#include <gtest/gtest.h>

#include "support/survey_outcome_builder.h"

namespace feedwatch {
namespace {

using testing::absent_group;
using testing::carried;
using testing::down_server;
using testing::outcome_of;
using testing::server_with;
using testing::SURVEY_STARTED;

TEST(metrics, a_series_only_where_its_value_is_known) {
    auto hidden = carried("alt.test", 424242, 30, 0);
    hidden.count = withheld_number::withheld(6);
    auto outcome = outcome_of({
        server_with("a.test", {carried("misc.test", 10, 60, 0), absent_group("alt.test")}),
        server_with("nntps://b.test", {carried("misc.test", 9, 7260, 7200), hidden},
                    server_status::no_posting),
        down_server("c.test"),
        // The same entry twice: its series would clash.
        server_with("a.test", {carried("misc.test", 1, 99, 0)}),
    });
    outcome.servers[0].groups.push_back(testing::group_of("empty.test", group_outcome::empty, 0));
    outcome.finished = SURVEY_STARTED + 3;
    EXPECT_EQ(render_metrics(outcome),
              "# HELP feedwatch_server_up 1 when the news server greeted ready for readers, 0 "
              "when it did not answer, refused or sent no greeting.\n"
              "# TYPE feedwatch_server_up gauge\n"
              "feedwatch_server_up{server=\"a.test\"} 1\n"
              "feedwatch_server_up{server=\"nntps://b.test\"} 1\n"
              "feedwatch_server_up{server=\"c.test\"} 0\n"
              "# HELP feedwatch_server_posting_allowed 1 when the server's greeting allows "
              "posting, 0 when it does not.\n"
              "# TYPE feedwatch_server_posting_allowed gauge\n"
              "feedwatch_server_posting_allowed{server=\"a.test\"} 1\n"
              "feedwatch_server_posting_allowed{server=\"nntps://b.test\"} 0\n"
              "# HELP feedwatch_group_articles The article count of the server's GROUP reply.\n"
              "# TYPE feedwatch_group_articles gauge\n"
              "feedwatch_group_articles{server=\"a.test\",group=\"misc.test\"} 10\n"
              "feedwatch_group_articles{server=\"a.test\",group=\"empty.test\"} 0\n"
              "feedwatch_group_articles{server=\"nntps://b.test\",group=\"misc.test\"} 9\n"
              "# HELP feedwatch_group_newest_article_timestamp_seconds The Date of the group's "
              "newest article on the server, in Unix seconds.\n"
              "# TYPE feedwatch_group_newest_article_timestamp_seconds gauge\n"
              "feedwatch_group_newest_article_timestamp_seconds{server=\"a.test\",group=\"misc."
              "test\"} 1798106340\n"
              "feedwatch_group_newest_article_timestamp_seconds{server=\"nntps://b.test\",group="
              "\"misc.test\"} 1798099140\n"
              "feedwatch_group_newest_article_timestamp_seconds{server=\"nntps://b.test\",group="
              "\"alt.test\"} 1798106370\n"
              "# HELP feedwatch_group_lag_seconds How far the server's newest article of the "
              "group lies behind the freshest of all servers.\n"
              "# TYPE feedwatch_group_lag_seconds gauge\n"
              "feedwatch_group_lag_seconds{server=\"a.test\",group=\"misc.test\"} 0\n"
              "feedwatch_group_lag_seconds{server=\"nntps://b.test\",group=\"misc.test\"} 7200\n"
              "feedwatch_group_lag_seconds{server=\"nntps://b.test\",group=\"alt.test\"} 0\n"
              "# HELP feedwatch_last_run_timestamp_seconds When the last survey ended, in Unix "
              "seconds.\n"
              "# TYPE feedwatch_last_run_timestamp_seconds gauge\n"
              "feedwatch_last_run_timestamp_seconds 1798106403\n"
              "# HELP feedwatch_run_duration_seconds How long the last survey took.\n"
              "# TYPE feedwatch_run_duration_seconds gauge\n"
              "feedwatch_run_duration_seconds 3\n");
}

TEST(metrics, no_server_answered) {
    auto outcome = outcome_of({down_server("a.test")});
    outcome.group_list = {"misc.test"};
    const auto text = render_metrics(outcome);
    EXPECT_NE(text.find("feedwatch_server_up{server=\"a.test\"} 0\n"), std::string::npos);
    EXPECT_EQ(text.find("feedwatch_group"), std::string::npos) << text;
    EXPECT_EQ(text.find("posting_allowed"), std::string::npos) << text;
}

// Distinct bytes that are written as the same label value give one series,
// the first; each entry left out is told once.
TEST(metrics, series_are_told_apart_by_their_labels_as_written) {
    const auto groups = [] {
        return std::vector<group_result>{carried("de.alt.b\xFC"
                                                 "cher",
                                                 5, 60, 0),
                                         carried("de.alt.b\xF6"
                                                 "cher",
                                                 7, 60, 0)};
    };
    auto outcome = outcome_of({
        server_with("b\xFC"
                    "cher.test",
                    groups()),
        server_with("b\xF6"
                    "cher.test",
                    groups()),
        server_with("other.test", groups()),
        server_with("other.test", groups()), // the same entry twice: not told
    });
    const auto text = render_metrics(outcome);
    const std::string label = "server=\"b\xEF\xBF\xBD"
                              "cher.test\"";
    EXPECT_NE(text.find("feedwatch_server_up{" + label + "} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("feedwatch_group_articles{server=\"other.test\",group=\"de.alt.b\xEF\xBF"
                        "\xBD"
                        "cher\"} 5\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("} 7\n"), std::string::npos) << text;
    std::size_t up_series = 0;
    for (auto at = text.find("feedwatch_server_up{"); at != std::string::npos;
         at = text.find("feedwatch_server_up{", at + 1)) {
        ++up_series;
    }
    EXPECT_EQ(up_series, 2U) << text;
    EXPECT_EQ(collapsed_series(outcome), (std::vector<collapsed_entry>{{"group de.alt.b\xF6"
                                                                        "cher",
                                                                        "group de.alt.b\xFC"
                                                                        "cher"},
                                                                       {"server b\xF6"
                                                                        "cher.test",
                                                                        "server b\xFC"
                                                                        "cher.test"}}));
}

TEST(metrics, label_values_are_escaped) {
    EXPECT_EQ(escaped_label_value("plain.name"), "plain.name");
    EXPECT_EQ(escaped_label_value("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    EXPECT_EQ(escaped_label_value("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    // Latin-1, a stray continuation byte, an overlong slash, a surrogate, a cut sequence.
    EXPECT_EQ(escaped_label_value("gr\xFC\xDF"), "gr\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("\x80"), "\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("\xF0\x9F\x93\xB0"), "\xF0\x9F\x93\xB0");
}

} // namespace
} // namespace feedwatch
