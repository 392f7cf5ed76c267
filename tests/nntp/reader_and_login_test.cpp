// Servers that ask first: reader mode on 401, a login on 480. Each case is a
// scripted server; the row, the commands it received and the console are
// checked, and no password may reach the console or the report.
#include "nntp/survey.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nntp/exchange.h"
#include "report/check.h"
#include "report/json.h"
#include "report/metrics.h"
#include "support/case_name.h"
#include "support/process_state.h"
#include "support/script_server.h"
#include "support/short_bounds.h"
#include "support/survey_row.h"
#include "support/test_pki.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::send_line;
using lines = std::vector<std::string>;

// Ten characters long, which shows in the expected date cell: there the password is replaced by
// ten asterisks, while the console shows eight whatever the length.
const std::string password = "s3cret-Pw!";
const credentials reader_login{"reader", password};
const std::string tls_host = "news.tls.test";

// Each of these cells is 38 characters wide; the tests work out from a row's length how many
// groups it covers.
const std::string no_articles = "|    No articles                      ";
const std::string absent = "|    Absent                           ";
// Stands for a 401 that was not overcome: MODE READER refused, left without a reply, or followed
// by another 401. The remaining groups get the same cell without being asked.
const std::string reading_refused = "|    Reading refused                  ";
// No login was sent: no credentials were found, the connection is not encrypted, or the password
// holds a line break.
const std::string login_required = "|    Login required                   ";
// A login was tried and did not help: USER or PASS was refused, or the server still answered 480
// after accepting it.
const std::string login_refused = "|    Login refused                    ";

const std::string group_a = "GROUP a.test\r\n";
const std::string group_b = "GROUP b.test\r\n";
// Sent after a 401, and a second time only if it met a 480 itself and the login then succeeded.
// The GROUP command that met the 401 is repeated afterwards.
const std::string mode_reader = "MODE READER\r\n";
const std::string user = "AUTHINFO USER reader\r\n";
// The server must receive the real password; the masked form belongs to the console alone.
const std::string pass = "AUTHINFO PASS " + password + "\r\n";

// A group with a count of 0 is settled by this one reply, so no STAT or HEAD follows it.
const std::string empty_a = answer("211 0 0 0 a.test");
const std::string empty_b = answer("211 0 0 0 b.test");
// Answers two commands, USER and then PASS. A server that says 281 straight after USER gets no
// PASS.
const std::string user_then_pass = answer("381 password please") + answer("281 welcome");
const std::string plain_login_line = "The server asks for a login; credentials are sent only over "
                                     "an encrypted connection (nntps://).";

// One scripted dialogue with the row, the commands and the console line it must lead to.
struct access_case {
    const char* name;
    bool tls;
    std::optional<credentials> found; // what .netrc holds for the host
    // The server's side in order: send_line speaks unasked, as a greeting does, while answer waits
    // for a command first.
    std::string script;
    std::string row; // behind the host cell
    // Compared as a whole list, so a command too many fails the case just as a missing one does.
    lines commands;
    std::string console_line{}; // a line the console must hold
};

// GoogleTest calls this to describe the parameter, so a failure shows the case's name and not the
// bytes of the struct.
void PrintTo(const access_case& c, std::ostream* out) {
    *out << c.name;
}

