// The built program with an expectations file, against three scripted
// servers: a fresh one, a leaf that lags by design and does not carry a
// group, and one down for maintenance. What the rules make of them shows
// alike in the check, the JSON document and the metrics.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/json_schema.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::holds;
using testing::lines_of;
using testing::mail_date;
using testing::send_line;
using testing::survey_setup;

// Runs the built program against three scripted peers and checks that one set of rules gives one
// judgement in the check output, the JSON document, the metrics and the HTML page. three_peers
// builds a whole setup from a rules text and extra options; the tests adjust it where needed, hand
// it to run_survey and read the exit status, console, errors and files read back. The later tests
// cover faulty rule lines, a rules file that is not there and an output path equal to it. Line
// numbers in the expected messages depend on the layout of RULES.
constexpr std::int64_t HOUR = 3600;

const std::string RULES = "# the peers of this test\n"
                          "not-carried 127.0.0.3 alt.test\n"
                          "lag 127.0.0.3 3h 6h   # a slow leaf\n"
                          "skip 127.0.0.4\n"
                          "\n"
                          "skip news.gone.example\n";

// 127.0.0.4 refuses every connection: no server listens there.
survey_setup three_peers(std::string rules, std::vector<std::string> options) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4\n[Groups]\nmisc.test\nalt.test\n";
    setup.servers = {{"127.0.0.2", send_line("200 ready") +
                                       carried_group("misc.test", 9, 9, mail_date(60)) +
                                       carried_group("alt.test", 4, 4, mail_date(60))},
                     {"127.0.0.3", send_line("200 ready") +
                                       carried_group("misc.test", 9, 9, mail_date(2 * HOUR + 60)) +
                                       answer("411 no such group")}};
    setup.files = {{"work/peers.rules", std::move(rules)}};
    // --expect and its value must stay in front: a test below removes the first two arguments to
    // run without rules. With --articles 0 the program keeps to the commands these scripts answer.
    setup.arguments = {"--expect", "peers.rules", "--articles", "0"};
    setup.arguments.insert(setup.arguments.end(), options.begin(), options.end());
    return setup;
}

class expect_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

TEST_F(expect_e2e, the_rules_leave_a_slow_leaf_and_a_skipped_peer_ok) {
    auto setup = three_peers(RULES, {"--check", "--nagios-results", "results.cmd"});
    setup.read_back = {"results.cmd"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.console << result.errors;
    const auto lines = lines_of(result.console);
    ASSERT_EQ(lines.size(), 2u) << result.console;
    // The skipped peer still counts among the 3 servers, but being unreached does not spoil the
    // OK.
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH OK - 2 of 3 servers reached, 2 groups, "
                                     "largest lag 2h | "))
        << lines[0];
    // The leaf's own limits in its performance data; the skipped peer named nowhere.
    EXPECT_TRUE(holds(lines[0], "'127.0.0.3 misc.test lag'=7"));
    EXPECT_TRUE(holds(lines[0], "s;10800;21600;0 "));
    // Lag is measured against the freshest server, not the clock: an article 60s old gives 0s
    // here. This peer has no lag rule, so the default limits of 1h and 6h stand.
    EXPECT_TRUE(holds(lines[0], "'127.0.0.2 misc.test lag'=0s;3600;21600;0 "));
    EXPECT_EQ(result.console.find("127.0.0.4"), std::string::npos) << result.console;
    EXPECT_EQ(lines[1], "NOTICE: peers.rules:6: no [Hosts] entry of news.gone.example");
    EXPECT_EQ(result.errors, "");
    // Each peer's own passive result: the skipped one says so, with no data.
    ASSERT_TRUE(result.read_back[0]);
    const auto results = lines_of(*result.read_back[0]);
    // One result for each [Hosts] entry, in that order: index 1 is the leaf, index 2 the skipped
    // peer.
    ASSERT_EQ(results.size(), 3u) << *result.read_back[0];
    EXPECT_TRUE(holds(results[1], "] PROCESS_SERVICE_CHECK_RESULT;127.0.0.3;news feed;0;"
                                  "FEEDWATCH OK - reached, 2 groups|'127.0.0.3 misc.test lag'="));
    EXPECT_TRUE(results[2].ends_with(
        "] PROCESS_SERVICE_CHECK_RESULT;127.0.0.4;news feed;0;FEEDWATCH OK - skipped"))
        << results[2];

    // Without the rules the same peers are CRITICAL.
    auto plain = three_peers(RULES, {"--check"});
    // Drops --expect and its value; peers.rules is still written, but no argument names it.
    plain.arguments.erase(plain.arguments.begin(), plain.arguments.begin() + 2);
    const auto unexpected = testing::run_survey(plain);
    // The worst finding decides: the refused connection is CRITICAL and outweighs the WARNING for
    // the absent group.
    EXPECT_EQ(unexpected.exit_status, 2) << unexpected.console;
    EXPECT_TRUE(holds(unexpected.console, "\nCRITICAL: 127.0.0.4: connection refused\n"));
    EXPECT_TRUE(holds(unexpected.console, "\nWARNING: 127.0.0.3 alt.test: absent\n"));
}

