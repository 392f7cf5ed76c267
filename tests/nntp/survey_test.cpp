/*
 * Plays NNTP dialogues from a scripted server against the survey and compares two results: the row
 * it writes to the report and the commands the server received. A table holds the single
 * dialogues; the split tests replay one longer dialogue in pieces of many sizes, plain and inside
 * TLS, and expect one unchanged row. The socket bounds are shared state outside the connections,
 * so a test that shortens them puts the defaults back before it ends. Console output is captured
 * during a survey to keep it out of the test log. The clock tests at the end need no server, as
 * they pass fixed times to clock_offset.
 */
#include "nntp/survey.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/freshness.h"
#include "support/case_name.h"
#include "support/process_state.h"
#include "support/survey_row.h"

#include "support/script_server.h"
#include "support/short_bounds.h"
#include "support/test_pki.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::send_line;
using lines = std::vector<std::string>;

// One dialogue with its two expected results. The row must match to the last blank, since the
// report is laid out in columns of fixed width.
struct survey_case {
    const char* name;
    std::string script;
    std::vector<std::string> groups;
    std::string row; // what the survey writes behind the host cell
    // Whole lines with their CR LF, in the order of arrival. An empty list demands that the server
    // got no command.
    lines commands;  // what the server received
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const survey_case& c, std::ostream* out) {
    *out << c.name;
}

// These strings are built at run time in the order they stand here, and the table below is made
// from them, so they must stay above it.
const std::string date = "Mon, 12 Jan 98 10:15:00 GMT";
// A date keeps the blank in front of it and is right-aligned in 29 characters. These 27 characters
// with their blank make 28, so one more blank pads them, and two blanks close the cell. The 31
// characters in long_date_is_cut make 32 with their blank, so the last three, "GMT", are lost.
const std::string date_part = "  Mon, 12 Jan 98 10:15:00 GMT  ";
// " Mon" right-aligned in 29, then two blanks.
const std::string mon_part = std::string(26, ' ') + "Mon  ";
// Stands behind the article count when STAT succeeded but no date was found: HEAD was refused, or
// its block held no Date line.
const std::string no_date = "                            ...";
const std::string absent = "|    Absent                           ";
// Written when the connection ended before the reply, and also when the group name is too long for
// a command. In the second case nothing is sent for that group and the next one is still asked.
const std::string no_reply = "|    No reply                         ";
// The order matters: STAT makes the article with the group's last number the current one, and HEAD
// without an argument reads the current article.
const lines group_stat_head = {"GROUP misc.test\r\n", "STAT 934\r\n", "HEAD\r\n"};

