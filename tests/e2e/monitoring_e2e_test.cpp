// The built program as a monitoring check and a metrics writer, against
// scripted servers whose newest articles are dated relative to now.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::news_server;
using testing::send_line;
using testing::survey_setup;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

std::string mail_date(std::int64_t seconds_ago) {
    const std::time_t at = std::time(nullptr) - static_cast<std::time_t>(seconds_ago);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

news_server carrying(const char* address, std::int64_t count, std::int64_t seconds_ago) {
    return {address, send_line("200 ready") +
                         carried_group("misc.test", count, count, mail_date(seconds_ago))};
}

// The run starts a moment after the dates are made: an age of three days
// reads as 3d and a few seconds.
std::string steady(const std::string& text) {
    return std::regex_replace(text, std::regex("3d[0-9]s"), "3d");
}

struct check_case {
    std::string name;
    std::vector<news_server> servers;
    std::vector<std::string> hosts;
    std::vector<std::string> options;
    int exit_status;
    std::string summary; // the first line up to its performance data
    std::vector<std::string> problems;
};

void PrintTo(const check_case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<check_case> check_cases() {
    const auto fresh = carrying("127.0.0.2", 10, 60);
    const std::vector<std::string> two{"127.0.0.2", "127.0.0.3"};
    const std::string behind =
        "127.0.0.3 misc.test: 2h behind the freshest server (warning beyond 1h)";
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
         "FEEDWATCH CRITICAL - 127.0.0.3: no response",
         {"CRITICAL: 127.0.0.3: no response"}},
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
    };
}

class monitoring_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = testing::namespace_unavailable_reason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

class check_e2e : public ::testing::TestWithParam<check_case> {
  protected:
    void SetUp() override {
        if (const auto reason = testing::namespace_unavailable_reason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_P(check_e2e, state_status_and_lines) {
    const auto& c = GetParam();
    survey_setup setup;
    setup.config = "[Hosts]\n";
    for (const auto& host : c.hosts) {
        setup.config->append(host + "\n");
    }
    setup.config->append("[Groups]\nmisc.test\n");
    setup.servers = c.servers;
    setup.arguments = {"--check"};
    setup.arguments.insert(setup.arguments.end(), c.options.begin(), c.options.end());
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, c.exit_status) << result.console << result.errors;
    // Nothing but the check result: no dialogue, no failure lines.
    auto lines = lines_of(steady(result.console));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(0, lines.front().find(" | ")), c.summary);
    EXPECT_NE(lines.front().find(" | "), std::string::npos) << lines.front();
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.problems) << result.console;
    EXPECT_EQ(result.errors, "");
    // news.txt is written as always.
    ASSERT_TRUE(result.report);
    EXPECT_NE(result.report->find("misc.test"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(situations, check_e2e, ::testing::ValuesIn(check_cases()),
                         testing::by_case_name{});

TEST_F(monitoring_e2e, no_configuration_is_unknown) {
    survey_setup setup;
    setup.arguments = {"--check"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - configuration feedwatch.ini not readable\n");
    EXPECT_FALSE(result.report);
}

TEST_F(monitoring_e2e, a_report_that_cannot_be_created_is_unknown) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.report_is_directory = true;
    setup.arguments = {"--check"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - report news.txt cannot be created\n");
}

// A directory of the test's own, outside the run's scratch directory.
class metrics_directory {
  public:
    metrics_directory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "feedwatch-metrics-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~metrics_directory() { std::filesystem::remove_all(path_); }
    metrics_directory(const metrics_directory&) = delete;
    metrics_directory& operator=(const metrics_directory&) = delete;

    std::string file() const { return (path_ / "feedwatch.prom").string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

  private:
    std::filesystem::path path_;
};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(monitoring_e2e, the_metrics_file_beside_a_plain_run_and_beside_a_check) {
    for (const bool check : {false, true}) {
        const metrics_directory directory;
        write_text(directory.file(), "old\n");
        survey_setup setup;
        setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
        setup.servers = {carrying("127.0.0.2", 10, 60)};
        setup.arguments = {"--prometheus", directory.file()};
        if (check) {
            setup.arguments.push_back("--check");
        }
        const auto result = testing::run_survey(setup);
        EXPECT_EQ(result.exit_status, check ? 2 : 0) << result.console;
        EXPECT_EQ(result.console.starts_with("FEEDWATCH CRITICAL - "), check) << result.console;
        const auto metrics = testing::read_whole_file(directory.file()).value_or("");
        EXPECT_TRUE(testing::holds(metrics, "\nfeedwatch_server_up{server=\"127.0.0.2\"} 1\n"
                                            "feedwatch_server_up{server=\"127.0.0.3\"} 0\n"));
        EXPECT_TRUE(testing::holds(
            metrics, "\nfeedwatch_group_articles{server=\"127.0.0.2\",group=\"misc.test\"} 10\n"));
        EXPECT_TRUE(testing::holds(
            metrics,
            "\nfeedwatch_group_lag_seconds{server=\"127.0.0.2\",group=\"misc.test\"} 0\n"));
        EXPECT_EQ(directory.names(), std::vector<std::string>{"feedwatch.prom"});
    }
}

TEST_F(monitoring_e2e, a_metrics_file_that_cannot_be_written) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {carrying("127.0.0.2", 10, 60)};
    setup.arguments = {"--prometheus", "no-such-directory/feedwatch.prom"};
    auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_TRUE(testing::holds(result.console, "\nCan't write metrics file\n"));
    ASSERT_TRUE(result.report);

    setup.arguments.push_back("--check");
    result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.console).back(),
              "UNKNOWN: metrics file no-such-directory/feedwatch.prom not written");
}

TEST_F(monitoring_e2e, an_interrupted_run_keeps_the_previous_metrics_whole) {
    const metrics_directory directory;
    write_text(directory.file(), "previous metrics\n");
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {{"127.0.0.2", send_line("200 ready") + "pause 5000\n"}};
    setup.existing_report = "previous report";
    setup.arguments = {"--prometheus", directory.file()};
    setup.signal = SIGTERM;
    setup.signal_after = std::chrono::milliseconds(300);
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 128 + SIGTERM);
    EXPECT_EQ(testing::read_whole_file(directory.file()), "previous metrics\n");
    EXPECT_EQ(directory.names(), std::vector<std::string>{"feedwatch.prom"});
    EXPECT_EQ(result.report, "previous report");
    EXPECT_EQ(result.work_files, (std::vector<std::string>{"feedwatch.ini", "news.txt"}));
}

} // namespace
} // namespace feedwatch
