/*
 * Pins the Prometheus text that render_metrics makes of a survey outcome and its judgement. The
 * rendering tests build an outcome with the support helpers, adjust single fields where needed,
 * let judge_survey give the states and then compare the text, in full once and by single lines
 * after that. The order matters: judge_survey has to see the outcome after its last change, or
 * states and values would describe different surveys. The tests further down cover bytes that a
 * label cannot carry as they are: how escaped_label_value writes them, and what collapsed_series
 * tells when two names come out alike.
 */
#include "report/metrics.h"

#include <initializer_list>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "support/survey_outcome_builder.h"
#include "support/transcript.h"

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
    // This group is added to a.test's results after the outcome was built. It gives an article
    // count of 0, a known value that is written, but no up or state series, as the expected text
    // shows.
    outcome.servers[0].groups.push_back(testing::group_of("empty.test", group_outcome::empty, 0));
    // Three seconds after the start, so the last run's timestamp is 1798106403 and the duration 3.
    outcome.finished = SURVEY_STARTED + 3;
    // Its newest article's own lag stands apart: the series is the feed's.
    outcome.servers[1].groups[0].newest->lag_seconds = 3 * 86400;
    // Comes out as 2 in the future-dated family. The other two cells with a known freshness are
    // written as 0, so a zero here means "read and none found".
    outcome.servers[1].groups[0].freshness->future_dated = 2;
    // The one cell for which articles shown by other servers were asked about. It alone has the
    // asked, missing and held-alone series, with 5, 0 and 0; a 0 on the other cells would claim
    // that nothing is missing there.
    outcome.servers[0].groups[0].propagation = testing::asked_of(5, 0);
    // The offset is signed, the server's clock less ours, so a clock two seconds behind gives -2.
    // The other servers have no clock reading and no offset series.
    outcome.servers[1].clock = server_clock{SURVEY_STARTED - 2, -2};
    // The full text is compared, which fixes the order of the families, of the servers and of the
    // groups as well as what is left out. A family without any value loses its HELP and TYPE lines
    // too: neither the certificate expiry nor the greeting time appears here. The run's state is 2
    // because c.test is critical, though the other servers are at 1.
    EXPECT_EQ(render_metrics(outcome, judge_survey(outcome, {})),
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
              "# HELP feedwatch_server_clock_offset_seconds The server's clock less ours, from "
              "its DATE reply.\n"
              "# TYPE feedwatch_server_clock_offset_seconds gauge\n"
              "feedwatch_server_clock_offset_seconds{server=\"nntps://b.test\"} -2\n"
              "# HELP feedwatch_server_state The check's judgement of the server and its "
              "groups: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
              "# TYPE feedwatch_server_state gauge\n"
              "feedwatch_server_state{server=\"a.test\"} 1\n"
              "feedwatch_server_state{server=\"nntps://b.test\"} 1\n"
              "feedwatch_server_state{server=\"c.test\"} 2\n"
              "# HELP feedwatch_group_up 1 when the server answered GROUP for the group with its "
              "articles or as empty, 0 for anything else (absent, refused, not asked).\n"
              "# TYPE feedwatch_group_up gauge\n"
              "feedwatch_group_up{server=\"a.test\",group=\"misc.test\"} 1\n"
              "feedwatch_group_up{server=\"a.test\",group=\"alt.test\"} 0\n"
              "feedwatch_group_up{server=\"nntps://b.test\",group=\"misc.test\"} 1\n"
              "feedwatch_group_up{server=\"nntps://b.test\",group=\"alt.test\"} 1\n"
              "feedwatch_group_up{server=\"c.test\",group=\"misc.test\"} 0\n"
              "feedwatch_group_up{server=\"c.test\",group=\"alt.test\"} 0\n"
              "# HELP feedwatch_group_state The check's judgement of the group on the server: 0 "
              "OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
              "# TYPE feedwatch_group_state gauge\n"
              "feedwatch_group_state{server=\"a.test\",group=\"misc.test\"} 0\n"
              "feedwatch_group_state{server=\"a.test\",group=\"alt.test\"} 1\n"
              "feedwatch_group_state{server=\"nntps://b.test\",group=\"misc.test\"} 1\n"
              "feedwatch_group_state{server=\"nntps://b.test\",group=\"alt.test\"} 0\n"
              "feedwatch_group_state{server=\"c.test\",group=\"misc.test\"} 2\n"
              "feedwatch_group_state{server=\"c.test\",group=\"alt.test\"} 2\n"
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
              "# HELP feedwatch_group_freshest_article_timestamp_seconds The latest Date among "
              "the group's articles read on the server, dates ahead left out, in Unix seconds.\n"
              "# TYPE feedwatch_group_freshest_article_timestamp_seconds gauge\n"
              "feedwatch_group_freshest_article_timestamp_seconds{server=\"a.test\",group="
              "\"misc.test\"} 1798106340\n"
              "feedwatch_group_freshest_article_timestamp_seconds{server=\"nntps://b.test\","
              "group=\"misc.test\"} 1798099140\n"
              "feedwatch_group_freshest_article_timestamp_seconds{server=\"nntps://b.test\","
              "group=\"alt.test\"} 1798106370\n"
              "# HELP feedwatch_group_lag_seconds How far the server is behind the others in "
              "the group: the age of the oldest article they carry and it lacks, past the "
              "grace; without their overviews, how far its freshest article lies behind the "
              "freshest of all servers.\n"
              "# TYPE feedwatch_group_lag_seconds gauge\n"
              "feedwatch_group_lag_seconds{server=\"a.test\",group=\"misc.test\"} 0\n"
              "feedwatch_group_lag_seconds{server=\"nntps://b.test\",group=\"misc.test\"} 7200\n"
              "feedwatch_group_lag_seconds{server=\"nntps://b.test\",group=\"alt.test\"} 0\n"
              "# HELP feedwatch_group_future_dated_articles The group's articles read on the "
              "server dated more than 15 minutes ahead.\n"
              "# TYPE feedwatch_group_future_dated_articles gauge\n"
              "feedwatch_group_future_dated_articles{server=\"a.test\",group=\"misc.test\"} 0\n"
              "feedwatch_group_future_dated_articles{server=\"nntps://b.test\",group="
              "\"misc.test\"} 2\n"
              "feedwatch_group_future_dated_articles{server=\"nntps://b.test\",group="
              "\"alt.test\"} 0\n"
              "# HELP feedwatch_group_asked_articles Articles other servers showed for the "
              "group that the server was asked about.\n"
              "# TYPE feedwatch_group_asked_articles gauge\n"
              "feedwatch_group_asked_articles{server=\"a.test\",group=\"misc.test\"} 5\n"
              "# HELP feedwatch_group_missing_articles Articles other servers showed for the "
              "group that the server lacks.\n"
              "# TYPE feedwatch_group_missing_articles gauge\n"
              "feedwatch_group_missing_articles{server=\"a.test\",group=\"misc.test\"} 0\n"
              "# HELP feedwatch_group_held_alone_articles Articles of the group the server holds "
              "with fewer than half of the servers that carry it, three or more: not missing on "
              "the others.\n"
              "# TYPE feedwatch_group_held_alone_articles gauge\n"
              "feedwatch_group_held_alone_articles{server=\"a.test\",group=\"misc.test\"} 0\n"
              "# HELP feedwatch_run_state The check's judgement of the whole run, every server "
              "and group and the run's own problems: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
              "# TYPE feedwatch_run_state gauge\n"
              "feedwatch_run_state 2\n"
              "# HELP feedwatch_last_run_timestamp_seconds When the last survey ended, in Unix "
              "seconds.\n"
              "# TYPE feedwatch_last_run_timestamp_seconds gauge\n"
              "feedwatch_last_run_timestamp_seconds 1798106403\n"
              "# HELP feedwatch_run_duration_seconds How long the last survey took.\n"
              "# TYPE feedwatch_run_duration_seconds gauge\n"
              "feedwatch_run_duration_seconds 3\n");
}

