// The built program as a monitoring check and a metrics writer, against
// scripted servers whose newest articles are dated relative to now: states,
// lines and series by how fresh each server is.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::carrying;
using testing::lines_of;
using testing::mail_date;
using testing::metrics_directory;
using testing::news_server;
using testing::send_line;
using testing::survey_setup;

// Runs the program through run_survey against scripted local servers and compares what comes out:
// exit status, console text, metrics file, HTML page and passive result file. A table from
// check_cases() feeds one parameterized body, which turns each entry into a configuration, servers
// and arguments and expects a summary line followed by the problem lines in order. The remaining
// tests fill in a survey_setup by hand for what the table has no fields for. Article ages are
// seconds before now, so lags are differences between servers: ages of 60 and 90 give 30s. Text
// that depends on how late a case runs is evened out by steady() before the comparison.
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

// The dates are made when the tests start and a case runs later (minutes
// later under a memory checker): an age of three days reads as 3d and the
// minutes and seconds since.
std::string steady(const std::string& text) {
    // So for the time a certificate made for the tests has left.
    const std::string ages = std::regex_replace(text, std::regex("3d([0-9]+m)?([0-9]+s)?"), "3d");
    // Time has passed since the certificate was made, so a life of two days reads as 1d23h and
    // becomes 2d here. The pattern takes 20 hours and up, which leaves a slow run about four
    // hours. A value that still reads 2d passes through unchanged.
    const std::string two =
        std::regex_replace(ages, std::regex("expires in 1d2[0-9]h"), "expires in 2d");
    const std::string thirty =
        std::regex_replace(two, std::regex("expires in 29d2[0-9]h"), "expires in 30d");
    // A greeting's time, to the millisecond, as that of a scripted pause of 1.5 s.
    return std::regex_replace(thirty, std::regex("greeting after 1\\.[5-9][0-9][0-9]s"),
                              "greeting after 1.5s");
}

