/*
 * Checks the HTML page that render_status_page makes of a survey outcome and its judgement, and
 * the escaping of text that servers and the configuration supply. hostile_outcome and
 * probed_outcome provide the common surveys; a test changes a copy, has it judged and then looks
 * for exact pieces of markup. A lag history and a probe history can be passed along, and their
 * entries are matched to the servers by position, so they must have the outcome's order. The
 * drawings are checked down to the coordinates, which follow from the number of runs and the
 * largest value.
 */
#include "report/status_page.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/json.h"
#include "support/survey_outcome_builder.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::carried;
using testing::down_server;
using testing::holds;
using testing::outcome_of;
using testing::server_with;
using testing::SURVEY_STARTED;

TEST(status_page, escapes_the_five_characters) {
    // Each character is replaced once: the ampersand of an entity just written must not be escaped
    // again, or "&lt;" would become "&amp;lt;".
    EXPECT_EQ(escaped_html("<b>alt.x</b> & \"it's\""),
              "&lt;b&gt;alt.x&lt;/b&gt; &amp; &quot;it&#39;s&quot;");
    EXPECT_EQ(escaped_html("misc.test"), "misc.test");
}

// A NUL and bytes that are not UTF-8 (a stray byte, a sequence cut short, an
// overlong form, a surrogate) read on the page as they read in the JSON
// document: U+FFFD, a NUL too.
TEST(status_page, writes_what_is_not_utf8_as_the_json_document_does) {
    using namespace std::string_literals;
    const std::string replacement = "\xEF\xBF\xBD";
    // The literals carry the s suffix so that the NUL in the first one is kept and does not end
    // the string. The last text is valid UTF-8 and has to come through unchanged.
    for (const std::string& text :
         {"200 a\0b"s, "200 \xff ready"s, "200 caf\xc3"s, "200 \xe0\x80 x"s, "200 \xed\xa0\x80"s,
          "200 \xf0\x9f\x98 x"s, "200 \xc3\xa9t\xc3\xa9"s}) {
        SCOPED_TRACE(text);
        auto outcome = outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)})});
        outcome.servers[0].greeting_text = text;
        // The expected text is not written out but taken from the real JSON document, parsed back,
        // so page and document cannot drift apart unnoticed.
        std::string expected = nlohmann::json::parse(
            render_json(outcome, judge_survey(outcome, {})))["servers"][0]["greeting"]["text"];
        // JSON can carry a NUL and gives it back, but the page shows U+FFFD for it. Each round
        // removes one NUL, so the loop ends when none is left.
        for (std::size_t at; (at = expected.find('\0')) != std::string::npos;) {
            expected.replace(at, 1, replacement);
        }
        EXPECT_EQ(escaped_html(text), expected);
    }
    // All the rules in one string: the NUL and the FF byte are replaced, and the bracket is still
    // escaped after them.
    EXPECT_EQ(escaped_html("a\0b\xff<"s), "a" + replacement + "b" + replacement + "&lt;");
}

// Three servers by two groups, with markup characters in the group name, the entries and the
// greeting, so that an unescaped place on the page shows up. Later tests reach into it by
// position: servers[0].groups[0] is misc.test on a.test.
survey_outcome hostile_outcome() {
    auto outcome = outcome_of({
        server_with("a.test", {carried("misc.test", 10, 60, 0), carried("<b>alt.x</b>", 5, 60, 0)}),
        server_with("b\"'.test",
                    {carried("misc.test", 9, 7260, 7200), testing::absent_group("<b>alt.x</b>")}),
        down_server("c&d.test"),
    });
    outcome.servers[0].greeting_text = "200 ready <img src=x onerror=alert(1)>";
    outcome.servers[0].address = "127.0.0.2:119";
    outcome.servers[0].tls_protocol = "TLSv1.3";
    outcome.servers[0].tls_cipher = "TLS_AES_256_GCM_SHA384";
    outcome.finished = SURVEY_STARTED + 5;
    return outcome;
}

