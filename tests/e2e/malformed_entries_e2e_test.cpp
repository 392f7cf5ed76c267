// Configuration entries that no server may ever see: a host entry holding a
// NUL, group entries no GROUP command can carry.
#include <gtest/gtest.h>

#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::holds;
using testing::run_survey;
using testing::send_line;
using testing::survey_setup;

// Runs the program on configurations holding entries it must not act on, and checks what it prints
// against what the scripted local servers received. Each test fills a survey_setup, hands it to
// run_survey and compares the result; one setup is run again with only its arguments changed, to
// see the same entries in the plain, JSON and check outputs. The last test covers group names that
// differ in the configuration but become equal as metric labels.
class malformed_entries : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// A NUL ends the text for every C interface: the part before it, a good
// address, must never be connected to.
TEST_F(malformed_entries, a_nul_in_a_host_entry_makes_it_malformed) {
    survey_setup setup;
    // The length must be given: built from the literal alone, the string would stop at the
    // embedded NUL. 43 counts the bytes through the last newline, so a change to the text needs a
    // new count.
    setup.config = std::string("[Hosts]\n127.0.0.2\0.evil\n[Groups]\nmisc.test\n", 43);
    // The server has a full script ready, so an empty transcript means that the address was not
    // tried.
    setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("411 no")}};
    setup.arguments = {"--json", "--articles", "0"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.received, std::vector<std::string>{""}) << "never connected";
    EXPECT_TRUE(holds(result.console, "\"host\": null"));
    EXPECT_TRUE(holds(result.console, "Malformed server entry: a control byte (NUL or another) "
                                      "in the entry"));
}

// Group entries no GROUP command can carry: never sent, told with their
// line, their columns kept.
TEST_F(malformed_entries, malformed_group_entries_are_never_sent) {
    survey_setup setup;
    const std::string long_group(120, 'g');
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n"
                   "alt.test.feed   # the canary\n" +
                   long_group + "\n";
    const std::string script = send_line("200 ready") + answer("211 0 0 0 misc.test");
    setup.servers = {{"127.0.0.2", script}, {"127.0.0.3", script}};
    const auto plain = run_survey(setup);
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.received,
              (std::vector<std::string>{"GROUP misc.test\r\n", "GROUP misc.test\r\n"}));
    EXPECT_TRUE(plain.console.starts_with(
        "feedwatch.ini:6: malformed group entry, never sent: '#' in the group (feedwatch.ini "
        "has no comments)\n"
        "feedwatch.ini:7: malformed group entry, never sent: the group is too long for the "
        "command line\n"
        "\nConnecting to 127.0.0.2\n"))
        << plain.console;
    const std::string no_reply = "|    No reply                         ";
    // The malformed groups still get a No reply cell under each server, and the 120-character name
    // is printed in full, not cut to the column width.
    EXPECT_EQ(plain.report,
              "               Host               | misc.test                           "
              "| alt.test.feed   # the canary        | " +
                  long_group +
                  "\n127.0.0.2             posting ok  |    No articles                      " +
                  no_reply + no_reply +
                  "\n127.0.0.3             posting ok  |    No articles                      " +
                  no_reply + no_reply);

    setup.arguments = {"--json", "--articles", "0"};
    const auto json = run_survey(setup);
    EXPECT_EQ(json.exit_status, 0);
    std::size_t malformed = 0;
    for (auto at = json.console.find("\"outcome\": \"malformed\""); at != std::string::npos;
         at = json.console.find("\"outcome\": \"malformed\"", at + 1)) {
        ++malformed;
    }
    // Two malformed groups under each of two servers give 2 x 2 = 4.
    EXPECT_EQ(malformed, 4U) << json.console;

    setup.arguments = {"--check", "--articles", "0"};
    const auto check = run_survey(setup);
    EXPECT_EQ(check.exit_status, 3);
    EXPECT_TRUE(holds(check.console, "\nUNKNOWN: group entry alt.test.feed   # the canary "
                                     "malformed, never sent\nUNKNOWN: group entry " +
                                         long_group + " malformed, never sent\n"))
        << "each told once";
}

// Entries that differ only in bytes that are not UTF-8 read the same once
// written as labels: one series, the first, and one line saying so.
TEST_F(malformed_entries, entries_whose_labels_collapse_are_told_once) {
    survey_setup setup;
    // The literals are split after each escape because a hexadecimal escape takes in all the hex
    // digits that follow: \xFC directly before "cher" would swallow the c.
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nde.alt.b\xFC"
                   "cher\nde.alt.b\xF6"
                   "cher\n";
    const std::string script =
        send_line("200 ready") + answer("211 0 0 0 group") + answer("211 0 0 0 group");
    setup.servers = {{"127.0.0.2", script}, {"127.0.0.3", script}};
    setup.arguments = {"-q", "--prometheus", "feedwatch.prom", "--articles", "0"};
    setup.read_back = {"feedwatch.prom"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.errors, "feedwatch: Metrics: group de.alt.b\xF6"
                             "cher has the label of group "
                             "de.alt.b\xFC"
                             "cher; its series are left out\n");
    ASSERT_TRUE(result.read_back[0]);
    const std::string& metrics = *result.read_back[0];
    // Neither byte is valid UTF-8, so each becomes the replacement character U+FFFD, written EF BF
    // BD, and both names end in the same label.
    const std::string series =
        "feedwatch_group_articles{server=\"127.0.0.2\",group=\"de.alt.b\xEF\xBF\xBD"
        "cher\"} 0\n";
    const auto first = metrics.find(series);
    EXPECT_NE(first, std::string::npos) << metrics;
    // If the first search fails, first + 1 wraps round to 0 and this search finds nothing either,
    // so only the check above reports the missing series.
    EXPECT_EQ(metrics.find(series, first + 1), std::string::npos) << metrics;
}

} // namespace
} // namespace feedwatch
