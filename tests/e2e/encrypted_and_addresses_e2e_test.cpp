// Entries with schemes, ports and IPv6, names with several addresses, and
// nntps:// servers, surveyed by the built program in a private namespace.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::answer;
using testing::carried_group;
using testing::run_survey;
using testing::send_line;
using testing::survey_setup;

const std::string header =
    "               Host               | misc.test                           ";
const std::string absent = "|    Absent                           ";
const std::string absent_script = send_line("200 ready") + answer("411 no");

class encrypted_and_addresses : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
    survey_setup setup;
};

TEST_F(encrypted_and_addresses, ipv6_literals_and_names_with_several_addresses) {
    setup.config = "[Hosts]\n[::1]\n::1\nnntp://[::1]:8119/\nfallback.test\nsix.test\n"
                   "dual.test\n[Groups]\nmisc.test\n";
    setup.hosts = "127.0.0.2 fallback.test\n127.0.0.3 fallback.test\n::1 six.test\n"
                  "127.0.0.4 dual.test\n::1 dual.test\n";
    setup.servers = {{"::1", absent_script + absent_script + absent_script},
                     {"::1", absent_script, 8119},
                     {"127.0.0.3", absent_script},
                     {"127.0.0.4", absent_script}};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report, header + "\n[::1]                 posting ok  " + absent +
                                 "\n::1                   posting ok  " + absent +
                                 "\nnntp://[::1]:8119/    posting ok  " + absent +
                                 "\nfallback.test         posting ok  " + absent +
                                 "\nsix.test              posting ok  " + absent +
                                 "\ndual.test             posting ok  " + absent);
    // The refused first address is named; the second one answers.
    EXPECT_TRUE(testing::holds(result.console,
                               "\nConnecting to fallback.test\nCould not connect to "
                               "127.0.0.2:119: Connection refused\n200 ready\r\n"));
    // A name of both families: its preferred address (::1) answers at once
    // and the other is never tried; the dialogue as it always was.
    EXPECT_TRUE(testing::holds(result.console, "\nConnecting to dual.test\n200 ready\r\n\n"
                                               "GROUP misc.test\r\n\n411 no\r\n"));
    EXPECT_EQ(result.received[0],
              "GROUP misc.test\r\nGROUP misc.test\r\nGROUP misc.test\r\nGROUP misc.test\r\n");
    EXPECT_EQ(result.received[3], "");
}

TEST_F(encrypted_and_addresses, malformed_entries_are_told_and_never_resolved) {
    setup.config = "[Hosts]\nnews.test:0\nfoo://news.test\n[::1\n[Groups]\nmisc.test\n";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report, header + "\nnews.test:0           - No respond" +
                                 "\nfoo://news.test       - No respond" +
                                 "\n[::1                  - No respond");
    EXPECT_TRUE(testing::holds(result.console, "\nConnecting to news.test:0\nMalformed server "
                                               "entry: port not in 1..65535\n"));
    EXPECT_TRUE(testing::holds(result.console, "\nConnecting to [::1\nMalformed server entry: "
                                               "unbalanced brackets\n"));
}

TEST_F(encrypted_and_addresses, nntps_servers_good_and_bad_then_the_next_server) {
    setup.config = "[Hosts]\nnntps://news.tls.test\nNNTPS://bad.tls.test\nnntps://plain.test\n"
                   "nntps://[::1]\nnntps://gone.tls.test\n127.0.0.6\n[Groups]\nmisc.test\n";
    setup.hosts = "127.0.0.2 news.tls.test\n127.0.0.3 bad.tls.test\n127.0.0.4 plain.test\n"
                  "127.0.0.5 gone.tls.test\n";
    setup.servers = {
        {"127.0.0.2", send_line("200 tls") + carried_group("misc.test", 3, 3, "Tue, 22 Dec 2026"),
         563, "server"},
        {"127.0.0.3", absent_script, 563, "wronghost"},
        {"127.0.0.4", absent_script, 563},
        {"::1", send_line("201 tls six") + answer("211 0 0 0 misc.test"), 563, "server"},
        {"127.0.0.5",
         send_line("200 tls") + testing::selected_and_stated("misc.test", 3, 3) +
             "read\nsend 221 3 <3@test>\\r\\nFrom: x\\r\\n\ncut\n",
         563, "server"},
        {"127.0.0.6", absent_script},
    };
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report,
              header + "\nnntps://news.tls.test posting ok  |    3," + std::string(12, ' ') +
                  " Tue, 22 Dec 2026  " + "\nNNTPS://bad.tls.test  - No respond" +
                  "\nnntps://plain.test    - No respond" +
                  "\nnntps://[::1]         no posting  |    No articles                      " +
                  "\nnntps://gone.tls.test posting ok  |    3, Header not retrieved          " +
                  "\n127.0.0.6             posting ok  " + absent);
    EXPECT_TRUE(testing::holds(result.console,
                               "\nConnecting to nntps://news.tls.test\nEncrypted with TLSv1.3, "
                               "TLS_AES_256_GCM_SHA384; certificate verified for news.tls.test\n"
                               "200 tls\r\n\nGROUP misc.test\r\n\n"));
    EXPECT_TRUE(testing::holds(result.console, "\nConnecting to NNTPS://bad.tls.test\nTLS "
                                               "handshake failed: hostname mismatch\n"));
    EXPECT_TRUE(testing::holds(result.console, "\nConnecting to nntps://plain.test\nTLS "
                                               "handshake failed: wrong version number\n"));
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\nSTAT 3\r\nHEAD\r\n");
    EXPECT_EQ(result.received[1], "");
    // The plain server read the client's hello, and never a command.
    EXPECT_EQ(result.received[2].find("GROUP"), std::string::npos);
}