// The cell shows the first number of the GROUP reply, while STAT asks for the last:
// numbers_past_32_bits shows 5000000000 and sends STAT 9000000000. "211 5 1" lacks the last
// number, so the count 5 is kept and STAT gets 0. The group name in a command comes from the list
// of groups, not from the reply, which is why "g" in a reply does no harm where g.g was asked.
const survey_case survey_cases[] = {
    {"posting_server_with_a_dated_group",
     send_line("200 ready") + carried_group("misc.test", 934, 934, date),
     {"misc.test"},
     " posting ok  |  934," + date_part,
     group_stat_head},
    {"greeting_201_still_asks",
     send_line("201 no posting") + carried_group("misc.test", 934, 934, date),
     {"misc.test"},
     " no posting  |  934," + date_part,
     group_stat_head},
    // What no news server ready for readers sends: no group is asked.
    {"greeting_that_is_no_reply",
     send_line("hello") + "hold\n",
     {"misc.test"},
     " no posting  ",
     {}},
    {"refused_502",
     send_line("502 go away") + "hold\n",
     {"misc.test"},
     " - Connection refused",
     {}},
    {"unavailable_400",
     send_line("400 service unavailable") + "close\n",
     {"misc.test"},
     " - Connection refused",
     {}},
    {"greeting_not_received", "close\n", {"misc.test"}, "", {}},
    {"no_groups", send_line("200 ready") + "hold\n", {}, " posting ok  ", {}},
    {"absent_group",
     send_line("200 ready") + answer("411 no such group"),
     {"alt.none"},
     " posting ok  " + absent,
     {"GROUP alt.none\r\n"}},
    {"no_articles",
     send_line("200 ready") + answer("211 0 0 0 misc.test"),
     {"misc.test"},
     " posting ok  |    No articles                      ",
     {"GROUP misc.test\r\n"}},
    {"fewer_than_four_fields_stats_article_0",
     send_line("200 ready") + answer("211 5 1") + answer("423 no such article"),
     {"misc.test"},
     " posting ok  |    5, Article not retrieved         ",
     {"GROUP misc.test\r\n", "STAT 0\r\n"}},
    {"head_refused",
     send_line("200 ready") + answer("211 5 1 5 g") + answer("223 5 <a>") +
         answer("430 no article"),
     {"g.g"},
     " posting ok  |    5," + no_date,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n"}},
    {"head_without_date",
     send_line("200 ready") + answer("211 5 1 5 g") + answer("223 5 <a>") + "read\n" +
         send_line("221 5 <a>\\r\\nFrom: x\\r\\n."),
     {"g.g"},
     " posting ok  |    5," + no_date,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n"}},
    {"long_date_is_cut",
     send_line("200 ready") + carried_group("g", 250, 250, "Tuesday, 13-Jan-98 08:00:00 GMT"),
     {"g.g"},
     " posting ok  |  250, Tuesday, 13-Jan-98 08:00:00   ",
     {"GROUP g.g\r\n", "STAT 250\r\n", "HEAD\r\n"}},
    {"numbers_past_32_bits",
     send_line("200 ready") + carried_group("g", 5000000000, 9000000000, date),
     {"g.g"},
     " posting ok  |5000000000," + date_part,
     {"GROUP g.g\r\n", "STAT 9000000000\r\n", "HEAD\r\n"}},
    {"connection_gone_gives_no_reply_cells",
     send_line("200 ready") + "close\n",
     {"a.a", "b.b"},
     " posting ok  " + no_reply + no_reply,
     {}},
    {"head_block_cut_off",
     send_line("200 ready") + answer("211 5 1 5 g") + answer("223 5 <a>") +
         "read\nsend 221 5 <a>\\r\\nDate: Mon\\r\\n\nclose\n",
     {"g.g", "h.h"},
     " posting ok  |    5, Header not retrieved          " + no_reply,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n"}},
    {"group_name_too_long_to_send",
     send_line("200 ready") + answer("411 no"),
     {std::string(130, 'g'), "h.h"},
     " posting ok  " + no_reply + absent,
     {"GROUP h.h\r\n"}},
    // Replies split where TCP may split them; the report must not change.
    {"group_reply_cr_and_lf_apart",
     send_line("200 ready") + "read\nsend 211 0 0 0 a\\r\nsend \\n\n" + answer("411 no"),
     {"a.a", "b.b"},
     " posting ok  |    No articles                      " + absent,
     {"GROUP a.a\r\n", "GROUP b.b\r\n"}},
    {"block_end_point_apart_from_its_line_end",
     send_line("200 ready") + answer("211 5 1 5 g") + answer("223 5 <a>") +
         "read\nsend 221 5 <a>\\r\\nDate: Mon\\r\\n.\nsend \\r\\n\n" + answer("411 no"),
     {"g.g", "h.h"},
     " posting ok  |    5," + mon_part + absent,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n", "GROUP h.h\r\n"}},
    {"date_key_split_between_receives",
     send_line("200 ready") + answer("211 5 1 5 g") + answer("223 5 <a>") +
         "read\nsend 221 5 <a>\\r\\nFrom: x\\r\\nDa\nsend te: Mon\\r\nsend \\n.\\r\\n\n",
     {"g.g"},
     " posting ok  |    5," + mon_part,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n"}},
    {"point_ending_a_receive_inside_a_header",
     send_line("200 ready") + answer("211 5 1 5 g") + answer("223 5 <a>") +
         "read\nsend 221 5 <a>\\r\\nSubject: a.\nsend \\r\\nDate: Mon\\r\\n.\\r\\n\n",
     {"g.g"},
     " posting ok  |    5," + mon_part,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n"}},
    {"lf_only_server",
     "send 200 ready\\n\nread\nsend 211 5 1 5 g\\n\nread\nsend 223 5 <a>\\n\n"
     "read\nsend 221 5 <a>\\nFrom: x\\nDate: Mon\\n.\\n\n",
     {"g.g"},
     " posting ok  |    5," + mon_part,
     {"GROUP g.g\r\n", "STAT 5\r\n", "HEAD\r\n"}},
};

// TearDown runs even when a case fails, so shortened bounds do not reach the tests that follow.
class survey : public ::testing::TestWithParam<survey_case> {
  protected:
    void SetUp() override { set_socket_bounds(testing::SHORT_SOCKET_BOUNDS); }
    void TearDown() override { set_socket_bounds(DEFAULT_SOCKET_BOUNDS); }
};

TEST_P(survey, writes_the_row_and_sends_the_commands) {
    const auto& given = GetParam();
    testing::scripted_pair peer(given.script);
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    testing::survey_row(peer.client(), given.groups, report.stream());
    ::testing::internal::GetCapturedStdout();
    // Ends the client's side before finish() collects the commands, because a script ending in
    // "hold" does not close the connection itself.
    peer.client().shut_down();
    EXPECT_EQ(report.text(), given.row);
    EXPECT_EQ(peer.finish(), given.commands);
}

INSTANTIATE_TEST_SUITE_P(cases, survey, ::testing::ValuesIn(survey_cases), testing::by_case_name());

// A HEAD answered with no header block read no article: the cell shows no
// date, the result says the HEAD was refused and with which code.
TEST(survey_head, a_refused_head_is_no_article_read) {
    // This test has no fixture, so it sets the bounds here and restores them itself. The checks in
    // it are EXPECT and not ASSERT, so a failure cannot skip the restoring.
    set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
    testing::scripted_pair peer(send_line("200 ready") + answer("211 5 1 5 g") +
                                answer("223 5 <a>") + answer("503 program fault"));
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    survey_outcome outcome;
    outcome.group_list = {"g.g"};
    outcome.servers.push_back(
        testing::survey_row(peer.client(), outcome.group_list, report.stream()));
    ::testing::internal::GetCapturedStdout();
    peer.client().shut_down();
    set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
    // The same cell as for a header block without a date. The row cannot tell the two apart, so
    // the failure and the code are checked in the result.
    EXPECT_EQ(report.text(), " posting ok  |    5," + no_date);
    const group_result& group = outcome.servers[0].groups[0];
    EXPECT_EQ(group.failure, group_failure::head_refused);
    EXPECT_EQ(group.code, 503);
    // Both calls work on the outcome in place, and the dereference below relies on freshness
    // having been set. STAT did find article 5, yet the number of articles read must stay 0.
    fill_freshness(outcome);
    fill_article_freshness(outcome);
    EXPECT_EQ(outcome.servers[0].groups[0].freshness->articles_read, 0);
}

// However the server's bytes are split into receives, the row is the same.
const std::string split_dialogue =
    send_line("200 ready") + carried_group("misc.test", 934, 934, date) +
    answer("211 0 0 0 alt.test") + answer("211 17 1 17 news.groups") + answer("423 gone");
// The order must follow the answers in split_dialogue: a group read to its date, one without
// articles, and one whose STAT is refused with 423.
const std::vector<std::string> split_groups{"misc.test", "alt.test", "news.groups"};
const std::string split_row = " posting ok  |  934," + date_part +
                              "|    No articles                      |   17, "
                              "Article not retrieved         ";

// Returns the row alone; the commands are not compared here. The peer belongs to the caller, which
// makes a new one for each piece size because a script is played once.
std::string surveyed_row(testing::scripted_pair& peer) {
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    testing::survey_row(peer.client(), split_groups, report.stream());
    ::testing::internal::GetCapturedStdout();
    return report.text();
}

TEST(survey_splits, every_piece_size_gives_the_same_row) {
    set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
    // The sizes move the cut through the replies. The greeting "200 ready" has 11 bytes with its
    // line end, so pieces of 10 part its CR from its LF, and pieces of 1 part them in every reply.
    for (int piece = 1; piece <= 48; ++piece) {
        testing::scripted_pair peer("pieces " + std::to_string(piece) + "\n" + split_dialogue);
        EXPECT_EQ(surveyed_row(peer), split_row) << "pieces of " << piece << " bytes";
    }
    set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
}

// TLS records cut at any byte: pieces of one byte split every record everywhere.
TEST(survey_splits, tls_records_split_anywhere_give_the_same_row) {
    set_socket_bounds(testing::TLS_TEST_BOUNDS);
    const auto identity = testing::test_identity("server");
    // Eleven sizes that thin out as they grow, each with a connection and a handshake of its own;
    // the identity is made once and used for them all.
    for (int piece : {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89}) {
        testing::scripted_pair peer("pieces " + std::to_string(piece) + "\n" + split_dialogue,
                                    identity);
        EXPECT_EQ(surveyed_row(peer), split_row) << "pieces of " << piece << " bytes";
    }
    set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// The offset is taken at the middle of the DATE round trip.
TEST(clock_offset, is_taken_at_the_middle_of_the_round_trip) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // A whole second, so fractions in the cases come from sent_after and round_trip alone.
    const std::chrono::system_clock::time_point at{seconds{1'000'000}};
    struct clock_case {
        std::int64_t utc;        // the server's DATE
        milliseconds sent_after; // our clock at the command, past `at`
        milliseconds round_trip;
        // Server time minus ours in whole seconds: positive when the server is ahead.
        std::int64_t offset;
    };
    // The first case tells the middle from both ends. The middle is 1'000'001.25, in whole seconds
    // 1'000'001, which gives 0; measured from the sending it would be 1, and from the arrival at
    // 1'000'002.5 it would be -1. In the third case the middle is 1'000'000.5, so 1'003'600 gives
    // 3600.
    const std::vector<clock_case> cases{
        // The same clock, a reply 2.5 s slow: the server read its clock 1.25 s in.
        {1'000'001, milliseconds{0}, milliseconds{2500}, 0},
        {1'000'000, milliseconds{100}, milliseconds{40}, 0},
        // An hour ahead and a minute behind, whatever the reply's delay.
        {1'003'600, milliseconds{0}, milliseconds{1000}, 3600},
        {999'940, milliseconds{0}, milliseconds{1000}, -60},
    };
    for (const auto& c : cases) {
        const auto sent = at + c.sent_after;
        EXPECT_EQ(clock_offset(c.utc, sent, sent + c.round_trip), c.offset) << c.utc;
    }
    // This many seconds fit into 64 bits, but not once they are counted in microseconds or
    // nanoseconds as a system clock does. The answer must be no offset instead of an overflowed
    // number.
    EXPECT_EQ(clock_offset(INT64_MAX / 10, at, at), std::nullopt);
}

} // namespace
} // namespace feedwatch
