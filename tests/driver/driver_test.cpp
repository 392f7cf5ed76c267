// The built program's file handling, run end to end in a scratch directory.
#include <gtest/gtest.h>

#include "support/survey_run.h"

namespace feedwatch {
namespace {

using testing::run_survey;
using testing::survey_setup;

const std::string header_row =
    "               Host               | misc.test                           ";

TEST(program_files, missing_configuration_leaves_the_report_untouched) {
    survey_setup setup;
    setup.isolated = false;
    setup.existing_report = "old report";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create input file\n");
    EXPECT_EQ(result.report, "old report");
}

TEST(program_files, report_that_cannot_be_created) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Hosts]\n127.0.0.1\n";
    setup.report_is_directory = true;
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create output file\n");
}

TEST(program_files, no_hosts_gives_the_header_row_alone) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Groups]\nmisc.test\n";
    setup.existing_report = std::string(5000, 'x');
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.report, header_row);
}

TEST(program_files, a_failed_report_write_is_exit_status_255) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Groups]\nmisc.test\n";
    setup.report_link = "/dev/full";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 255); // -1 as the shell sees it
}

} // namespace
} // namespace feedwatch