TEST(status_page, a_cell_per_server_and_group_named_by_its_state) {
    const auto outcome = hostile_outcome();
    // The three problems behind the summary are c&d.test without a response, the lag of two hours
    // on the second server and the group absent there.
    const auto page = render_status_page(outcome, judge_survey(outcome, {}));
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n"));
    EXPECT_TRUE(holds(page, "<title>feedwatch CRITICAL</title>"));
    // The check's summary: the worst problem, its entry escaped too.
    EXPECT_TRUE(
        holds(page, "<p id=\"summary\">c&amp;d.test: no response, and 2 more problems</p>"));
    EXPECT_TRUE(holds(
        page, "<p id=\"run\">Run of 2026-12-24 10:00:00 UTC, 5s, by feedwatch " FEEDWATCH_VERSION
              "</p>"));
    EXPECT_TRUE(holds(page, "<th scope=\"col\">&lt;b&gt;alt.x&lt;/b&gt;</th>"));
    // The age of 60 seconds is shown as 1m. No other server's articles were asked about in this
    // cell, so "missing" has a dash, which is not the same as 0.
    EXPECT_TRUE(holds(page,
                      "<td class=\"state-ok\" data-server=\"a.test\" data-group=\"misc.test\">"
                      "<span class=\"word\">ok</span><span class=\"value\">count 10</span>"
                      "<span class=\"value\">age 1m</span><span class=\"value\">lag 0s</span>"
                      "<span class=\"value\">missing &#8212;</span></td>"));
    EXPECT_TRUE(holds(page, "<td class=\"state-warning\" data-server=\"b&quot;&#39;.test\" "
                            "data-group=\"misc.test\"><span class=\"word\">warning</span>"));
    EXPECT_TRUE(holds(page, "<td class=\"state-warning\" data-server=\"b&quot;&#39;.test\" "
                            "data-group=\"&lt;b&gt;alt.x&lt;/b&gt;\"><span class=\"word\">warning"
                            "</span><span class=\"value\">group absent</span>"));
    // A server that is down still has a cell for each group, showing the server's own status in
    // place of values.
    EXPECT_TRUE(holds(page, "<td class=\"state-critical\" data-server=\"c&amp;d.test\" "
                            "data-group=\"misc.test\"><span class=\"word\">critical</span>"
                            "<span class=\"value\">server no_response</span></td>"));
    EXPECT_TRUE(holds(page, "<span class=\"detail\">greeting 200 ready &lt;img src=x "
                            "onerror=alert(1)&gt;</span>"));
    EXPECT_TRUE(holds(page, "<span class=\"detail\">TLS TLSv1.3 TLS_AES_256_GCM_SHA384</span>"));
    // Three servers by two groups make six cells, so no cell is dropped or doubled for the server
    // that is down.
    EXPECT_EQ(testing::count_of(page, "<td "), 6U);
    // Nothing from elsewhere and nothing run.
    EXPECT_FALSE(holds(page, "<script"));
    // Stands for any link to another host. It can be searched for this simply because no entry in
    // this outcome is written with a scheme.
    EXPECT_FALSE(holds(page, "//"));
    EXPECT_FALSE(holds(page, "url("));
    // Without a history there is nothing to draw, so the page has no drawing at all.
    EXPECT_FALSE(holds(page, "<svg"));
}

TEST(status_page, a_cell_lists_the_first_articles_missing_and_counts_the_pending) {
    auto outcome = hostile_outcome();
    auto& propagation = outcome.servers[0].groups[0].propagation.emplace();
    // Five more than the page lists, so that the limit of 20 shows. The ampersand in each id
    // checks that the list is escaped too.
    for (int i = 0; i < 25; ++i) {
        propagation.missing_ids.push_back("<" + std::to_string(i) + "&x@t>");
    }
    // 25 missing and 2 pending make up the 27 asked about.
    propagation.asked = 27;
    propagation.missing = 25;
    propagation.pending = 2;
    propagation.pending_ids = {"<late@t>", "<later@t>"};
    const auto page = render_status_page(outcome, judge_survey(outcome, {}));
    EXPECT_TRUE(holds(page, "<span class=\"value\">missing 25</span><span class=\"value\">pending "
                            "2</span><ul class=\"ids\"><li>&lt;0&amp;x@t&gt;</li><li>"));
    // The ids are numbered from 0, so number 19 is the twentieth, and the list closes right after
    // it.
    EXPECT_TRUE(holds(page, "<li>&lt;19&amp;x@t&gt;</li></ul></td>"));
    EXPECT_EQ(testing::count_of(page, "<li>"), 20U);
    // Pending articles are counted in the cell, but their ids are not listed.
    EXPECT_FALSE(holds(page, "late@t"));
}