TEST_F(expect_e2e, json_and_metrics_show_the_same_judgement) {
    const testing::metrics_directory directory;
    auto setup =
        three_peers(RULES, {"--json", "--prometheus", directory.file(), "--html", "page.html"});
    setup.read_back = {"page.html"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(testing::schema_problems(result.console), "");
    // With exceptions off, malformed JSON gives a discarded value, so the next assertion fails and
    // prints the console instead of the parse throwing.
    const auto document = nlohmann::json::parse(result.console, nullptr, false);
    ASSERT_TRUE(document.is_object()) << result.console;
    const auto& judgement = document["judgement"];
    EXPECT_EQ(judgement["state"], "ok");
    EXPECT_EQ(judgement["problems"], nlohmann::json::array());
    ASSERT_EQ(judgement["notices"].size(), 1u);
    EXPECT_EQ(judgement["notices"][0]["kind"], "no_such_host");
    EXPECT_EQ(judgement["notices"][0]["state"], "ok");
    const std::vector<bool> skipped{false, false, true};
    // A skipped server has the state ok too, so the flag is what tells it from one judged ok.
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        EXPECT_EQ(judgement["servers"][i]["state"], "ok") << i;
        EXPECT_EQ(judgement["servers"][i]["skipped"], skipped[i]) << i;
    }
    // The skipped peer is shown as surveyed.
    EXPECT_EQ(document["servers"][2]["status"], "no_response");

    const auto metrics = testing::read_whole_file(directory.file()).value_or("");
    // The two metrics read in opposite senses: up 0 says the peer was not reached, state 0 that it
    // is judged ok. The leading line break ties each match to the start of a line.
    EXPECT_TRUE(holds(metrics, "\nfeedwatch_server_up{server=\"127.0.0.4\"} 0\n"));
    EXPECT_TRUE(holds(metrics, "\nfeedwatch_server_state{server=\"127.0.0.4\"} 0\n"));
    EXPECT_TRUE(
        holds(metrics, "\nfeedwatch_group_state{server=\"127.0.0.3\",group=\"alt.test\"} 0\n"));
    EXPECT_TRUE(
        holds(metrics, "\nfeedwatch_group_up{server=\"127.0.0.3\",group=\"alt.test\"} 0\n"));
    EXPECT_TRUE(holds(metrics, "\nfeedwatch_run_state 0\n"));

    ASSERT_TRUE(result.read_back[0]);
    const std::string& page = *result.read_back[0];
    EXPECT_TRUE(holds(page, "<span class=\"entry\">127.0.0.4</span><span class=\"detail "
                            "skipped\">skipped, not judged</span>"));
    EXPECT_TRUE(holds(page, "<td class=\"state-ok\" data-server=\"127.0.0.4\" "
                            "data-group=\"misc.test\">"));
    EXPECT_EQ(page.find("class=\"state-warning\""), std::string::npos);
}

// A line that is no rule is a fault of the configuration, with its file and
// line: UNKNOWN under --check, told on the console of a plain run.
TEST_F(expect_e2e, a_line_that_is_no_rule_is_a_configuration_fault) {
    const std::string rules = RULES + "carried 127.0.0.3 misc.test\nlag 127.0.0.3 3h\n";
    const auto checked = testing::run_survey(three_peers(rules, {"--check"}));
    EXPECT_EQ(checked.exit_status, 3) << checked.console;
    const auto lines = lines_of(checked.console);
    ASSERT_EQ(lines.size(), 4u) << checked.console;
    // The summary quotes the first fault and counts the rest: two faults give "and 1 more
    // problem".
    EXPECT_TRUE(lines[0].starts_with(
        "FEEDWATCH UNKNOWN - peers.rules:7: unknown rule 'carried', and 1 more problem | "))
        << lines[0];
    EXPECT_EQ(lines[1], "UNKNOWN: peers.rules:7: unknown rule 'carried'");
    EXPECT_EQ(lines[2], "UNKNOWN: peers.rules:8: malformed rule: lag takes a host, a warning "
                        "time and a critical time");
    EXPECT_EQ(lines[3], "NOTICE: peers.rules:6: no [Hosts] entry of news.gone.example");

    const auto plain = testing::run_survey(three_peers(rules, {"-q"}));
    EXPECT_EQ(plain.exit_status, 0) << plain.errors;
    // The skipped peer's own lines are told as any server's, after.
    EXPECT_TRUE(plain.errors.starts_with(
        "feedwatch: peers.rules:7: rule ignored, unknown rule: carried\n"
        "feedwatch: peers.rules:8: rule ignored, malformed: lag takes a host, a warning time and "
        "a critical time\n"
        "feedwatch: 127.0.0.4: "))
        << plain.errors;
}

TEST_F(expect_e2e, a_file_that_cannot_be_read_ends_the_run) {
    auto setup = three_peers(RULES, {"--check"});
    // --expect still names peers.rules, but the file is no longer created.
    setup.files.clear();
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3) << result.console;
    EXPECT_TRUE(result.console.starts_with("FEEDWATCH UNKNOWN - ")) << result.console;
    EXPECT_TRUE(holds(result.console, "peers.rules"));
    // No command reached the first server: the run ends before the survey.
    EXPECT_TRUE(result.received[0].empty());
}

// An input of the run: no output may replace it.
TEST_F(expect_e2e, no_output_may_be_the_file) {
    const auto result = testing::run_survey(three_peers(RULES, {"-o", "peers.rules"}));
    // Without --check, 2 is the refusal of the arguments, not CRITICAL.
    EXPECT_EQ(result.exit_status, 2) << result.errors;
    EXPECT_EQ(result.errors,
              "feedwatch: the report peers.rules is the expectations file peers.rules\n");
    EXPECT_TRUE(result.received[0].empty());
}

} // namespace
} // namespace feedwatch
