// The built program against scripted servers on 127.0.0.x port 119, in a
// private network namespace made for each run.
#include <gtest/gtest.h>

#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::news_server;
using testing::run_survey;
using testing::send_line;
using testing::survey_setup;

// Keeps no state between tests: a test fills its own survey_setup, hands it to run_survey and
// checks what comes back. Expected reports are written out in full, so a shift of one column
// shows.
class survey_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// The two failure texts are easy to mix up. newshost3 has an address but no server behind it, and
// its row says No respond; newshost4 accepts the connection, greets with 502, and its row says
// Connection refused.
TEST_F(survey_e2e, the_example_table) {
    survey_setup setup;
    setup.config = "[Hosts]\nnewshost1\n127.0.0.3\nnewshost3\nnewshost4\nnewshost5\n"
                   "[Groups]\nmisc.test\nalt.test.feed\n";
    setup.hosts = "127.0.0.2 newshost1\n127.0.0.4 newshost3\n127.0.0.5 newshost4\n"
                  "127.0.0.6 newshost5\n";
    // A group with articles costs three commands, GROUP, STAT of its last number and HEAD, and
    // carried_group scripts the replies to the three. A count of 0 ends a group after GROUP, and
    // the 423 ends one after STAT.
    setup.servers = {
        {"127.0.0.2", send_line("200 newshost1 ready") +
                          carried_group("misc.test", 934, 934, "Mon, 12 Jan 98 10:15:00 GMT") +
                          answer("411 no such group")},
        {"127.0.0.3", send_line("201 no posting") + answer("211 0 0 0 misc.test") +
                          answer("211 17 1 17 alt.test.feed") + answer("423 no such article")},
        {"127.0.0.5", send_line("502 access denied") + "hold\n"},
        {"127.0.0.6",
         send_line("200 ready") + answer("211 5 1 5 misc.test") + answer("223 5 <5@x>") + "read\n" +
             send_line("221 5 <5@x>\\r\\nFrom: x\\r\\n.") +
             carried_group("alt.test.feed", 250, 250, "Tuesday, 13-Jan-98 08:00:00 GMT")},
    };
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    // A cell is 37 characters: the count in 5, a comma and a space, the date right-aligned in 28,
    // two spaces. Mon, 12 Jan 98 10:15:00 GMT has 27 and gets a space in front; Tuesday, 13-Jan-98
    // 08:00:00 GMT has 31 and loses its GMT. The header without a Date line shows as dots.
    EXPECT_EQ(result.report,
              "               Host               | misc.test                           | "
              "alt.test.feed                       \n"
              "newshost1             posting ok  |  934,  Mon, 12 Jan 98 10:15:00 GMT  |    "
              "Absent                           \n"
              "127.0.0.3             no posting  |    No articles                      |   17, "
              "Article not retrieved         \n"
              "newshost3             - No respond\n"
              "newshost4             - Connection refused\n"
              "newshost5             posting ok  |    5,                            ...|  250, "
              "Tuesday, 13-Jan-98 08:00:00   ");
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\nSTAT 934\r\nHEAD\r\nGROUP alt.test.feed\r\n");
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\nGROUP alt.test.feed\r\nSTAT 17\r\n");
    EXPECT_EQ(result.received[2], "");
    EXPECT_TRUE(testing::holds(result.console,
                               "\nConnecting to newshost1\n200 newshost1 ready\r\n\n"
                               "GROUP misc.test\r\n\n211 934 1 934 misc.test\r\n\n"
                               "STAT 934\r\n\n"));
    EXPECT_TRUE(testing::holds(result.console,
                               "\nConnecting to newshost3\nCould not connect to 127.0.0.4:119: "
                               "Connection refused\nError connecting socket!!\n"));
}

TEST_F(survey_e2e, names_that_begin_with_a_digit_and_names_that_do_not_resolve) {
    survey_setup setup;
    setup.config = "[Hosts]\n3com-news\nno-such-host.invalid\n3.3.3.3x\n[Groups]\nmisc.test\n";
    setup.hosts = "127.0.0.2 3com-news\n";
    setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("411 no")}};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report,
              "               Host               | misc.test                           \n"
              "3com-news             posting ok  |    Absent                           \n"
              "no-such-host.invalid  - No respond\n"
              "3.3.3.3x              - No respond");
    EXPECT_TRUE(testing::holds(
        result.console, "\nConnecting to no-such-host.invalid\nCould not get IP address!\n"));
    EXPECT_TRUE(
        testing::holds(result.console, "\nConnecting to 3.3.3.3x\nCould not get IP address!\n"));
}

TEST_F(survey_e2e, a_server_listed_twice_gets_two_rows_and_rows_keep_their_order) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {{"127.0.0.2", send_line("200 two") + answer("411 no")},
                     {"127.0.0.3", send_line("201 three") + answer("211 0 0 0 misc.test")}};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report,
              "               Host               | misc.test                           \n"
              "127.0.0.2             posting ok  |    Absent                           \n"
              "127.0.0.3             no posting  |    No articles                      \n"
              "127.0.0.2             posting ok  |    Absent                           ");
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\nGROUP misc.test\r\n");
}