// One row of the table, filled by position, so a new field belongs at the end with a default or
// every row shifts. The hosts and config are alternatives: once config holds a value, even an
// empty one, the hosts are not used.
struct check_case {
    std::string name;
    std::vector<news_server> servers;
    std::vector<std::string> hosts;
    std::vector<std::string> options;
    int exit_status;
    // Compared after steady(), so ages, certificate times and the scripted pause are written here
    // in their rounded form.
    std::string summary; // the first line up to its performance data
    // The whole rest of the console, one entry a line and in order: an extra line fails the case
    // as much as a missing one.
    std::vector<std::string> problems;
    std::optional<std::string> config{}; // feedwatch.ini; none: the hosts and misc.test
    std::string names{};                 // /etc/hosts of the run
    // Looked for in the console as printed, not in the steadied text. Left empty, it is found in
    // any output and so checks nothing.
    std::string performance{};           // a part of the performance data
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// check_case. Without it a failure would print the bytes of the struct instead of the case's name.
void PrintTo(const check_case& c, std::ostream* out) {
    *out << c.name;
}

// Builds the table anew on each call, with article dates relative to that moment. The servers
// listed are the ones that run; an address in the configuration with no server behind it is how a
// case gets a refused connection.
std::vector<check_case> check_cases() {
    // The arguments are the address, the number of articles and the age of the newest one in
    // seconds. This server is the freshest in the cases that use it, at 60 seconds.
    const auto fresh = carrying("127.0.0.2", 10, 60);
    const std::vector<std::string> two{"127.0.0.2", "127.0.0.3"};
    // From ages of 2 * HOUR + 60 and 60: the difference is 7200 seconds, which reads as 2h, beyond
    // the default warning of 1h and short of the default critical of 6h.
    const std::string behind =
        "127.0.0.3 misc.test: 2h behind the freshest server (warning beyond 1h)";
    const std::vector<std::string> tls{"nntps://news.tls.test"};
    const std::string tls_name = "127.0.0.8 news.tls.test\n";
    const auto tls_server = [](const char* certificate) {
        return news_server{"127.0.0.8",
                           send_line("200 ready") + carried_group("misc.test", 3, 3, mail_date(60)),
                           563, certificate};
    };
    std::string thirteen = "[Hosts]\n";
    for (int i = 0; i < 13; ++i) {
        thirteen += "127.0.0.2\n";
    }
    // A valid group, so that the surplus host stays the one problem; without it a line about
    // [Groups] would join the result.
    thirteen += "[Groups]\nmisc.test\n";
    // In milliseconds: twice the 3s that the case using it sets with -t, so the limit runs out
    // during the pause and the answer after it comes too late.
    const std::string pause = "pause 6000\n";
    // The exit status goes with the word in the summary: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
    // Lag is measured against the freshest server, not the clock: two servers both three days old
    // have a lag of 0s and are OK, and it takes --max-age 1d to make the same pair CRITICAL. Where
    // several problems are expected, the summary names the first and counts the others, so three
    // problem lines read as one and "2 more problems".
    return {
        {"all fresh",
         {fresh, carrying("127.0.0.3", 9, 90)},
         two,
         {},
         0,
         "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 30s",
         {}},
        {"two hours behind",
         {fresh, carrying("127.0.0.3", 9, 2 * HOUR + 60)},
         two,
         {},
         1,
         "FEEDWATCH WARNING - " + behind,
         {"WARNING: " + behind}},
        {"two hours behind, tighter thresholds",
         {fresh, carrying("127.0.0.3", 9, 2 * HOUR + 60)},
         two,
         {"-w", "10m", "-c", "30m"},
         2,
         "FEEDWATCH CRITICAL - 127.0.0.3 misc.test: 2h behind the freshest server (critical "
         "beyond 30m)",
         {"CRITICAL: 127.0.0.3 misc.test: 2h behind the freshest server (critical beyond 30m)"}},
        {"a server down",
         {fresh},
         two,
         {},
         2,
         "FEEDWATCH CRITICAL - 127.0.0.3: connection refused",
         {"CRITICAL: 127.0.0.3: connection refused"}},
        {"a group absent",
         {fresh, {"127.0.0.3", send_line("200 ready") + answer("411 no such group")}},
         two,
         {},
         1,
         "FEEDWATCH WARNING - 127.0.0.3 misc.test: absent",
         {"WARNING: 127.0.0.3 misc.test: absent"}},
        {"a quiet group",
         {carrying("127.0.0.2", 5, 3 * DAY), carrying("127.0.0.3", 5, 3 * DAY)},
         two,
         {},
         0,
         "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 0s",
         {}},
        {"a quiet group, max age 1d",
         {carrying("127.0.0.2", 5, 3 * DAY), carrying("127.0.0.3", 5, 3 * DAY)},
         two,
         {"--max-age", "1d"},
         2,
         "FEEDWATCH CRITICAL - misc.test: nothing newer than 3d on any server (max age 1d), "
         "freshest on 127.0.0.2",
         {"CRITICAL: misc.test: nothing newer than 3d on any server (max age 1d), freshest on "
          "127.0.0.2"}},
        // The greeting's time, against the thresholds asked for.
        {"a slow greeting, thresholds off",
         {fresh, {"127.0.0.3", "pause 1500\n" + carrying("127.0.0.3", 10, 60).script}},
         two,
         {},
         0,
         "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 0s",
         {}},
        {"a slow greeting beyond the warning",
         {fresh, {"127.0.0.3", "pause 1500\n" + carrying("127.0.0.3", 10, 60).script}},
         two,
         {"--time-warning", "1s", "--time-critical", "5s"},
         1,
         "FEEDWATCH WARNING - 127.0.0.3: greeting after 1.5s (warning beyond 1s)",
         {"WARNING: 127.0.0.3: greeting after 1.5s (warning beyond 1s)"},
         std::nullopt,
         {},
         "s;1;5;0 "},
        {"a slow greeting beyond the critical",
         {fresh, {"127.0.0.3", "pause 1500\n" + carrying("127.0.0.3", 10, 60).script}},
         two,
         {"--time-critical", "1s"},
         2,
         "FEEDWATCH CRITICAL - 127.0.0.3: greeting after 1.5s (critical beyond 1s)",
         {"CRITICAL: 127.0.0.3: greeting after 1.5s (critical beyond 1s)"}},
        {"a greeting of no reader server",
         {fresh, {"127.0.0.3", send_line("503 Service temporarily unavailable") + "hold\n"}},
         two,
         {},
         2,
         "FEEDWATCH CRITICAL - 127.0.0.3: bad greeting (503)",
         {"CRITICAL: 127.0.0.3: bad greeting (503)"}},
        {"a group refused",
         {fresh, {"127.0.0.3", send_line("200 ready") + answer("502 no permission")}},
         two,
         {},
         2,
         "FEEDWATCH CRITICAL - 127.0.0.3 misc.test: refused (502)",
         {"CRITICAL: 127.0.0.3 misc.test: refused (502)"}},
        {"a server not finished within the time limit",
         {fresh, {"127.0.0.3", send_line("200 slow") + "read\n" + pause + send_line("411 no")}},
         two,
         {"-t", "3s"},
         2,
         "FEEDWATCH CRITICAL - 127.0.0.3: not finished within 3s",
         {"CRITICAL: 127.0.0.3: not finished within 3s"}},
        {"a certificate two days from its end",
         {tls_server("ending")},
         tls,
         {},
         2,
         "FEEDWATCH CRITICAL - nntps://news.tls.test: certificate expires in 2d (critical "
         "below 7d)",
         {"CRITICAL: nntps://news.tls.test: certificate expires in 2d (critical below 7d)"},
         std::nullopt,
         tls_name},
        {"a certificate thirty days from its end",
         {tls_server("server")},
         tls,
         {},
         0,
         "FEEDWATCH OK - 1 of 1 server reached, 1 group, largest lag 0s",
         {},
         std::nullopt,
         tls_name},
        {"a certificate thirty days from its end, warned from 31d",
         {tls_server("server")},
         tls,
         {"--cert-warning", "31d"},
         1,
         "FEEDWATCH WARNING - nntps://news.tls.test: certificate expires in 30d (warning "
         "below 31d)",
         {"WARNING: nntps://news.tls.test: certificate expires in 30d (warning below 31d)"},
         std::nullopt,
         tls_name},
        // Nothing checked is not OK: faults of the configuration are UNKNOWN, by line.
        {"an empty configuration",
         {},
         {},
         {},
         3,
         "FEEDWATCH UNKNOWN - feedwatch.ini: no server under [Hosts], and 1 more problem",
         {"UNKNOWN: feedwatch.ini: no server under [Hosts]",
          "UNKNOWN: feedwatch.ini: no group under [Groups]"},
         ""},
        {"a typing error in a header",
         {fresh},
         {},
         {},
         3,
         "FEEDWATCH UNKNOWN - feedwatch.ini:1: line ignored, not under [Hosts] or [Groups], and "
         "2 more problems",
         {"UNKNOWN: feedwatch.ini:1: line ignored, not under [Hosts] or [Groups]",
          "UNKNOWN: feedwatch.ini:2: line ignored, not under [Hosts] or [Groups]",
          "UNKNOWN: feedwatch.ini: no server under [Hosts]"},
         "[Host]\n127.0.0.2\n[Groups]\nmisc.test\n"},
        {"a thirteenth server",
         {fresh},
         {},
         {},
         3,
         "FEEDWATCH UNKNOWN - feedwatch.ini:14: host entry ignored, too many servers",
         {"UNKNOWN: feedwatch.ini:14: host entry ignored, too many servers"},
         thirteen},
        {"a server retired by a comment",
         {fresh},
         {},
         {},
         3,
         "FEEDWATCH UNKNOWN - feedwatch.ini:3: malformed server entry: '#' in the host "
         "(feedwatch.ini has no comments)",
         {"UNKNOWN: feedwatch.ini:3: malformed server entry: '#' in the host (feedwatch.ini has no "
          "comments)"},
         "[Hosts]\n127.0.0.2\n# retired\n[Groups]\nmisc.test\n"},
    };
}

// For the tests written with TEST_F. GoogleTest does not let TEST_F and TEST_P share a fixture,
// hence the second class with the same SetUp.
class metrics_e2e : public ::testing::Test {
  protected:
    // Placed in SetUp so that it comes before the body of each test, and so before any run is
    // started.
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

class check_e2e : public ::testing::TestWithParam<check_case> {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// The common path of all table rows: build the configuration, run once, then take the console
// apart into summary, performance data and problem lines.
TEST_P(check_e2e, state_status_and_lines) {
    const auto& c = GetParam();
    survey_setup setup;
    setup.config = "[Hosts]\n";
    for (const auto& host : c.hosts) {
        setup.config->append(host + "\n");
    }
    setup.config->append("[Groups]\nmisc.test\n");
    // Replaces the text built above as a whole, its [Groups] part included, so such a case has to
    // bring its own group or expect the complaint about having none.
    if (c.config) {
        setup.config = c.config;
    }
    setup.hosts = c.names;
    setup.servers = c.servers;
    setup.arguments = {"--check", "--articles", "0"};
    // The case's options come after the common ones, so an option and its value must stand next to
    // each other in the row.
    setup.arguments.insert(setup.arguments.end(), c.options.begin(), c.options.end());
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.console << result.errors;
    // Nothing but the check result: no dialogue, no failure lines.
    auto lines = lines_of(steady(result.console));
    // Fatal, because front() and erase() below must not be called on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(0, lines.front().find(" | ")), c.summary);
    // Needed beside the comparison above: with no separator, find gives npos and substr the whole
    // line, so a summary lacking its performance data would still compare equal.
    EXPECT_NE(lines.front().find(" | "), std::string::npos) << lines.front();
    // Drops the summary just checked, so that what is left can be compared with the problem lines
    // as a whole.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.problems) << result.console;
    EXPECT_EQ(result.errors, "");
    EXPECT_NE(result.console.find(c.performance), std::string::npos) << result.console;
    // news.txt is written as always.
    ASSERT_TRUE(result.report);
    // An empty configuration names no group, so the report is searched for "Host" instead. Testing
    // c.config first keeps the dereference to cases that have one.
    EXPECT_NE(result.report->find(c.config && c.config->empty() ? "Host" : "misc.test"),
              std::string::npos);
}

// For cron and a unit's OnFailure=: an OK check prints nothing at all, any
// other state its whole result.
TEST_F(metrics_e2e, a_quiet_check_says_nothing_when_ok) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {carrying("127.0.0.2", 10, 60)};
    // Used unchanged for both runs below, so the difference between silence and a full result
    // comes from the state alone.
    setup.arguments = {"--check", "-q", "--jobs", "12", "--articles", "0"};
    auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.errors, "");
    ASSERT_TRUE(result.report);

    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 2);
    const auto lines = lines_of(result.console);
    // Fatal, as the two lines are then read by index.
    ASSERT_EQ(lines.size(), 2u) << result.console;
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH CRITICAL - 127.0.0.3: connection refused | "))
        << lines[0];
    EXPECT_EQ(lines[1], "CRITICAL: 127.0.0.3: connection refused");
    EXPECT_EQ(result.errors, "");
}

