// The built program's file handling, run end to end in a scratch directory.
#include <csignal>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::run_survey;
using testing::send_line;
using testing::survey_setup;
using testing::work_directory;
using files = std::vector<std::string>;

// The whole report is compared with this text by equality, so every blank of the padding counts
// and no line end may follow.
const std::string header_row =
    "               Host               | misc.test                           ";

// No configuration is given to the setup at all. The old report must survive, so the configuration
// has to be read before anything is done to news.txt.
TEST(program_files, missing_configuration_leaves_the_report_untouched) {
    survey_setup setup;
    setup.isolated = false;
    setup.existing_report = "old report";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create input file\n");
    // What and why, beside the line that names neither.
    EXPECT_EQ(result.errors, "feedwatch: cannot read feedwatch.ini: No such file or directory\n");
    EXPECT_EQ(result.report, "old report");
}

TEST(program_files, report_that_cannot_be_created) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Hosts]\n127.0.0.1\n";
    // A directory in the report's place fails with the same status 10 as an unreadable
    // configuration; the console line and the error text tell the two apart.
    setup.report_is_directory = true;
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create output file\n");
    EXPECT_EQ(result.errors, "feedwatch: cannot write news.txt: Is a directory\n");
}

TEST(program_files, no_hosts_gives_the_header_row_alone) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Groups]\nmisc.test\n";
    // The old report is far longer than the new one, so a run that wrote over its beginning
    // without cutting the rest would leave a tail of x's and fail the equality below.
    setup.existing_report = std::string(5000, 'x');
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.report, header_row);
}

TEST(program_files, a_failed_write_to_a_device_is_exit_status_255) {
    // A link to a device is written through, never replaced.
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Groups]\nmisc.test\n";
    // On Linux /dev/full opens normally and fails each write with "no space left", so the error
    // comes after the output was opened: status 255 here, not the 10 of an output that cannot be
    // created.
    setup.report_link = "/dev/full";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 255); // -1 as the shell sees it
    struct stat device {};
    ASSERT_EQ(::stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode));
}

TEST(program_files, a_configuration_that_cannot_be_read_leaves_the_report_untouched) {
    survey_setup setup;
    setup.isolated = false;
    // Linux lets a directory be opened for reading and fails only the read, so this takes another
    // path than a missing file and must end the same way.
    setup.config_is_directory = true;
    setup.existing_report = "old report";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create input file\n");
    EXPECT_EQ(result.report, "old report");
}

TEST(program_files, the_report_keeps_its_permission_bits_and_a_new_one_gets_the_usual_ones) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Groups]\nmisc.test\n";
    setup.existing_report = "old report";
    // 0640 differs from the 0644 that a usual mask of 022 gives a new file, so bits that were not
    // carried over would show.
    setup.existing_report_mode = 0640;
    auto result = run_survey(setup);
    EXPECT_EQ(result.report, header_row);
    EXPECT_EQ(result.report_mode, 0640u);
    // The listing is exact: a temporary file left beside the report would fail it.
    EXPECT_EQ(result.work_files, (files{"feedwatch.ini", "news.txt"}));

    setup.existing_report.reset();
    // umask can only be read by setting it, so it is set to 0 and put back at once, before the
    // next run could inherit the 0. With a mask of 022 the new report is expected at 0666 & ~022 =
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    result = run_survey(setup);
    EXPECT_EQ(result.report, header_row);
    EXPECT_EQ(result.report_mode, 0666u & ~mask);
}

TEST(program_files, a_linked_report_is_replaced_and_the_link_stays) {
    survey_setup setup;
    setup.isolated = false;
    setup.config = "[Groups]\nmisc.test\n";
    // Here news.txt is the link and the text lives in a subdirectory; replacing the name news.txt
    // itself would destroy the link.
    setup.report_link = "reports/current.txt";
    setup.existing_report = "old report";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.report_is_link);
    EXPECT_EQ(result.report, header_row);
    EXPECT_EQ(result.work_files, (files{"feedwatch.ini", "news.txt", "reports"}));
}

// Runs that need a mount of their own, and a server that never speaks.
class program_interrupted : public ::testing::Test {
  protected:
    void SetUp() override {
        FEEDWATCH_NEEDS_NAMESPACES();
        setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
        setup.existing_report = "the last good report";
    }
    // GoogleTest builds a new fixture object for each test, so a test may change this freely
    // without affecting the next.
    survey_setup setup;
};

TEST_F(program_interrupted, a_full_file_system_leaves_the_last_report_and_no_temporary_file) {
    setup.directory = work_directory::full;
    // The server greets and refuses the group, so the survey runs to its end and only the writing
    // of the report can fail.
    setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("411 no")}};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.report, "the last good report");
    EXPECT_EQ(result.work_files, (files{"feedwatch.ini", "news.txt"}));
}

TEST_F(program_interrupted, a_read_only_directory_cannot_take_the_report) {
    setup.directory = work_directory::read_only;
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_EQ(result.console, "Can't create output file\n");
    EXPECT_EQ(result.report, "the last good report");
}

TEST_F(program_interrupted, a_signal_during_a_wait_keeps_the_last_report) {
    setup.servers = {{"127.0.0.2", "hold\n"}}; // never greets: a 30-second wait
    // The status is 128 plus the signal's number, as shells report it: SIGINT is 2 and gives 130,
    // SIGTERM is 15 and gives 143.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143},
                                         std::pair{SIGHUP, 129}, std::pair{SIGQUIT, 131}}) {
        setup.signal = signal;
        setup.signal_after = 500ms;
        const auto result = run_survey(setup);
        EXPECT_EQ(result.exit_status, status) << "signal " << signal;
        EXPECT_EQ(result.report, "the last good report") << "signal " << signal;
        EXPECT_EQ(result.work_files, (files{"feedwatch.ini", "news.txt"})) << "signal " << signal;
        // Well under the 30-second wait, so the signal ended the run and not the timeout.
        EXPECT_LT(result.seconds, 10) << "signal " << signal;
    }
}

TEST_F(program_interrupted, a_console_closed_early_changes_nothing_in_the_report) {
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    const std::string script = send_line("200 ready") + answer("211 0 0 0 misc.test");
    setup.servers = {{"127.0.0.2", script}, {"127.0.0.3", script}};
    const auto undisturbed = run_survey(setup);
    // The reader goes away after 20 bytes, long before the dialogue ends. The same servers ran
    // undisturbed just before, to give the console, report and requests to compare with.
    setup.console_bytes_read = 20;
    const auto cut_short = run_survey(setup);
    EXPECT_EQ(cut_short.exit_status, 0);
    EXPECT_EQ(cut_short.console, undisturbed.console.substr(0, 20));
    // The report may be absent; this check and the equality after it make the dereference below
    // valid.
    ASSERT_TRUE(undisturbed.report);
    EXPECT_EQ(cut_short.report, undisturbed.report);
    EXPECT_EQ(cut_short.received, undisturbed.received);
    EXPECT_TRUE(
        testing::holds(*cut_short.report, "127.0.0.3             posting ok  |    No articles"));
}

} // namespace
} // namespace feedwatch
