// The program as a service manager, cron and a shell run it: the log on a
// pipe, the paths given as options, the configuration's oddities told.
#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::holds;
using testing::run_survey;
using testing::send_line;
using testing::survey_setup;

// Starts the program with different options, signals and configurations and checks what a caller
// sees: exit status, console, standard error and the files left behind. Each test fills a
// survey_setup of its own, passes it to run_survey and compares the result, mostly as whole texts,
// so an extra line fails as well as a missing one. Runs that fail or are killed start with an old
// report in place, which must come through unchanged. The quiet runs are driven by a table, one
// test for each row.
const std::string header_row =
    "               Host               | misc.test                           ";

class run_options_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

TEST_F(run_options_e2e, a_killed_run_leaves_its_log_up_to_the_kill) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    // The 423 answers STAT and ends the work on this server, so the run moves on to the one that
    // never greets and is waiting there when the signal comes.
    setup.servers = {{"127.0.0.2", send_line("200 first ready") + answer("211 3 1 3 misc.test") +
                                       answer("423 gone")},
                     {"127.0.0.3", "hold\n"}}; // accepts and never greets
    setup.existing_report = "the last good report";
    setup.signal = SIGTERM;
    // Has to be long enough for the first server to be finished and the second to be connected,
    // since the console text below includes both.
    setup.signal_after = 1500ms;
    const auto result = run_survey(setup);
    // 128 + 15, the way a shell reports a process ended by SIGTERM.
    EXPECT_EQ(result.exit_status, 143);
    // SIGTERM's default action flushes no stdio buffers, so these lines are there only if they
    // were written out before the signal.
    EXPECT_EQ(result.console,
              "\nConnecting to 127.0.0.2\n200 first ready\r\n\nGROUP misc.test\r\n\n"
              "211 3 1 3 misc.test\r\n\nSTAT 3\r\n\n423 gone\r\n\n"
              "\nConnecting to 127.0.0.3\n");
    EXPECT_EQ(result.report, "the last good report");
}

TEST_F(run_options_e2e, configuration_and_report_live_in_directories_of_their_own) {
    survey_setup setup;
    setup.files = {{"etc/feedwatch/survey.ini", "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n"},
                   {"state/reports/hourly.txt", "the last good report"}};
    setup.watched = {"etc", "state"};
    setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("211 0 0 0 misc.test")}};
    // One option takes its value as the next argument and the other after an equals sign, so both
    // forms are covered. The paths are relative to the working directory.
    setup.arguments = {"--config", "../etc/feedwatch/survey.ini",
                       "--output=../state/reports/hourly.txt"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    using file = std::pair<std::string, std::string>;
    // The list is compared whole, so a temporary file left beside the report would fail the test.
    // The cell is 15 characters of text and 22 blanks, 37 in all, like the group's column in the
    // header.
    EXPECT_EQ(result.watched_files,
              (std::vector<file>{
                  {"etc/feedwatch/survey.ini", "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n"},
                  {"state/reports/hourly.txt",
                   header_row + "\n127.0.0.2             posting ok  |    No articles" +
                       std::string(22, ' ')}}));
    EXPECT_EQ(result.work_files, std::vector<std::string>{}) << "the working directory is used";
}