// A feed stopped on every server: the metrics and the page show every cell
// of the group CRITICAL, as the check does.
TEST_F(metrics_e2e, a_stopped_feed_is_critical_in_the_metrics_and_the_page) {
    const metrics_directory directory;
    // Puts the page beside the metrics file: the path is cut at its last slash and the new name
    // added, so both end up in the same directory.
    const std::string page_path =
        directory.file().substr(0, directory.file().rfind('/')) + "/page.html";
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    setup.servers = {carrying("127.0.0.2", 5, 3 * DAY), carrying("127.0.0.3", 5, 3 * DAY)};
    // Both newest articles are three days old against a limit of one day. There is no --check
    // here, so the state shows in the files while the exit status stays 0.
    setup.arguments = {"--max-age",      "1d",     "--articles", "0", "--prometheus",
                       directory.file(), "--html", page_path};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.console;
    // A file that cannot be read counts as empty text, so the expectations below fail instead of
    // an empty optional being dereferenced. The page is read the same way.
    const auto metrics = testing::read_whole_file(directory.file()).value_or("");
    for (const char* server : {"127.0.0.2", "127.0.0.3"}) {
        const std::string labels = std::string("{server=\"") + server + "\"";
        // The line breaks at both ends make this match a whole line: a value of 20, or a longer
        // metric name ending in the same words, would not pass.
        EXPECT_TRUE(testing::holds(metrics, "\nfeedwatch_server_state" + labels + "} 2\n"));
        EXPECT_TRUE(testing::holds(metrics, "\nfeedwatch_group_state" + labels +
                                                ",group=\"misc.test\"} 2\n"));
    }
    EXPECT_TRUE(testing::holds(metrics, "\nfeedwatch_run_state 2\n"));
    const auto page = testing::read_whole_file(page_path).value_or("");
    for (const char* server : {"127.0.0.2", "127.0.0.3"}) {
        EXPECT_TRUE(
            testing::holds(page, std::string("<td class=\"state-critical\" data-server=\"") +
                                     server + "\" data-group=\"misc.test\">"));
    }
    // The two cells found above do not rule out a further one marked OK; this does.
    EXPECT_EQ(page.find("<td class=\"state-ok\""), std::string::npos) << page;
}