// Every server and group of the configuration has its up and state series,
// whatever became of it; the other group series only where values are known.
TEST(metrics, every_server_and_group_has_its_state) {
    // The four servers fail in four ways, and the states tell them apart: absent groups are a
    // warning (1), a login demanded and a timeout are critical (2), and an entry that cannot be
    // read is unknown (3).
    auto login_required = server_with(
        "nntp://login.test", {testing::group_of("misc.test", group_outcome::login_required, 0),
                              testing::group_of("alt.test", group_outcome::login_required, 0)});
    auto timed_out = down_server("slow.test");
    timed_out.timed_out = true;
    auto cut = down_server("nntp://");
    cut.scheme.clear(); // an entry that cannot be read
    auto outcome = outcome_of(
        {server_with("absent.test", {absent_group("misc.test"), absent_group("alt.test")}),
         login_required, timed_out, cut});
    // The up and state series go by this list and not by what a server returned, so slow.test and
    // the unreadable entry have theirs for both groups.
    outcome.group_list = {"misc.test", "alt.test"};
    const auto text = render_metrics(outcome, judge_survey(outcome, {}));
    // Each row holds the entry, the state expected of the server and the one state expected of
    // both its groups.
    for (const auto& [server, state, group_state] :
         std::initializer_list<std::tuple<const char*, int, int>>{{"absent.test", 1, 1},
                                                                  {"nntp://login.test", 2, 2},
                                                                  {"slow.test", 2, 2},
                                                                  {"nntp://", 3, 3}}) {
        SCOPED_TRACE(server);
        // Stops short of the closing brace because both kinds of series share this start: the
        // server series closes it at once, the group series first adds its second label.
        const std::string labels = std::string("{server=\"") + server + "\"";
        // The newlines at both ends tie the match to a whole line, so neither a HELP line nor a
        // longer number that starts with the same digit can pass.
        EXPECT_TRUE(testing::holds(text, "\nfeedwatch_server_state" + labels + "} " +
                                             std::to_string(state) + "\n"));
        for (const char* group : {"misc.test", "alt.test"}) {
            const std::string group_labels = labels + ",group=\"" + group + "\"} ";
            // The up value is 0 for all eight cells, whatever the cause; the cause shows in the
            // state checked next.
            EXPECT_TRUE(testing::holds(text, "\nfeedwatch_group_up" + group_labels + "0\n"));
            EXPECT_TRUE(testing::holds(text, "\nfeedwatch_group_state" + group_labels +
                                                 std::to_string(group_state) + "\n"));
        }
    }
}