// The posting cell follows the reply to MODE READER when that succeeds: a greeting of 200 followed
// by 201 reads "no posting", and 201 followed by 200 reads "posting ok". A successful login is
// followed by the command that met the 480, be it GROUP or MODE READER. After a failed login the
// next group is still asked for, but no second login is tried. Where the server closes after
// refusing USER, the first group reads "Login refused" and the second "No reply".
const access_case access_cases[] = {
    {"transit_server_becomes_a_reader_once",
     false,
     std::nullopt,
     send_line("200 transit mode") + answer("401 MODE-READER") + answer("201 reader ready") +
         empty_a + answer("411 no such group"),
     " no posting  " + no_articles + absent,
     {group_a, mode_reader, group_a, group_b}},
    {"reader_mode_refused_and_the_connection_closed",
     false,
     std::nullopt,
     send_line("200 transit mode") + answer("401 MODE-READER") + answer("502 no reading") +
         "close\n",
     " posting ok  " + reading_refused + reading_refused,
     {group_a, mode_reader}},
    {"still_401_after_reader_mode",
     false,
     std::nullopt,
     send_line("201 transit mode") + answer("401 MODE-READER") + answer("200 reader ready") +
         answer("401 MODE-READER"),
     " posting ok  " + reading_refused + reading_refused,
     {group_a, mode_reader, group_a}},
    {"reader_mode_without_reply",
     false,
     std::nullopt,
     send_line("200 transit mode") + answer("401 MODE-READER") + "read\nhold\n",
     " posting ok  " + reading_refused + reading_refused,
     {group_a, mode_reader}},
    {"login_on_the_first_group",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + user_then_pass + empty_a + empty_b,
     " posting ok  " + no_articles + no_articles,
     {group_a, user, pass, group_a, group_b},
     "AUTHINFO PASS ********\r\n"},
    {"login_asked_and_no_credentials",
     true,
     std::nullopt,
     send_line("200 ready") + answer("480 login first") + answer("480 login first"),
     " posting ok  " + login_required + login_required,
     {group_a, group_b},
     "The server asks for a login; .netrc holds no usable login for news.tls.test."},
    {"password_refused_and_not_tried_again",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + answer("381 password please") +
         answer("481 no") + answer("480 login first"),
     " posting ok  " + login_refused + login_refused,
     {group_a, user, pass, group_b}},
    {"accepted_straight_after_user",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + answer("281 welcome") + empty_a,
     " posting ok  " + no_articles,
     {group_a, user, group_a}},
    {"user_refused",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + answer("502 go away") + "close\n",
     " posting ok  " + login_refused + "|    No reply                         ",
     {group_a, user}},
    {"login_asked_only_for_the_second_group",
     true,
     reader_login,
     send_line("200 ready") + empty_a + answer("480 login first") + user_then_pass +
         answer("411 no such group"),
     " posting ok  " + no_articles + absent,
     {group_a, group_b, user, pass, group_b}},
    {"login_asked_for_mode_reader",
     true,
     reader_login,
     send_line("200 transit mode") + answer("401 MODE-READER") + answer("480 login first") +
         user_then_pass + answer("201 reader ready") + empty_a,
     " no posting  " + no_articles,
     {group_a, mode_reader, user, pass, mode_reader, group_a}},
    {"mode_reader_asks_for_a_login_that_is_missing",
     true,
     std::nullopt,
     send_line("200 transit mode") + answer("401 MODE-READER") + answer("480 login first"),
     " posting ok  " + login_required + login_required,
     {group_a, mode_reader}},
    {"still_480_after_a_login",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + user_then_pass +
         answer("480 login first") + answer("480 login first"),
     " posting ok  " + login_refused + login_refused,
     {group_a, user, pass, group_a, group_b}},
    {"plain_connection_never_sends_credentials",
     false,
     reader_login,
     send_line("200 ready") + answer("480 login first") + answer("480 login first"),
     " posting ok  " + login_required + login_required,
     {group_a, group_b},
     plain_login_line},
    {"a_password_holding_a_line_break_is_not_sent",
     true,
     credentials{"reader", "pw\r\nQUIT"},
     send_line("200 ready") + answer("480 login first"),
     " posting ok  " + login_required,
     {group_a}},
    {"a_server_echoing_the_password_back",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + answer("381 password please") +
         answer("481 wrong password " + password + " for reader"),
     " posting ok  " + login_refused,
     {group_a, user, pass},
     "481 wrong password ******** for reader\r\n"},
    {"a_server_sending_the_password_back_in_a_date",
     true,
     reader_login,
     send_line("200 ready") + answer("480 login first") + user_then_pass +
         testing::carried_group("a.test", 3, 3, "Tue " + password + " GMT"),
     " posting ok  |    3," + std::string(11, ' ') + "Tue ********** GMT  ",
     {group_a, user, pass, group_a, "STAT 3\r\n", "HEAD\r\n"}},
};

class reader_and_login : public ::testing::TestWithParam<access_case> {
  protected:
    // The socket bounds outlive a single test, so they are set before each case and put back after
    // it.
    void SetUp() override { set_socket_bounds(testing::TLS_TEST_BOUNDS); }
    void TearDown() override { set_socket_bounds(DEFAULT_SOCKET_BOUNDS); }
};