TEST_F(run_options_e2e, a_configuration_named_by_option_that_is_missing_is_not_read) {
    survey_setup setup;
    // A usable configuration is supplied as well, so falling back to it would show up as a run
    // that succeeds.
    setup.config = "[Hosts]\n127.0.0.2\n";
    setup.existing_report = "the last good report";
    setup.arguments = {"-f", "../etc/none.ini"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create input file\n");
    EXPECT_EQ(result.report, "the last good report");
}

TEST_F(run_options_e2e, lines_not_taken_are_told_with_their_file_and_line) {
    survey_setup setup;
    std::string hosts;
    for (int i = 1; i <= 13; ++i) {
        hosts += "127.0.0.9\n"; // nothing listens: refused at once
    }
    setup.files = {{"etc/survey.ini", "misc.early\n[Hosts]\n" + hosts + "[Groups]\n" +
                                          "g.one\ng.two\ng.three\ng.four\ng.five\ng.six\n"}};
    setup.arguments = {"--config=../etc/survey.ini"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    // Cutting at the first connection also checks that the messages come before any server is
    // contacted.
    EXPECT_EQ(result.console.substr(0, result.console.find("\nConnecting to")),
              "../etc/survey.ini:1: line ignored: not under [Hosts] or [Groups]\n"
              "../etc/survey.ini:15: host entry ignored: more than 12 servers\n"
              "../etc/survey.ini:22: group entry ignored: more than 5 groups\n");
    ASSERT_TRUE(result.report);
    // The rows are joined by newlines with none at the end, so the header and 12 hosts give 12.
    EXPECT_EQ(std::count(result.report->begin(), result.report->end(), '\n'), 12);
}

TEST_F(run_options_e2e, an_endless_configuration_is_refused_in_bounded_memory) {
    survey_setup setup;
    setup.existing_report = "the last good report";
    // This device never ends and never yields a newline, so neither the end of the file nor the
    // end of a line can stop the reading.
    setup.arguments = {"--config", "/dev/zero"};
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve far more address space than this.
    if (std::getenv("FEEDWATCH_TEST_WRAPPER") == nullptr) {
        // 64 MiB of address space: a program that kept all it read would run out of memory instead
        // of refusing the file.
        setup.launcher = "prlimit --as=67108864";
    }
#endif
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create input file\n");
    EXPECT_EQ(result.report, "the last good report");
    // Applies with or without the memory limit, and catches a run that goes on reading for long.
    EXPECT_LT(result.seconds, 10);
}

TEST_F(run_options_e2e, a_host_no_name_can_be_is_malformed_and_never_looked_up) {
    survey_setup setup;
    setup.resolver = true;
    // The first entry shows that a # does not start a comment: the line is taken as a host and
    // gets a row in the report.
    setup.config = "[Hosts]\n# primary feed\n127.0.0.1 8119\nnews!feed.test\nunknown.test\n";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.console,
              "\nConnecting to # primary feed\n"
              "Malformed server entry: '#' in the host (feedwatch.ini has no comments)\n"
              "\nConnecting to 127.0.0.1 8119\n"
              "Malformed server entry: a blank inside the host\n"
              "\nConnecting to news!feed.test\n"
              "Malformed server entry: the host holds a character other than letters, digits, "
              "'-', '_' and '.'\n"
              "\nConnecting to unknown.test\nCould not get IP address!\n");
    // With no groups configured, the header and the rows end after the host and state columns, 22
    // + 12 characters.
    EXPECT_EQ(result.report, "               Host               \n"
                             "# primary feed        - No respond\n"
                             "127.0.0.1 8119        - No respond\n"
                             "news!feed.test        - No respond\n"
                             "unknown.test          - No respond");
    // The well-formed name shows that the resolver is asked at all.
    ASSERT_FALSE(result.resolver_queries.empty());
    // How often the resolver is asked is left open; what counts is that no malformed entry is
    // among the names.
    for (const auto& name : result.resolver_queries) {
        EXPECT_EQ(name, "unknown.test");
    }
}

// A quiet run, as cron mails it: only problems, on standard error.
struct quiet_case {
    const char* name;
    // No value means that there is no configuration file at all, which differs from an empty one.
    std::optional<std::string> config;
    bool report_is_directory;
    int status;
    // The whole of standard error, not a part of it; empty when the run has nothing to tell.
    std::string errors;
    // The default lets a row leave this out, so only the full disk has to name it.
    testing::work_directory directory = testing::work_directory::writable;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter;
// otherwise it would dump the bytes of the struct.
void PrintTo(const quiet_case& c, std::ostream* out) {
    *out << c.name;
}

// An unreachable server or an ignored line is told but leaves the status at 0. A configuration
// that cannot be read and a report path that is a directory give 10, a full disk 255.
const quiet_case quiet_cases[] = {
    {"clean", "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n", false, 0, ""},
    {"an unreachable server", "[Hosts]\n127.0.0.9\n127.0.0.2\n[Groups]\nmisc.test\n", false, 0,
     "feedwatch: 127.0.0.9: Could not connect to 127.0.0.9:119: Connection refused\n"
     "feedwatch: 127.0.0.9: Error connecting socket!!\n"},
    {"an ignored line", "misc.test\n[Hosts]\n127.0.0.2\n", false, 0,
     "feedwatch: feedwatch.ini:1: line ignored: not under [Hosts] or [Groups]\n"},
    {"no configuration", std::nullopt, false, 10,
     "feedwatch: cannot read feedwatch.ini: No such file or directory\n"},
    {"a report that cannot be written", "[Hosts]\n127.0.0.2\n", true, 10,
     "feedwatch: cannot write news.txt: Is a directory\n"},
    {"a full disk", "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n", false, 255,
     "feedwatch: cannot write news.txt: No space left on device\n", testing::work_directory::full},
};

class quiet_run : public ::testing::TestWithParam<quiet_case> {};

TEST_P(quiet_run, tells_problems_only_on_standard_error) {
    // This fixture has no SetUp, so the check stands in the test itself.
    FEEDWATCH_NEEDS_NAMESPACES();
    const quiet_case& c = GetParam();
    survey_setup setup;
    setup.config = c.config;
    setup.report_is_directory = c.report_is_directory;
    setup.directory = c.directory;
    // The same server serves every row; in the rows without groups its second answer is simply not
    // asked for.
    setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("211 0 0 0 misc.test")}};
    setup.arguments = {"-q"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.errors, c.errors);
    // Only the runs that end with 0 have a report to look into.
    if (c.status == 0) {
        ASSERT_TRUE(result.report);
        EXPECT_TRUE(holds(*result.report, "127.0.0.2             posting ok"));
    }
}

TEST_F(run_options_e2e, a_quiet_run_of_servers_at_once_names_each_problem_in_order) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.9\n127.0.0.2\nnews!feed\n[Groups]\nmisc.test\n";
    setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("211 0 0 0 misc.test")}};
    // As many jobs as hosts. The malformed entry needs no connection and could be done first, yet
    // its message must come last, in the order of the configuration.
    setup.arguments = {"-q", "--jobs=3"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.errors,
              "feedwatch: 127.0.0.9: Could not connect to 127.0.0.9:119: Connection refused\n"
              "feedwatch: 127.0.0.9: Error connecting socket!!\n"
              "feedwatch: news!feed: Malformed server entry: the host holds a character other "
              "than letters, digits, '-', '_' and '.'\n");
}

// GoogleTest allows only letters, digits and underscores in a test's name, while the names in the
// table have blanks, so a name generator is passed along.
INSTANTIATE_TEST_SUITE_P(table, quiet_run, ::testing::ValuesIn(quiet_cases),
                         testing::by_case_name{});

} // namespace
} // namespace feedwatch