// The config goes one past both limits, with 13 servers and 6 groups; what lies past them leaves
// no trace in the report. received[12] belongs to the thirteenth server, received[11] to the last
// one surveyed.
TEST_F(survey_e2e, twelve_servers_and_five_groups_at_most) {
    survey_setup setup;
    std::string config = "[Hosts]\n";
    std::string script = send_line("200 ready");
    for (int i = 1; i <= 13; ++i) {
        config += "127.0.0." + std::to_string(i + 1) + "\n";
    }
    config += "[Groups]\n";
    for (int g = 1; g <= 6; ++g) {
        config += "group.number" + std::to_string(g) + "\n";
    }
    for (int g = 1; g <= 5; ++g) {
        script += answer("211 0 0 0 group");
    }
    for (int i = 1; i <= 13; ++i) {
        setup.servers.push_back({"127.0.0." + std::to_string(i + 1), script});
    }
    setup.config = config;
    const auto result = run_survey(setup);
    ASSERT_TRUE(result.report);
    std::string expected = "               Host               ";
    for (int g = 1; g <= 5; ++g) {
        expected += "| group.number" + std::to_string(g) + "                       ";
    }
    for (int i = 1; i <= 12; ++i) {
        const std::string host = "127.0.0." + std::to_string(i + 1);
        // The host fills 21 characters and the status 13, together the 34 of the Host heading, so
        // cells start below their headings. A row brings its line feed in front, which leaves the
        // report without one at its end.
        expected += "\n" + host + std::string(21 - host.size(), ' ') + " posting ok  ";
        for (int g = 1; g <= 5; ++g) {
            expected += "|    No articles                      ";
        }
    }
    EXPECT_EQ(*result.report, expected);
    EXPECT_EQ(result.received[12], "");
    EXPECT_EQ(result.received[11].find("group.number6"), std::string::npos);
}

// A survey that reached nobody still exits with 0. The old report is the longer one, so writing
// over it without cutting the file would leave its tail behind the new text.
TEST_F(survey_e2e, every_server_failing_still_replaces_the_report) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.9\n";
    setup.existing_report = "an old report that is much longer than the new one will be\n";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report,
              "               Host               \n127.0.0.9             - No respond");
    EXPECT_EQ(result.console,
              "\nConnecting to 127.0.0.9\nCould not connect to 127.0.0.9:119: Connection "
              "refused\nError connecting socket!!\n");
}

// Over real TCP, with pauses that make the receives fall where they would
// hurt: the key of the Date line split, the block's final point apart from its
// line end. Nothing of a block is left for the next group's reply.
TEST_F(survey_e2e, replies_are_framed_by_lines_not_by_receives) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\nalt.test\n";
    // The numbers exceed 32 bits: the report shows the count, 5000000000, while STAT asks for the
    // last number, 9000000000. The Subject line ends in a point just before a pause, which must
    // not pass for the end of the block.
    setup.servers = {
        {"127.0.0.2", send_line("400 service unavailable") + "close\n"},
        {"127.0.0.3", "send 200 rea\npause 50\nsend dy\\r\npause 50\nsend \\n\n" +
                          answer("211 5000000000 1 9000000000 misc.test") +
                          answer("223 9000000000 <a>") +
                          "read\nsend 221 9000000000 <a>\\r\\nSubject: a.\npause 50\n"
                          "send \\r\\nDa\npause 50\nsend te: Mon, 21 Dec 2026\\r\\n.\npause 50\n"
                          "send \\r\\n\n" +
                          answer("411 no such group")},
    };
    const auto result = run_survey(setup);
    // Ten digits overflow the count's 5 characters and are not cut, so this cell grows from 37
    // characters to 42 and pushes what follows to the right.
    EXPECT_EQ(result.report,
              "               Host               | misc.test                           | alt.test"
              "                            \n"
              "127.0.0.2             - Connection refused\n"
              "127.0.0.3             posting ok  |5000000000," +
                  std::string(12, ' ') +
                  " Mon, 21 Dec 2026  |    Absent"
                  "                           ");
    EXPECT_EQ(result.received[0], "");
    EXPECT_EQ(result.received[1],
              "GROUP misc.test\r\nSTAT 9000000000\r\nHEAD\r\nGROUP alt.test\r\n");
}

// The rest of a reply line too long for the buffer is dropped with it, so each
// later command still reads its own reply.
TEST_F(survey_e2e, a_10_kb_group_reply_line_shifts_nothing) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\nalt.test\ncomp.test\n";
    // The 411 at the front of the line is enough to call misc.test absent. Were the surplus left
    // unread, alt.test would take it for the reply to its own GROUP, and the later commands would
    // be off as well.
    setup.servers = {{"127.0.0.2", send_line("200 ready") +
                                       "read\nsend 411 \nrepeat 10240 x\nsend \\r\\n\n" +
                                       carried_group("alt.test", 3, 3, "Mon, 21 Dec 2026") +
                                       answer("211 0 0 0 comp.test")}};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report,
              "               Host               | misc.test                           | alt.test"
              "                            | comp.test                           \n"
              "127.0.0.2             posting ok  |    Absent                           |    3," +
                  std::string(13, ' ') + "Mon, 21 Dec 2026  |    No articles" +
                  std::string(22, ' '));
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\nGROUP alt.test\r\nSTAT 3\r\nHEAD\r\n"
                                  "GROUP comp.test\r\n");
}

} // namespace
} // namespace feedwatch