TEST_P(reader_and_login, writes_the_row_and_sends_only_what_was_asked_for) {
    const auto& given = GetParam();
    // Cases without TLS swap the bounds from SetUp for the short ones, which matters for the
    // server that holds the connection open and never replies.
    if (!given.tls) {
        set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
    }
    std::vector<std::string> groups{"a.test", "b.test"};
    // The first cell takes 13 characters and each group 38, so a row for two groups has 89. A
    // shorter one, 51 for a single group, means that only a.test is surveyed.
    if (given.row.size() < 13 + 2 * 38) {
        groups.resize(1);
    }
    // The pair is built in one of two ways, with a TLS identity and host name or without, so it
    // stays empty until the case decides.
    std::optional<testing::scripted_pair> peer;
    if (given.tls) {
        peer.emplace(given.script, testing::test_identity("server"), tls_host);
    } else {
        peer.emplace(given.script);
    }
    int lookups = 0;
    // Stands in for the .netrc lookup: it counts its calls and checks that the host asked about is
    // the one connected to.
    const login_context login{tls_host, [&](std::string_view host) {
                                  ++lookups;
                                  EXPECT_EQ(host, tls_host);
                                  return given.found;
                              }};
    // The row goes to memory while the console goes to standard output, so that the two can be
    // checked apart.
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    testing::survey_row(peer->client(), groups, report.stream(), login);
    const std::string console = ::testing::internal::GetCapturedStdout();
    peer->client().shut_down();
    const std::string row = report.text();
    EXPECT_EQ(row, given.row);
    EXPECT_EQ(peer->finish(), given.commands);
    // At most one and not exactly one, since cases that never meet a 480 have no need of
    // credentials.
    EXPECT_LE(lookups, 1) << "credentials looked up more than once";
    if (!given.console_line.empty()) {
        EXPECT_TRUE(testing::holds(console, given.console_line));
    }
    // Checked in every case, also those that expect no particular console line.
    EXPECT_EQ(console.find(password), std::string::npos) << console;
    EXPECT_EQ(row.find(password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(table, reader_and_login, ::testing::ValuesIn(access_cases),
                         testing::by_case_name());

// A logged-in server that sends the password back, in pieces or as its
// numbers: no part of it reaches the console, the row or the JSON document.
struct echoed_password_case {
    const char* name;
    std::string password;
    std::string script; // behind the login
    // Behind the host cell, as in the cases above.
    std::string row;
    lines commands; // behind the login
    // Has to appear in the console as one run, line breaks between the received pieces included.
    std::string console_part;
};

void PrintTo(const echoed_password_case& c, std::ostream* out) {
    *out << c.name;
}

// The backslashes are doubled because the script line must hold the escapes as text; a real line
// break would end the script's command. The lone point closes the header block.
const std::string date_line = "Date: Tue, 22 Dec 2026\\r\\n.\\r\\n";
// Fills the cell behind the count: 31 characters, which with "|    3," make the usual 38.
const std::string date_part = std::string(12, ' ') + " Tue, 22 Dec 2026  ";
// 17 characters long, so the filler takes 8,191 - 4 - 17 = 8,170, and "s3cr" is the last thing
// kept of the line. The reply still begins as a valid 211 with count 0, so the row reads "No
// articles".
const std::string overlong_start = "211 0 0 0 a.test ";
// The password begins 4 bytes before the end of the 8,191 kept.
const std::string overlong_filler(RESPONSE_BUFFER_SIZE - 1 - 4 - overlong_start.size(), 'x');

// In the first case "s3cr" ends one piece and "et-Pw!" begins the next: the console breaks the
// line after "X-Echo: " and then shows the password as eight asterisks. In the second the rest of
// the line is dropped, so the four characters kept become four asterisks. In the third the
// password is a number: it is masked in the replies and in our own STAT command, and the count
// cell shows nine asterisks, one for each digit, which makes that cell wider than 38.
const echoed_password_case echoed_password_cases[] = {
    {"in_two_tls_records_of_a_header_block",
     password,
     answer("211 3 1 3 a.test") + answer("223 3 <3@test>") +
         "read\nsend 221 3 <3@test> head\\r\\nX-Echo: s3cr\nsend et-Pw!\\r\\n" + date_line + "\n",
     " posting ok  |    3," + date_part,
     {group_a, "STAT 3\r\n", "HEAD\r\n"},
     "221 3 <3@test> head\r\nX-Echo: \n********\r\nDate: Tue, 22 Dec 2026\r\n.\r\n\n"},
    {"across_the_end_of_an_overlong_lines_kept_part",
     password,
     "read\nsend " + overlong_start + overlong_filler + password + " and on\\r\\n\n" + empty_b,
     " posting ok  " + no_articles + no_articles,
     {group_a, group_b},
     "xxxx****\nGROUP b.test\r\n\n211 0 0 0 b.test\r\n\n"},
    {"all_digits_as_the_count_and_the_newest_number",
     "987654321",
     answer("211 987654321 1 987654321 a.test") + answer("223 987654321 <n@test>") + "read\nsend " +
         "221 987654321 <n@test>\\r\\n" + date_line + "\n",
     " posting ok  |*********," + date_part,
     {group_a, "STAT 987654321\r\n", "HEAD\r\n"},
     "211 ******** 1 ******** a.test\r\n\nSTAT ********\r\n\n223 ******** <n@test>\r\n\n"
     "HEAD\r\n\n221 ******** <n@test>\r\n"},
};

class echoed_password : public ::testing::TestWithParam<echoed_password_case> {
  protected:
    // Each of these cases runs over TLS, so there is no switch to the shorter bounds here.
    void SetUp() override { set_socket_bounds(testing::TLS_TEST_BOUNDS); }
    void TearDown() override { set_socket_bounds(DEFAULT_SOCKET_BOUNDS); }
};

TEST_P(echoed_password, reaches_no_output_whole_or_in_part) {
    const auto& given = GetParam();
    const credentials found{"reader", given.password};
    // The login is the same for each case: a greeting, 480 to the first GROUP, then USER and PASS
    // accepted. The case's own script starts with the reply to the repeated GROUP.
    testing::scripted_pair peer(send_line("200 ready") + answer("480 login first") +
                                    user_then_pass + given.script,
                                testing::test_identity("server"), tls_host);
    const login_context login{tls_host, [&](std::string_view) { return found; }};
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    lines groups{"a.test", "b.test"};
    // The same reckoning as above: fewer than 89 characters means one group. The all-digit row has
    // 55 because of its wide count cell.
    if (given.row.size() < 13 + 2 * 38) {
        groups.resize(1);
    }
    const server_result result = testing::survey_row(peer.client(), groups, report.stream(), login);
    const std::string console = ::testing::internal::GetCapturedStdout();
    peer.client().shut_down();
    const std::string row = report.text();
    EXPECT_EQ(row, given.row);
    // The login's three commands come first, then the case's own, which begin with GROUP a.test
    // again.
    lines commands{group_a, user, "AUTHINFO PASS " + given.password + "\r\n"};
    commands.insert(commands.end(), given.commands.begin(), given.commands.end());
    EXPECT_EQ(peer.finish(), commands);
    EXPECT_TRUE(testing::holds(console, given.console_part));
    // A survey of this one server is put together by hand, so that the result can pass through the
    // JSON, check and metrics output as well as the row.
    survey_outcome outcome;
    outcome.group_list = groups;
    outcome.servers.push_back(result);
    // The greeting's measured time is ours, not the server's: its digits
    // could end in a start of a numeric password by chance.
    outcome.servers.back().greeting_seconds = 0.5;
    const std::string json = render_json(outcome, judge_survey(outcome, {}));
    const std::string check =
        render_check(judge_survey(outcome, {}), check_performance(outcome, {}));
    const std::string metrics = render_metrics(outcome, judge_survey(outcome, {}));
    // Each output is searched by itself and named in the failure message.
    for (const auto& [what, text] :
         {std::pair{"console", console}, std::pair{"row", row}, std::pair{"JSON", json},
          std::pair{"check", check}, std::pair{"metrics", metrics}}) {
        EXPECT_EQ(text.find(given.password), std::string::npos) << what << ":\n" << text;
        // Nor a start of it cut off by a line break of ours.
        for (std::size_t length = 2; length < given.password.size(); ++length) {
            EXPECT_EQ(text.find(given.password.substr(0, length) + "\n"), std::string::npos)
                << what << ":\n"
                << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, echoed_password, ::testing::ValuesIn(echoed_password_cases),
                         testing::by_case_name());

// A server that never meets 401 or 480 hears the dialogue it always heard.
TEST(reader_and_login_untouched, an_ordinary_server_hears_no_mode_reader_and_no_login) {
    // This test has no fixture, so it sets the bounds itself and restores them in its last line.
    set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
    testing::scripted_pair peer(send_line("200 ready") + empty_a + answer("411 no such group"));
    int lookups = 0;
    // Credentials are on offer here, so a count of zero shows that the survey did not even look
    // for them.
    const login_context login{"news.test", [&](std::string_view) {
                                  ++lookups;
                                  return std::optional<credentials>(reader_login);
                              }};
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    testing::survey_row(peer.client(), lines{"a.test", "b.test"}, report.stream(), login);
    ::testing::internal::GetCapturedStdout();
    peer.client().shut_down();
    EXPECT_EQ(report.text(), " posting ok  " + no_articles + absent);
    // Two GROUP commands and nothing else: the reader and login steps start only on a 401 or 480.
    EXPECT_EQ(peer.finish(), (lines{group_a, group_b}));
    EXPECT_EQ(lookups, 0);
    set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
}

} // namespace
} // namespace feedwatch