TEST(status_page, a_cell_titles_its_retention_and_gives_each_window_of_completion) {
    auto outcome = hostile_outcome();
    // A reference into the outcome, so the changes below reach each new rendering; the judgement
    // is made afresh each time for the same reason.
    auto& group = outcome.servers[0].groups[0];
    // 2026-11-21 20:40 UTC, 30 days and 12 hours before.
    group.retention = group_retention{1795293600, 30 * 86400 + 12 * 3600};
    // 10 of 11 is 0.90909..., shown as 90.91%. The second window has no value yet and is left out
    // instead of being shown empty. The title's "kept 30d" comes from 30 days and 12 hours, the
    // half day not being shown.
    group.completion = group_completion{10.0 / 11.0, std::nullopt, 72, 80};
    auto page = render_status_page(outcome, judge_survey(outcome, {}));
    EXPECT_TRUE(holds(page, "\" title=\"oldest article 2026-11-21 20:40 UTC, kept 30d\"><span "
                            "class=\"word\">"));
    EXPECT_TRUE(holds(page, "<span class=\"value\">completion 90.91% (1d)</span>"));
    // Once the week is known it follows the day in the same span. 0.93 is written as 93%, without
    // decimals that are zero.
    group.completion->week = 0.93;
    page = render_status_page(outcome, judge_survey(outcome, {}));
    EXPECT_TRUE(holds(page, "<span class=\"value\">completion 90.91% (1d), 93% (7d)</span>"));
    // A completion without either window gets a dash, whereas a cell with no completion at all, as
    // in hostile_outcome, has no such line.
    group.completion = group_completion{};
    page = render_status_page(outcome, judge_survey(outcome, {}));
    EXPECT_TRUE(holds(page, "<span class=\"value\">completion &#8212;</span>"));
}

TEST(status_page, with_a_history_each_cell_draws_its_lags_and_says_since_when) {
    const auto outcome = hostile_outcome();
    // One row per server and one column per group, three by two, to match hostile_outcome.
    run_history history(3, std::vector<cell_history>(2));
    // The third run has no lag, which must break the line and not count as 0. With four runs over
    // 95 units the points lie at x 0, 32, 63 and 95.
    history[1][0].lags = {0, 3600, std::nullopt, 7200};
    history[1][0].missing = {0, 2, std::nullopt, std::nullopt};
    // Three hours before 10:00, which gives the 07:00 at the left end of the axis; the time in
    // "warning since" comes from state_since.
    history[1][0].drawn_from = SURVEY_STARTED - 3 * 3600;
    history[1][0].state_since = SURVEY_STARTED - 3 * 3600;
    // A single run, with no start given for the drawing and no counts of missing articles.
    history[0][0].lags = {5};
    history[0][0].state_since = SURVEY_STARTED;
    const auto page = render_status_page(outcome, judge_survey(outcome, {}), &history);
    EXPECT_TRUE(holds(page, "data-group=\"misc.test\"><span class=\"word\">warning</span>"
                            "<span class=\"since\">warning since 2026-12-24 07:00 UTC</span>"));
    // x over 0..95, y from 18 (no lag) to 2 (the largest); the gap lifts the pen.
    // The second run missed articles: a mark at its foot. The axis below.
    EXPECT_TRUE(holds(page, "<svg class=\"history\" width=\"96\" height=\"20\" viewBox=\"0 0 96 "
                            "20\" role=\"img\"><title>lag over the last 4 runs, largest 2h; "
                            "articles missing in 1 of them</title><path d=\"M0 18L32 10M95 "
                            "2h1\"/><rect class=\"missing\" x=\"31\" y=\"16\" width=\"3\" "
                            "height=\"4\"/></svg><span class=\"axis\" style=\"width:96px\">"
                            "<span>12-24 07:00</span><span>now</span></span></td>"));
    // The single lag is also the largest and so lies at the top, at y 2. Without a start time
    // there is no axis, and the cell ends after the drawing.
    EXPECT_TRUE(holds(page, "<title>lag over the last 1 runs, largest 5s; articles missing in 0 "
                            "of them</title><path d=\"M0 2h1\"/></svg></td>"));
    // The four cells whose history holds no lags get no empty drawing.
    EXPECT_EQ(testing::count_of(page, "<svg class=\"history\""), 2U);
}

