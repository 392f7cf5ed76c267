// The built program as a monitoring check and a metrics writer, against
// scripted servers whose newest articles are dated relative to now: the
// files written and the runs that cannot survey.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::carrying;
using testing::lines_of;
using testing::metrics_directory;
using testing::send_line;
using testing::survey_setup;

class monitoring_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = testing::namespace_unavailable_reason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

TEST_F(monitoring_e2e, no_configuration_is_unknown) {
    survey_setup setup;
    setup.arguments = {"--check", "--articles", "0"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - configuration feedwatch.ini not readable\n");
    EXPECT_FALSE(result.report);
}

TEST_F(monitoring_e2e, a_report_that_cannot_be_created_is_unknown) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.report_is_directory = true;
    setup.arguments = {"--check", "--articles", "0"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - report news.txt cannot be created\n");
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(monitoring_e2e, a_metrics_file_that_cannot_be_written) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {carrying("127.0.0.2", 10, 60)};
    setup.arguments = {"--prometheus", "no-such-directory/feedwatch.prom", "--articles", "0"};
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
    setup.arguments = {"--prometheus", directory.file(), "--articles", "0"};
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