// A dead server's line says why, though -q drops the console lines that
// said it before.
TEST_F(metrics_e2e, a_quiet_check_says_why_each_server_failed) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\nnosuch.test\n127.0.0.3\n127.0.0.4\n127.0.0.5\n"
                   "127.0.0.6\n[Groups]\nmisc.test\n";
    setup.resolver = true;
    setup.short_bounds = true;
    setup.servers = {carrying("127.0.0.2", 10, 60),
                     {"127.0.0.4", "stall\n"},
                     {"127.0.0.5", "close\n"},
                     {"127.0.0.6", send_line("502 access denied") + "hold\n"}};
    setup.arguments = {"--check", "-q", "--articles", "0"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 2);
    auto lines = lines_of(result.console);
    ASSERT_FALSE(lines.empty());
    // The summary is not compared here; the problem lines are what must carry the reasons.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, (std::vector<std::string>{"CRITICAL: nosuch.test: name not found",
                                               "CRITICAL: 127.0.0.3: connection refused",
                                               "CRITICAL: 127.0.0.4: timed out connecting",
                                               "CRITICAL: 127.0.0.5: no greeting",
                                               "CRITICAL: 127.0.0.6: service refused (502)"}))
        << result.console;
}

// GoogleTest insists on unique test names, so two rows whose names come out the same stop the
// program at registration.
INSTANTIATE_TEST_SUITE_P(situations, check_e2e, ::testing::ValuesIn(check_cases()),
                         testing::by_case_name{});

