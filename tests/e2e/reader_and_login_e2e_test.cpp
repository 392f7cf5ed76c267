// Servers in transit mode and servers that want a login, surveyed by the
// built program with a .netrc under a HOME of the test's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::run_survey;
using testing::send_line;

// Surveys scripted servers on loopback addresses and checks how the program goes on after a
// refused GROUP: with MODE READER, with a login, or with a cell saying that a login is required.
// The fixture makes a fresh home directory and a default setup; a test then writes a .netrc there,
// scripts the servers and hands the setup to run_survey. Results are checked on two sides: the
// bytes the servers received, and the program's own report, console and errors. A script must list
// its answers in the order in which the program sends its commands.
const std::string header =
    "               Host               | misc.test                           ";
const std::string password = "e2e-Secret-42";
const std::string login_required = "|    Login required                   ";

class reader_and_login_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        FEEDWATCH_NEEDS_NAMESPACES();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/feedwatch-e2e-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        setup.environment = "HOME=" + home;
        // The order of the hosts is the order of the report's rows. Tests that need other hosts
        // replace the whole text before they run.
        setup.config = "[Hosts]\nnntps://in.tls.test\n127.0.0.3\nnntp://plain.test\n"
                       "[Groups]\nmisc.test\n";
        setup.hosts = "127.0.0.2 in.tls.test\n127.0.0.4 plain.test\n";
    }
    // GoogleTest calls this after a failed assertion too, so the directory and the .netrc in it go
    // either way.
    void TearDown() override { std::filesystem::remove_all(home); }

    // Both named servers get an entry, so a login that is not sent to plain.test cannot be
    // explained by missing credentials.
    void write_netrc(mode_t mode) const {
        write_netrc(mode, "machine in.tls.test login reader password " + password +
                              "\nmachine plain.test login reader password " + password + "\n");
    }
    void write_netrc(mode_t mode, const std::string& text) const {
        const std::string path = home + "/.netrc";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode is set and the program reads it.
        std::ofstream(path) << text;
        // The mode of a newly created file depends on the umask; setting it afterwards gives
        // exactly the permissions the test asks for.
        chmod(path.c_str(), mode);
    }

    std::string home;
    testing::survey_setup setup;
};

const std::string login_first = answer("480 authentication required");

TEST_F(reader_and_login_e2e, a_login_over_tls_a_transit_server_and_a_plain_login_server) {
    write_netrc(0600);
    // One server per way of going on. The first answers GROUP, USER and PASS before carried_group
    // serves the repeated GROUP, STAT and HEAD; the second refuses GROUP with 401 until MODE
    // READER; the third has nothing left to say after its 480.
    setup.servers = {
        {"127.0.0.2",
         send_line("200 ready") + login_first + answer("381 password") + answer("281 ok") +
             carried_group("misc.test", 3, 3, "Tue, 22 Dec 2026 10:00:00 GMT"),
         563, "server"},
        {"127.0.0.3", send_line("200 transit mode") + answer("401 MODE-READER") +
                          answer("201 reader, no posting") +
                          carried_group("misc.test", 5, 7, "Mon, 21 Dec 2026 09:00:00 GMT")},
        {"127.0.0.4", send_line("200 ready") + login_first},
    };
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    // A row has 22 columns for the host as configured and 12 for the posting state. The cell gives
    // the count 5 columns and the date 28, so the 29 characters of a full date lose their last one
    // and end in GM.
    EXPECT_EQ(result.report,
              header +
                  "\nnntps://in.tls.test   posting ok  |    3, Tue, 22 Dec 2026 10:00:00 GM  " +
                  "\n127.0.0.3             no posting  |    5, Mon, 21 Dec 2026 09:00:00 GM  " +
                  "\nnntp://plain.test     posting ok  " + login_required);
    // The checks below index the vector, so a wrong size has to end the test here.
    ASSERT_EQ(result.received.size(), 3u);
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\nAUTHINFO USER reader\r\nAUTHINFO PASS " +
                                      password + "\r\nGROUP misc.test\r\nSTAT 3\r\nHEAD\r\n");
    // The numbers 5 and 7 in this server's script differ on purpose of the check: the report shows
    // 5 as the count, while STAT asks for 7, the newest article.
    EXPECT_EQ(result.received[1],
              "GROUP misc.test\r\nMODE READER\r\nGROUP misc.test\r\nSTAT 7\r\nHEAD\r\n");
    EXPECT_EQ(result.received[2], "GROUP misc.test\r\n") << "credentials crossed plain TCP";
    // The console shows eight stars for a password of 13 characters, while the server above
    // received the real one.
    EXPECT_TRUE(testing::holds(result.console, "\nAUTHINFO USER reader\r\n\n381 password\r\n\n"
                                               "AUTHINFO PASS ********\r\n\n281 ok\r\n"));
    EXPECT_TRUE(testing::holds(result.console, "\nGROUP misc.test\r\n\n480 authentication "
                                               "required\r\n\nThe server asks for a login; "
                                               "credentials are sent only over an encrypted "
                                               "connection (nntps://).\n"));
    EXPECT_EQ(result.console.find(password), std::string::npos);
    EXPECT_EQ(result.errors.find(password), std::string::npos);
    EXPECT_EQ(result.report->find(password), std::string::npos);
}

