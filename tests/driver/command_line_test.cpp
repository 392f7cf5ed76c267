// The options, against the built program: each answers at once, on the right
// stream, and reads no configuration, touches no report, contacts no server.
#include <gtest/gtest.h>

#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::run_survey;
using testing::survey_setup;

struct argument_case {
    std::vector<std::string> arguments;
    int status;
    std::string console_start; // the start of standard output
    std::string errors;        // all of standard error
};

// gtest names the case by its arguments, instead of dumping its bytes.
void PrintTo(const argument_case& c, std::ostream* out) {
    for (const auto& argument : c.arguments) {
        *out << "'" << argument << "' ";
    }
}

const std::string refused_hint = "Try 'feedwatch --help' for more information.\n";

class program_arguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(program_arguments, answer_without_touching_anything) {
    if (const std::string reason = testing::namespace_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const argument_case& expected = GetParam();
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {
        {"127.0.0.2", testing::send_line("200 ready") + testing::answer("211 0 0 0 misc.test")}};
    setup.existing_report = "the last good report";
    setup.arguments = expected.arguments;
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, expected.status);
    EXPECT_EQ(result.console.substr(0, expected.console_start.size()), expected.console_start);
    if (expected.console_start.empty()) {
        EXPECT_EQ(result.console, "");
    }
    EXPECT_EQ(result.errors, expected.errors);
    EXPECT_EQ(result.report, "the last good report");
    EXPECT_EQ(result.work_files, (std::vector<std::string>{"feedwatch.ini", "news.txt"}));
    ASSERT_EQ(result.received.size(), 1u);
    EXPECT_EQ(result.received[0], "") << "a server was contacted";
}

INSTANTIATE_TEST_SUITE_P(
    table, program_arguments,
    ::testing::Values(
        argument_case{{"--help"}, 0, "Usage: feedwatch [-h | --help | --version]\n\n", ""},
        argument_case{{"-h"}, 0, "Usage: feedwatch [-h | --help | --version]\n\n", ""},
        argument_case{{"--version", "--help"}, 0, "Usage: feedwatch", ""},
        argument_case{{"--version"}, 0, "feedwatch " FEEDWATCH_VERSION "\n", ""},
        argument_case{
            {"--verbose"}, 2, "", "feedwatch: unexpected argument '--verbose'\n" + refused_hint},
        argument_case{{"feedwatch.ini"},
                      2,
                      "",
                      "feedwatch: unexpected argument 'feedwatch.ini'\n" + refused_hint},
        argument_case{{""}, 2, "", "feedwatch: unexpected argument ''\n" + refused_hint},
        argument_case{
            {"--help", "-v"}, 2, "", "feedwatch: unexpected argument '-v'\n" + refused_hint},
        argument_case{
            {"--", "--help"}, 2, "", "feedwatch: unexpected argument '--'\n" + refused_hint}));

} // namespace
} // namespace feedwatch