// Replaces what the file held. The stream is a temporary and closes at the end of the statement,
// so the text is on disk before a run starts; binary mode keeps line breaks as given.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The same metrics file beside each kind of run, whose standard output stays
// its own.
TEST_F(metrics_e2e, the_metrics_file_beside_every_kind_of_run) {
    // One way of running the program, with the exit status and the start of standard output
    // expected of it.
    struct run_kind {
        std::vector<std::string> options;
        int exit_status;
        std::string console_start;
    };
    // The same refused server each time: only --check turns it into exit status 2, the other kinds
    // end with 0.
    const run_kind kinds[] = {
        {{}, 0, "\nConnecting to 127.0.0.2\n"},
        {{"-q"}, 0, ""},
        {{"--json"}, 0, "{"},
        {{"--check"}, 2, "FEEDWATCH CRITICAL - 127.0.0.3: connection refused | "}};
    for (const auto& kind : kinds) {
        // Made anew for each kind, so that the listing at the end shows what this run left and
        // nothing from the one before.
        const metrics_directory directory;
        // Each run thus meets a target that already exists with other content.
        write_text(directory.file(), "old\n");
        survey_setup setup;
        setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
        setup.servers = {carrying("127.0.0.2", 10, 60)};
        setup.arguments = {"--prometheus", directory.file(), "--articles", "0"};
        setup.arguments.insert(setup.arguments.end(), kind.options.begin(), kind.options.end());
        const auto result = testing::run_survey(setup);
        const std::string name = kind.options.empty() ? "plain" : kind.options.front();
        EXPECT_EQ(result.exit_status, kind.exit_status) << name << result.console;
        EXPECT_TRUE(result.console.starts_with(kind.console_start)) << name << result.console;
        // Any text starts with an empty string, so for a silent kind the check above proves
        // nothing and the output has to be compared in full.
        if (kind.console_start.empty()) {
            EXPECT_EQ(result.console, "") << name;
        }
        const auto metrics = testing::read_whole_file(directory.file()).value_or("");
        // Both samples in one string, so they must also follow each other directly, in the order
        // of the configuration.
        EXPECT_TRUE(testing::holds(metrics, "\nfeedwatch_server_up{server=\"127.0.0.2\"} 1\n"
                                            "feedwatch_server_up{server=\"127.0.0.3\"} 0\n"))
            << name;
        EXPECT_TRUE(testing::holds(
            metrics, "\nfeedwatch_group_articles{server=\"127.0.0.2\",group=\"misc.test\"} 10\n"))
            << name;
        // The only server reached is itself the freshest, so its lag is 0.
        EXPECT_TRUE(testing::holds(
            metrics, "\nfeedwatch_group_lag_seconds{server=\"127.0.0.2\",group=\"misc.test\"} 0\n"))
            << name;
        // The full listing of the directory, so a temporary file left beside the metrics would
        // fail here.
        EXPECT_EQ(directory.names(), std::vector<std::string>{"feedwatch.prom"}) << name;
        ASSERT_TRUE(result.report) << name;
    }
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// One passive result per server from one run, each its own state, problems
// and performance data; the run's own check stays as it is.
TEST_F(metrics_e2e, each_server_gets_its_own_passive_result) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\nnews.leaf.test\n127.0.0.4\n[Groups]\nmisc.test\n";
    // The configuration uses the name, the server script the address. The passive result is
    // expected under the name as configured.
    setup.hosts = "127.0.0.3 news.leaf.test\n";
    setup.servers = {carrying("127.0.0.2", 10, 60),
                     {"127.0.0.3", send_line("200 ready") + answer("411 no such group")}};
    // The semicolon separates the fields of a Nagios external command, so one inside the service
    // name would shift all fields after it; the expected lines have a question mark in its place.
    setup.arguments = {"--check",     "--articles",       "0",         "--nagios-results",
                       "results.cmd", "--nagios-service", "feed;check"};
    setup.read_back = {"results.cmd"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 2) << result.console;
    // The CRITICAL server leads although it stands last in [Hosts]; the absent group, a WARNING,
    // is the one more problem.
    EXPECT_EQ(result.console.substr(0, result.console.find(" | ")),
              "FEEDWATCH CRITICAL - 127.0.0.4: connection refused, and 1 more problem");
    ASSERT_TRUE(result.read_back[0]);
    // The pattern is tied to the start of the text, so the first line's time becomes [T], while
    // the patterns for the other two lines match digits.
    const auto lines =
        lines_of(std::regex_replace(*result.read_back[0], std::regex("^\\[[0-9]+\\] "), "[T] ",
                                    std::regex_constants::format_default));
    ASSERT_EQ(lines.size(), 3U) << *result.read_back[0];
    // regex_match has to cover the whole line, so nothing may follow the last datum. The
    // thresholds are the default 1h and 6h in seconds.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("\\[T\\] PROCESS_SERVICE_CHECK_RESULT;127\\.0\\.0\\.2;feed\\?check;0;"
                             "FEEDWATCH OK - reached, 1 group\\|'127\\.0\\.0\\.2 misc\\.test lag'="
                             "0s;3600;21600;0 '127\\.0\\.0\\.2 misc\\.test articles'=10 "
                             "'127\\.0\\.0\\.2 time'=[0-9.]+s;;;0")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("\\[[0-9]+\\] PROCESS_SERVICE_CHECK_RESULT;news\\.leaf\\.test;"
                             "feed\\?check;1;FEEDWATCH WARNING - news\\.leaf\\.test misc\\.test: "
                             "absent\\|'news\\.leaf\\.test time'=[0-9.]+s;;;0")))
        << lines[1];
    // Ends with the reason: a server that was never reached has no performance data, and not even
    // the bar before it.
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex("\\[[0-9]+\\] PROCESS_SERVICE_CHECK_RESULT;127\\.0\\.0\\.4;"
                   "feed\\?check;2;FEEDWATCH CRITICAL - 127\\.0\\.0\\.4: connection refused")))
        << lines[2];
}