// Posted to a.test, on b.test after 2.4 s (beyond a warning of 1 s), never
// on c.test; d.test was not reached. b.test also had an earlier run's probe.
survey_outcome probed_outcome() {
    auto outcome = outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}),
                               server_with("b.test", {carried("misc.test", 10, 60, 0)}),
                               server_with("c.test", {carried("misc.test", 10, 60, 0)}),
                               down_server("d.test")});
    probe_result& probe = outcome.probe.emplace();
    // The brackets make sure that the probe's group is escaped as well, in the heading and in each
    // cell.
    probe.group = "<local>.probe";
    probe.message_id = "<feedwatch.1798106400.0123456789abcdef@here.test>";
    probe.via = "a.test";
    probe.posted_utc = SURVEY_STARTED;
    probe.code = NNTP_ARTICLE_POSTED;
    probe.wait = std::chrono::seconds(5);
    // The second value is the server's position in the outcome and the third its delay. An empty
    // delay means that the probe did not arrive, while d.test, which was not reached, has no entry
    // at all.
    probe.arrivals = {{"a.test", 0, 0.0, 0}, {"b.test", 1, 2.4, 2}, {"c.test", 2, {}, 3}};
    // A probe sent an hour before this run and found on b.test since; it gives that cell its line
    // "earlier probe late".
    probe.earlier = {{"b.test", 1, "<earlier@here.test>", SURVEY_STARTED - 3600, true}};
    return outcome;
}

check_thresholds probe_thresholds() {
    check_thresholds thresholds;
    thresholds.delay_warning = std::chrono::seconds(1);
    return thresholds;
}

// The column, cell by cell: its state the judgement's, its delay this run.
TEST(status_page, a_probe_adds_a_column_of_each_servers_delay) {
    const auto outcome = probed_outcome();
    const auto page = render_status_page(outcome, judge_survey(outcome, probe_thresholds()));
    EXPECT_TRUE(holds(page, "<th scope=\"col\">misc.test</th><th scope=\"col\">probe "
                            "&lt;local&gt;.probe</th></tr></thead>"));
    // Starts with the quote that closes the server's name, so it can be put straight after an
    // entry in the searches below.
    const std::string group = "\" data-probe=\"&lt;local&gt;.probe\"><span class=\"word\">";
    EXPECT_TRUE(holds(page, "<td class=\"state-ok\" data-server=\"a.test" + group +
                                "ok</span><span class=\"value\">delay 0s</span></td></tr>"));
    // The delay is shown in whole seconds, 2.4 as 2s, but 2.4 is what counts against the warning
    // of one second.
    EXPECT_TRUE(holds(page, "<td class=\"state-warning\" data-server=\"b.test" + group +
                                "warning</span><span class=\"value\">delay 2s</span><span "
                                "class=\"value\">earlier probe late</span></td></tr>"));
    EXPECT_TRUE(holds(page, "<td class=\"state-critical\" data-server=\"c.test" + group +
                                "critical</span><span class=\"value\">not arrived</span>"
                                "</td></tr>"));
    EXPECT_TRUE(holds(page, "<td class=\"state-critical\" data-server=\"d.test" + group +
                                "critical</span><span class=\"value\">server no_response"
                                "</span></td></tr>"));
    // One cell per server, d.test included; the column's heading does not carry the attribute.
    EXPECT_EQ(testing::count_of(page, "data-probe="), 4U);
    EXPECT_TRUE(holds(page, ".state-unknown{background:#eaeef2;color:#424a53}\nthead "
                            "th{white-space:normal;overflow-wrap:anywhere}\nsvg.history "
                            "rect.late{fill:#bf8700}\n</style>"));
}

// Not posted: the server that refused says so, and is as the judgement has it.
TEST(status_page, a_probe_not_posted_says_so_where_it_was_refused) {
    auto outcome = probed_outcome();
    outcome.probe->code = 440;
    outcome.probe->reply = "440 posting not allowed";
    // What was not posted cannot arrive. The earlier probe is cleared as well, or b.test's cell
    // would still say that it came late.
    outcome.probe->arrivals.clear();
    outcome.probe->earlier.clear();
    const auto page = render_status_page(outcome, judge_survey(outcome, probe_thresholds()));
    EXPECT_TRUE(holds(page, "<td class=\"state-unknown\" data-server=\"a.test\" data-probe=\""
                            "&lt;local&gt;.probe\"><span class=\"word\">unknown</span><span "
                            "class=\"value\">delay not posted</span></td>"));
    // b.test had no part in the refusal, so it stays ok, with a dash for the delay that nobody
    // could measure.
    EXPECT_TRUE(holds(page, "<td class=\"state-ok\" data-server=\"b.test\" data-probe=\""
                            "&lt;local&gt;.probe\"><span class=\"word\">ok</span><span "
                            "class=\"value\">delay &#8212;</span></td>"));
}