TEST(metrics, the_certificate_and_the_greeting_time) {
    auto outcome = outcome_of({server_with("nntps://a.test", {carried("misc.test", 10, 60, 0)})});
    // The expiry is a Unix time that must keep all its digits. Formatting it like a double with
    // six significant digits would give 1.8e+09 and blur nearby dates.
    outcome.servers[0].certificate = tls_certificate{"CN=a.test", 1800000000};
    // 12.5 milliseconds: the fraction has to survive, neither rounded to whole seconds nor padded
    // with zeros.
    outcome.servers[0].greeting_seconds = 0.0125;
    const auto text = render_metrics(outcome, judge_survey(outcome, {}));
    EXPECT_TRUE(testing::holds(text, "\nfeedwatch_server_tls_certificate_expiry_timestamp_seconds{"
                                     "server=\"nntps://a.test\"} 1800000000\n"));
    EXPECT_TRUE(testing::holds(text,
                               "\nfeedwatch_server_greeting_seconds{server=\"nntps://a.test\"} "
                               "0.0125\n"));
}

// Distinct bytes that are written as the same label value give one series,
// the first; each entry left out is told once.
TEST(metrics, series_are_told_apart_by_their_labels_as_written) {
    // Called once per server, so each gets its own copy of the same two groups. The names differ
    // in one Latin-1 byte, FC against F6. The literals are split after that byte because the "c"
    // that follows is a hex digit and would be read as part of the escape. The counts 5 and 7 show
    // later which group was kept.
    const auto groups = [] {
        return std::vector<group_result>{carried("de.alt.b\xFC"
                                                 "cher",
                                                 5, 60, 0),
                                         carried("de.alt.b\xF6"
                                                 "cher",
                                                 7, 60, 0)};
    };
    // The first two servers differ only in a byte that cannot be written, so their labels clash
    // although the entries are distinct. The last two are equal byte for byte, and leaving one out
    // hides no other name.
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
    const auto text = render_metrics(outcome, judge_survey(outcome, {}));
    // FC and F6 are both replaced by U+FFFD, the bytes EF BF BD, so this one label could stand for
    // either server.
    const std::string label = "server=\"b\xEF\xBF\xBD"
                              "cher.test\"";
    EXPECT_NE(text.find("feedwatch_server_up{" + label + "} 1\n"), std::string::npos) << text;
    // The count 5 belongs to the FC group, which comes first and so keeps the series.
    EXPECT_NE(text.find("feedwatch_group_articles{server=\"other.test\",group=\"de.alt.b\xEF\xBF"
                        "\xBD"
                        "cher\"} 5\n"),
              std::string::npos)
        << text;
    // 7 is the count of the second group, so this finds it under any server's label, should it
    // slip through.
    EXPECT_EQ(text.find("} 7\n"), std::string::npos) << text;
    std::size_t up_series = 0;
    // The brace in the search keeps the HELP and TYPE lines, which hold the bare name, out of the
    // count. Four servers leave two series: one for the replaced name and one for other.test.
    for (auto at = text.find("feedwatch_server_up{"); at != std::string::npos;
         at = text.find("feedwatch_server_up{", at + 1)) {
        ++up_series;
    }
    EXPECT_EQ(up_series, 2U) << text;
    // Each pair names the entry left out and then the one that kept the series, F6 before FC. The
    // two groups clash on each of the servers and are still listed once.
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
    // Backslash, double quote and newline are what the text format escapes in a label value; a raw
    // newline would end the line in the middle of the label. The seven characters here become ten.
    EXPECT_EQ(escaped_label_value("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    // Valid UTF-8 passes unchanged, so names with umlauts stay legible.
    EXPECT_EQ(escaped_label_value("gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F");
    // Latin-1, a stray continuation byte, an overlong slash, a surrogate, a cut sequence.
    EXPECT_EQ(escaped_label_value("gr\xFC\xDF"), "gr\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("\x80"), "\xEF\xBF\xBD");
    // The replacement goes byte by byte: C0 AF gives two marks, and the three bytes of the
    // surrogate below give three.
    EXPECT_EQ(escaped_label_value("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(escaped_label_value("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // E2 82 lacks its third byte and gives one mark for each byte that is there; the x before it
    // is untouched.
    EXPECT_EQ(escaped_label_value("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
    // A four-byte sequence is valid too and must not be taken for stray bytes.
    EXPECT_EQ(escaped_label_value("\xF0\x9F\x93\xB0"), "\xF0\x9F\x93\xB0");
}

} // namespace
} // namespace feedwatch