// A pipe takes a line whole, never mixed with another writer's, up to 4096
// bytes: a server 2h behind in 64 groups keeps its output and as much of its
// performance data as fits, whole data only, in their order.
TEST_F(metrics_e2e, a_passive_result_fits_one_pipe_write) {
    constexpr std::size_t GROUPS = 64;
    // Follows from the lengths of the address, group names and texts used here, so a change to any
    // of them moves it. The 129 are two for each of the 64 groups and one for the server's time.
    constexpr std::size_t KEPT = 82; // of the 129 data: 41 groups' lag and articles
    std::string config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\n";
    std::string fresh = send_line("200 ready");
    std::string behind = send_line("200 ready");
    // What the program should write for the server that is behind, in its order: lag, then
    // articles, group by group. The time comes after the cut and is left out.
    std::vector<std::string> data;
    for (std::size_t i = 0; i < GROUPS; ++i) {
        const std::string group = "misc.test.group" + std::to_string(i);
        config += group + "\n";
        fresh += carried_group(group, 10, 10, mail_date(60));
        // The same 60 seconds as on the fresh server plus two hours, so the lag is exactly 7200s
        // in every group.
        behind += carried_group(group, 10, 10, mail_date(60 + 2 * HOUR));
        data.push_back("'127.0.0.3 " + group + " lag'=7200s;3600;21600;0");
        data.push_back("'127.0.0.3 " + group + " articles'=10");
    }
    survey_setup setup;
    setup.config = config;
    setup.servers = {{"127.0.0.2", fresh}, {"127.0.0.3", behind}};
    setup.arguments = {"-q", "--articles",       "0",          "--max-groups",
                       "64", "--nagios-results", "results.cmd"};
    setup.read_back = {"results.cmd"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    ASSERT_TRUE(result.read_back[0]);
    const auto lines = lines_of(*result.read_back[0]);
    ASSERT_EQ(lines.size(), 2U);
    const std::string& line = lines[1];
    // All 64 groups are behind: the first is named and 63 are counted. No service name is passed,
    // so "news feed" is the default.
    std::string want = ";127.0.0.3;news feed;1;FEEDWATCH WARNING - 127.0.0.3 misc.test.group0: "
                       "2h behind the freshest server (warning beyond 1h), and 63 more problems";
    for (std::size_t i = 0; i < KEPT; ++i) {
        want += (i == 0 ? "|" : " ") + data[i];
    }
    // Starts at the first semicolon, leaving out the time and the command name, which stand before
    // it.
    EXPECT_EQ(line.substr(line.find(';')), want);
    // With its line break, within the 4096 bytes; the next datum would pass them.
    EXPECT_LE(line.size() + 1, 4096U);
    // The two added bytes are the line break and the space before the next datum. With a ten-digit
    // time the line has 4058 bytes, 4059 with its break; the lag of group41 is 52 bytes and would
    // bring it to 4112.
    EXPECT_GT(line.size() + 1 + 1 + data[KEPT].size(), 4096U);
}

} // namespace
} // namespace feedwatch