TEST_F(reader_and_login_e2e, the_json_document_of_a_login_over_tls_holds_no_password) {
    write_netrc(0600);
    setup.arguments = {"--json", "--articles", "0"};
    setup.config = "[Hosts]\nnntps://in.tls.test\n[Groups]\nmisc.test\n";
    // The server sends the password back in the greeting of its login and
    // in the Date of the newest article.
    setup.servers = {
        {"127.0.0.2",
         send_line("200 ready") + login_first + answer("381 password") +
             answer("281 welcome, " + password) +
             carried_group("misc.test", 3, 3, "Tue, 22 Dec 2026 10:00:00 " + password),
         563, "server"},
    };
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(testing::holds(result.console, "\"login\": \"logged_in\""));
    // The match stops at the first star, so the test does not fix how many stars replace the
    // password.
    EXPECT_TRUE(testing::holds(result.console, "\"date\": \"Tue, 22 Dec 2026 10:00:00 *"));
    // Searching for halves also finds a password that was cut before it was masked. With 13
    // characters the pieces start at 0 and 6 and are 6 long; the last character is in neither.
    for (std::size_t half = 0; half < 2; ++half) {
        const std::string part = password.substr(half * password.size() / 2, password.size() / 2);
        EXPECT_EQ(result.console.find(part), std::string::npos) << part << " in:\n"
                                                                << result.console;
    }
    EXPECT_EQ(result.errors.find(password), std::string::npos);
    EXPECT_EQ(result.report->find(password), std::string::npos);
}

// 0177.0.0.1 reaches 127.0.0.1; a certificate for 177.0.0.1 must not pass for it.
TEST_F(reader_and_login_e2e, a_password_goes_only_where_the_certificate_names_the_address) {
    write_netrc(0600, "machine 0177.0.0.1 login reader password " + password +
                          "\nmachine 127.1 login reader password " + password + "\n");
    // A leading 0 makes a part octal, so 0177 is 64 + 56 + 7 = 127, and 127.1 is short for
    // 127.0.0.1. Both entries reach one address, and only the ports 563 and 564 tell the two
    // servers apart.
    setup.config = "[Hosts]\nnntps://0177.0.0.1\nnntps://127.1:564\n[Groups]\nmisc.test\n";
    const std::string wants_login =
        send_line("200 ready") + login_first + answer("381 password") + answer("281 ok");
    setup.servers = {
        {"127.0.0.1", wants_login, 563, "otheraddress"},
        {"127.0.0.1", wants_login + carried_group("misc.test", 3, 3, "Tue, 22 Dec 2026"), 564,
         "server"},
    };
    const auto result = run_survey(setup);
    // A date shorter than its 28 columns is set to the right: 16 characters here, hence 12 blanks
    // before it.
    EXPECT_EQ(result.report, header + "\nnntps://0177.0.0.1    - No respond" +
                                 "\nnntps://127.1:564     posting ok  |    3," +
                                 std::string(12, ' ') + " Tue, 22 Dec 2026  ");
    EXPECT_TRUE(testing::holds(result.console, "\nConnecting to nntps://0177.0.0.1\nTLS "
                                               "handshake failed: IP address mismatch\n"));
    // The check is made against the address in its full form, not against 127.1 as the
    // configuration spells it.
    EXPECT_TRUE(testing::holds(result.console, "certificate verified for 127.0.0.1\n200 ready"));
    // The failed handshake comes before any command, so not even GROUP arrives.
    EXPECT_EQ(result.received[0], "");
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\nAUTHINFO USER reader\r\nAUTHINFO PASS " +
                                      password + "\r\nGROUP misc.test\r\nSTAT 3\r\nHEAD\r\n");
}