TEST_F(encrypted_and_addresses, the_trust_store_comes_from_ssl_cert_file) {
    setup.config = "[Hosts]\nnntps://news.tls.test\n[Groups]\nmisc.test\n";
    setup.hosts = "127.0.0.2 news.tls.test\n";
    setup.servers = {{"127.0.0.2", absent_script, 563, "server"}};
    setup.environment = "SSL_CERT_FILE=/nonexistent/ca.pem";
    const auto result = run_survey(setup);
    EXPECT_EQ(result.report, header + "\nnntps://news.tls.test - No respond");
    EXPECT_TRUE(testing::holds(result.console, "TLS handshake failed: unable to get local "
                                               "issuer certificate\n"));
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// A name whose addresses include one that drops every connection attempt
// (a listener with a full accept queue): the live one is connected within
// CONNECTION_ATTEMPT_DELAY of its turn, never after the whole connect bound.
struct dead_address_case {
    const char* name;
    std::string hosts;
    std::vector<testing::news_server> servers;
    std::string answered; // the address the JSON names
    double at_least_seconds;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const dead_address_case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<dead_address_case> dead_address_cases{
    // The resolver puts ::1 first; the IPv4 one is tried 250 ms later.
    {"dead IPv6, live IPv4",
     "::1 both.test\n127.0.0.2 both.test\n",
     {{"::1", "stall\n"}, {"127.0.0.2", absent_script}},
     "127.0.0.2:119",
     0.25},
    // Tried IPv4 first, this spent the whole bound on 127.0.0.2.
    {"live IPv6, dead IPv4",
     "127.0.0.2 both.test\n::1 both.test\n",
     {{"127.0.0.2", "stall\n"}, {"::1", absent_script}},
     "[::1]:119",
     0},
    // ::1, 127.0.0.2, 127.0.0.3: each begun 250 ms after the one before,
    // while the earlier ones still wait.
    {"two dead, the third live",
     "127.0.0.2 both.test\n127.0.0.3 both.test\n::1 both.test\n",
     {{"::1", "stall\n"}, {"127.0.0.2", "stall\n"}, {"127.0.0.3", absent_script}},
     "127.0.0.3:119",
     0.5},
};

class dead_addresses : public ::testing::TestWithParam<dead_address_case> {};

TEST_P(dead_addresses, do_not_hide_a_live_one) {
    FEEDWATCH_NEEDS_NAMESPACES();
    const auto& given = GetParam();
    survey_setup setup;
    setup.config = "[Hosts]\nboth.test\n[Groups]\nmisc.test\n";
    setup.hosts = given.hosts;
    setup.servers = given.servers;
    setup.arguments = {"--json", "--articles", "0"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.console << result.errors;
    EXPECT_EQ(result.report, header + "\nboth.test             posting ok  " + absent);
    EXPECT_TRUE(testing::holds(result.console, "\"address\": \"" + given.answered + "\""))
        << result.console;
    // An attempt dropped for the one that answered is no failure.
    EXPECT_FALSE(testing::holds(result.console, "Could not connect")) << result.console;
    EXPECT_GE(result.seconds, given.at_least_seconds);
    // Far below the 10-second bound, a memory checker's start and end included.
    const double slack = std::getenv("FEEDWATCH_TEST_WRAPPER") != nullptr ? 6.0 : 2.0;
    EXPECT_LT(result.seconds, given.at_least_seconds + slack);
}

INSTANTIATE_TEST_SUITE_P(table, dead_addresses, ::testing::ValuesIn(dead_address_cases),
                         testing::by_case_name());

} // namespace
} // namespace feedwatch