// Each server's delays over the runs drawn, scaled to the largest; a probe
// not arrived within its wait is marked, another way once found late.
TEST(status_page, the_probe_column_draws_each_servers_delays) {
    const auto outcome = probed_outcome();
    // One entry per server in the outcome's order; those of a.test and d.test stay empty and so
    // draw nothing.
    run_probe_history probes(4);
    // A run holds the delay, whether the probe failed to arrive within its wait, and whether it
    // was found late afterwards.
    probes[1].runs = {{std::nullopt, true, true}, {1.2, false, false}, {2.4, false, false}};
    probes[1].drawn_from = SURVEY_STARTED - 2 * 3600;
    // The first run here has neither a delay nor a failure. It counts among the 3 runs but not as
    // "not arrived", and it gets no mark.
    probes[2].runs = {{std::nullopt, false, false}, {0.0, false, false}, {std::nullopt, true}};
    probes[2].drawn_from = SURVEY_STARTED - 2 * 3600;
    const auto page =
        render_status_page(outcome, judge_survey(outcome, probe_thresholds()), nullptr, &probes);
    // Three runs lie at x 0, 48 and 95. The delay of 1.2 is half of the largest, 2.4, and lies at
    // y 10. The mark of the first run starts at 0 instead of -1, so it stays within the drawing. A
    // probe found late is still counted among those not arrived.
    EXPECT_TRUE(holds(page, "<span class=\"value\">earlier probe late</span><svg class=\"history"
                            "\" width=\"96\" height=\"20\" viewBox=\"0 0 96 20\" role=\"img\">"
                            "<title>probe delay over the last 3 runs, largest 2s; not arrived in "
                            "1 of them, late in 1</title><path d=\"M48 10L95 2\"/><rect "
                            "class=\"late\" x=\"0\" y=\"16\" width=\"3\" height=\"4\"/></svg>"
                            "<span class=\"axis\" style=\"width:96px\"><span>12-24 08:00</span>"
                            "<span>now</span></span></td></tr>"));
    // The largest delay is 0 here, so there is nothing to scale by, and the point stays on the
    // base line at 18.
    EXPECT_TRUE(holds(page, "<span class=\"value\">not arrived</span><svg class=\"history\" "
                            "width=\"96\" height=\"20\" viewBox=\"0 0 96 20\" role=\"img\">"
                            "<title>probe delay over the last 3 runs, largest 0s; not arrived in "
                            "1 of them, late in 0</title><path d=\"M48 18h1\"/><rect "
                            "class=\"missing\" x=\"94\" y=\"16\" width=\"3\" height=\"4\"/>"
                            "</svg>"));
    EXPECT_EQ(testing::count_of(page, "<svg class=\"history\""), 2U);
}

// A run without a probe, its history holding some: the column stays, its
// cells without a state, their delays drawn; without either, no column.
TEST(status_page, a_run_without_a_probe_draws_earlier_ones_and_otherwise_none) {
    auto outcome = probed_outcome();
    outcome.probe.reset();
    const auto judgement = judge_survey(outcome, {});
    run_probe_history probes(4);
    // One run with a delay of 0 and one without a probe: enough for the column to appear.
    probes[0].runs = {{0.0, false, false}, {}};
    const auto page = render_status_page(outcome, judgement, nullptr, &probes);
    // With no probe in this run there is no group to name, so the heading is the bare word and
    // data-probe is empty.
    EXPECT_TRUE(holds(page, "<th scope=\"col\">misc.test</th><th scope=\"col\">probe</th>"));
    EXPECT_TRUE(holds(page, "<td data-server=\"a.test\" data-probe=\"\"><span class=\"word\">"
                            "no probe</span><svg class=\"history\""));
    // The column is there for all servers once one of them has something to draw; d.test has a
    // cell without a drawing.
    EXPECT_TRUE(holds(page, "<td data-server=\"d.test\" data-probe=\"\"><span class=\"word\">"
                            "no probe</span></td></tr>"));
    const auto plain = render_status_page(outcome, judgement);
    const run_probe_history none;
    // A history without entries must count as none, or the page would gain a column with nothing
    // in it.
    EXPECT_EQ(render_status_page(outcome, judgement, nullptr, &none), plain);
    // Searches the whole page, style sheet included, so nothing of the column may be left behind.
    EXPECT_FALSE(holds(plain, "probe"));
}

} // namespace
} // namespace feedwatch