// A server that makes an all-digit password its numbers and echoes it back
// in records of 4 bytes: no output of the run holds it, whole or cut.
TEST_F(reader_and_login_e2e, a_password_sent_back_in_pieces_and_as_numbers_is_never_output) {
    // Nine digits can stand as a count and as an article number, so the echo passes through the
    // fields that are parsed as numbers and not only through text.
    const std::string digits = "987654321";
    write_netrc(0600, "machine in.tls.test login reader password " + digits + "\n");
    setup.config = "[Hosts]\nnntps://in.tls.test\n[Groups]\nmisc.test\n";
    const std::string script = send_line("200 ready") + login_first + answer("381 password") +
                               answer("281 ok") + "pieces 4\n" +
                               answer("211 987654321 1 987654321 misc.test") +
                               answer("223 987654321 <n@test>") + "read\n" +
                               send_line("221 987654321 <n@test>\\r\\nX-Echo: 987654321\\r\\n"
                                         "Date: Tue, 22 Dec 2026 10:00:00 GMT\\r\\n.");
    setup.servers = {{"127.0.0.2", script, 563, "server"}};
    // Declared ahead of the runs because the metrics file is read after both of them.
    const testing::metrics_directory metrics;
    setup.arguments = {"--prometheus", metrics.file(), "--articles", "0"};
    const auto plain = run_survey(setup);
    setup.arguments = {"--json", "--articles", "0"};
    const auto json = run_survey(setup);

    // The report masks the count digit for digit, nine stars, where the console puts eight.
    EXPECT_EQ(plain.report, header +
                                "\nnntps://in.tls.test   posting ok  |*********, Tue, 22 Dec 2026 "
                                "10:00:00 GM  ");
    // Masking touches output only: STAT still has to carry the real number, or the server would be
    // asked for another article.
    EXPECT_EQ(plain.received[0],
              "GROUP misc.test\r\nAUTHINFO USER reader\r\nAUTHINFO PASS 987654321\r\n"
              "GROUP misc.test\r\nSTAT 987654321\r\nHEAD\r\n");
    EXPECT_TRUE(testing::holds(plain.console, "211 ******** 1 ******** misc.test\r\n\n"
                                              "STAT ********\r\n\n223 ******** <n@test>\r\n"));
    EXPECT_TRUE(testing::holds(json.console, "\"count\": null"));
    // A missing file becomes an empty text, which then fails the next check.
    const auto metrics_text = testing::read_whole_file(metrics.file()).value_or("");
    EXPECT_TRUE(testing::holds(metrics_text, "feedwatch_server_up{"));
    // The run's own clock and its measures (when it ran, how long the greeting
    // took, when the certificate ends) are digits too, and may end in what
    // begins the password: they are no server's text.
    const std::string metrics_of_servers = std::regex_replace(
        metrics_text,
        std::regex("(feedwatch_(last_run_timestamp|run_duration|server_greeting|"
                   "server_tls_certificate_expiry_timestamp)_seconds(\\{[^}]*\\})?) [0-9.e+-]+"),
        "$1 T");
    // The group takes in the quoted key but not the colon, so "seconds": 1.5 becomes "seconds" T.
    const std::string json_of_servers = std::regex_replace(
        json.console,
        std::regex("(\"(started|finished|seconds|not_after|days_left)\"): [0-9.e+-]+"), "$1 T");
    for (const std::string& output : {plain.console, plain.errors, *plain.report,
                                      metrics_of_servers, json_of_servers, json.errors}) {
        EXPECT_EQ(output.find(digits), std::string::npos) << output;
        // Looks for a cut password at the end of a line: length 4 searches for 9876 and a newline.
        // A single digit is left out, since a 9 may end a line for other reasons.
        for (std::size_t length = 2; length < digits.size(); ++length) {
            EXPECT_EQ(output.find(digits.substr(0, length) + "\n"), std::string::npos) << output;
        }
    }
}

TEST_F(reader_and_login_e2e, a_netrc_others_may_read_is_not_used) {
    write_netrc(0644);
    setup.config = "[Hosts]\nnntps://in.tls.test\nnntps://in.tls.test\n[Groups]\nmisc.test\n";
    const std::string script = send_line("200 ready") + login_first;
    // The host is configured twice, so the script is doubled to serve two connections in turn.
    setup.servers = {{"127.0.0.2", script + script, 563, "server"}};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report, header + "\nnntps://in.tls.test   posting ok  " + login_required +
                                 "\nnntps://in.tls.test   posting ok  " + login_required);
    const std::string refusal =
        "Not using " + home + "/.netrc: group or others have permissions on it (chmod 600 it).\n";
    const auto first = result.console.find(refusal);
    // If nothing was found, first + 1 would wrap round to 0 and the next search would start from
    // the beginning.
    ASSERT_NE(first, std::string::npos) << result.console;
    EXPECT_EQ(result.console.find(refusal, first + 1), std::string::npos) << "told twice";
    // Both connections are recorded in one entry, and neither holds an AUTHINFO.
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\nGROUP misc.test\r\n");
}

} // namespace
} // namespace feedwatch
