// The built program posting a probe article (--probe) to one scripted server
// and timing it on the others: the article as it reaches the server, byte for
// byte; a server that has it at the second look, one that never has it; a
// POST refused, a POST that wants a login over TLS, and the wait cut by the
// run's time limit.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/article_transcript.h"
#include "support/history_scratch.h"
#include "support/json_schema.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::answer;
using testing::holds;
using testing::lines_of;
using testing::news_server;
using testing::send_line;
using testing::survey_setup;

// The reply to the survey's GROUP. It reports a group with no articles, so the survey's connection
// needs no further scripted replies before the probe's connection begins.
const std::string surveyed = answer("211 0 0 0 misc.test");
// POST, then the article's ten lines read one by one.
std::string takes_article(std::string_view reply) {
    // The nine reads match what follows the 340: six header lines, the blank line, one line of
    // body and the closing dot. A header or body line added to the probe needs another read here,
    // or the reply goes out before the article has ended.
    std::string script = answer("340 send article");
    for (int line = 0; line < 9; ++line) {
        script += "read\n";
    }
    return script + send_line(reply) + "hold\n";
}

// Posting allowed; the probe taken on the second connection.
std::string posting_server(std::string_view reply = "240 article posted") {
    // The script has two parts split by "connection": the survey's greeting and GROUP, then the
    // probe's own greeting and POST. The 200 greeting is what marks the server as one that allows
    // posting.
    return send_line("200 ready") + surveyed + "connection\n" + send_line("200 ready") +
           takes_article(reply);
}

// No posting; `looks` replies to the STATs of the probe's connection.
std::string watched_server(const std::vector<std::string>& looks) {
    // The 201 greeting keeps this server from being chosen for the POST, so its second connection
    // sees STATs and nothing else.
    std::string script =
        send_line("201 no posting") + surveyed + "connection\n" + send_line("201 no posting");
    for (const auto& reply : looks) {
        script += answer(reply);
    }
    return script + "hold\n";
}

// Twelve refusals are more than the tests use up: a wait of 3s makes three looks. The script
// therefore does not run out while the program is still polling.
const std::vector<std::string> never(12, "430 no such article");
// With looks at 1 s and 2 s, the article is found on the second one, which gives the delay of
// about 2 s that the tests expect.
const std::vector<std::string> second_look{"430 no such article", "223 0 <x@y> there"};

// The common options go in front of the test's own arguments. Because this always adds --probe, a
// test that wants no probe has to replace the arguments afterwards.
survey_setup setup_of(std::vector<news_server> servers, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--articles", "0", "--probe", "misc.test"});
    return testing::misc_test_setup(std::move(servers), std::move(arguments));
}

std::string rfc5322_date(std::int64_t unix_time) {
    return testing::utc_format(unix_time, testing::RFC5322_FORMAT);
}

std::string iso_date(std::int64_t unix_time) {
    return testing::utc_format(unix_time, "%Y-%m-%dT%H:%M:%SZ");
}

class probe_e2e : public ::testing::Test {
  protected:
    // This can skip the test, so a derived SetUp must ask IsSkipped() before it goes on.
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// The main case: the message id reported in the JSON gives the time of posting, and the expected
// article, the STATs and the arrivals are all built from that id. This way the test compares exact
// bytes without having to guess the clock.
TEST_F(probe_e2e, posted_once_and_timed_on_a_server_that_has_it_and_one_that_never_does) {
    const std::vector<news_server> servers{{"127.0.0.2", posting_server()},
                                           {"127.0.0.3", watched_server(second_look)},
                                           {"127.0.0.4", watched_server(never)}};
    auto setup = setup_of(servers, {"--json", "--probe-wait", "3s", "--probe-from",
                                    "ops@news.example", "--prometheus", "metrics.prom"});
    setup.read_back = {"metrics.prom"};
    const auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json document = json::parse(result.console);
    const json& probe = document["probe"];
    const std::string id = probe["message_id"];
    // The matches point into id, which is why id is a named string that outlives them and not a
    // temporary.
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(id, parts,
                                 std::regex("<feedwatch\\.([0-9]+)\\.([0-9a-f]{16})@"
                                            "([A-Za-z0-9.-]+)>")))
        << id;
    const std::int64_t posted = std::stoll(parts[1]);
    // Posted when the 240 came, which may be a second after the article was
    // dated (more under a memory checker).
    const std::int64_t posted_utc = probe["posted_utc"];
    EXPECT_GE(posted_utc, posted);
    // The upper bound grows with the time the test support allows for a program to start and end,
    // so a slow run does not fail here.
    EXPECT_LE(posted_utc, posted + static_cast<std::int64_t>(testing::start_and_end_seconds()));
    EXPECT_EQ(probe["group"], "misc.test");
    EXPECT_EQ(probe["via"], "127.0.0.2");
    EXPECT_EQ(probe["code"], 240);
    EXPECT_EQ(probe["wait_seconds"], 3);

    // The article exactly as the server took it, after the survey's GROUP.
    ASSERT_EQ(result.received.size(), 3u);
    // Subject, Message-ID, Date and Expires must all come from one reading of the clock, since
    // each is rebuilt here from the seconds in the id. Expires is 86400 seconds, one day, after
    // Date.
    EXPECT_EQ(result.received[0],
              "GROUP misc.test\r\nPOST\r\nFrom: ops@news.example\r\nNewsgroups: misc.test\r\n"
              "Subject: feedwatch probe " +
                  iso_date(posted) + "\r\nMessage-ID: " + id + "\r\nDate: " + rfc5322_date(posted) +
                  "\r\nExpires: " + rfc5322_date(posted + 86400) +
                  "\r\n\r\nThis article measures how fast news flows between the servers "
                  "carrying its group; ignore it.\r\n.\r\n");
    // Two STATs and no third: once the 223 has come, the server is not asked again, although the
    // wait lasts until 3 s.
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\nSTAT " + id + "\r\nSTAT " + id + "\r\n");
    // At 1 s, 2 s and at the end of the wait.
    EXPECT_EQ(result.received[2],
              "GROUP misc.test\r\nSTAT " + id + "\r\nSTAT " + id + "\r\nSTAT " + id + "\r\n");

    const json& arrivals = probe["arrivals"];
    ASSERT_EQ(arrivals.size(), 3u);
    // The server that took the article counts as having it at once, with a delay of zero and no
    // polls.
    EXPECT_EQ(arrivals[0], json({{"entry", "127.0.0.2"}, {"seconds", 0.0}, {"polls", 0}}));
    EXPECT_EQ(arrivals[1]["polls"], 2);
    EXPECT_NEAR(arrivals[1]["seconds"].get<double>(), 2.0, 0.3);
    // A null delay tells "never arrived" apart from the poster's 0.0; the polls are still counted.
    EXPECT_EQ(arrivals[2], json({{"entry", "127.0.0.4"}, {"seconds", nullptr}, {"polls", 3}}));

    ASSERT_TRUE(result.read_back[0]);
    const std::string& metrics = *result.read_back[0];
    // The three samples are matched as one string, so their order and the absence of other lines
    // between them are checked too.
    EXPECT_TRUE(holds(metrics, "feedwatch_probe_arrived{server=\"127.0.0.2\"} 1\n"
                               "feedwatch_probe_arrived{server=\"127.0.0.3\"} 1\n"
                               "feedwatch_probe_arrived{server=\"127.0.0.4\"} 0\n"));
    // The match stops after "2." because the fraction depends on the timing of the run.
    EXPECT_TRUE(holds(metrics, "feedwatch_probe_delay_seconds{server=\"127.0.0.2\"} 0\n"
                               "feedwatch_probe_delay_seconds{server=\"127.0.0.3\"} 2."));
    // A server without the article gets no delay sample at all; a zero there would read as an
    // instant arrival.
    EXPECT_FALSE(holds(metrics, "feedwatch_probe_delay_seconds{server=\"127.0.0.4\"}"));
}

// The page's probe column: each server's delay this run, in its state, and
// its delays over the runs the history keeps.
TEST_F(probe_e2e, the_page_shows_each_servers_delay_and_its_past_delays) {
    // Declared outside the loop so that the second run finds the history written by the first.
    const testing::scratch_directory directory;
    const std::vector<news_server> servers{{"127.0.0.2", posting_server()},
                                           {"127.0.0.3", watched_server(second_look)},
                                           {"127.0.0.4", watched_server(never)}};
    auto setup = setup_of(servers, {"--probe-wait", "3s", "--html", "status.html", "--history",
                                    directory.file("history.db")});
    setup.read_back = {"status.html"};
    for (int run = 1; run <= 2; ++run) {
        const auto result = testing::run_survey(setup);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        ASSERT_TRUE(result.read_back[0]);
        const std::string& page = *result.read_back[0];
        SCOPED_TRACE(page);
        const std::string runs = " runs, largest ";
        // Cuts out one server's probe cell, from its data-server attribute to the closing tag, so
        // that a title from another row cannot satisfy the check. A missing cell gives an empty
        // string, which fails the expectation, where substr at npos would throw.
        const auto cell = [&](const std::string& server) {
            const auto at = page.find("data-server=\"" + server + "\" data-probe");
            return at == std::string::npos ? std::string()
                                           : page.substr(at, page.find("</td>", at) - at);
        };
        EXPECT_TRUE(holds(page, "<th scope=\"col\">misc.test</th><th scope=\"col\">probe "
                                "misc.test</th></tr>"));
        EXPECT_TRUE(holds(page, "<td class=\"state-ok\" data-server=\"127.0.0.2\" data-probe=\""
                                "misc.test\"><span class=\"word\">ok</span><span class=\"value\">"
                                "delay 0s</span><svg class=\"history\""));
        EXPECT_TRUE(
            holds(cell("127.0.0.2"), "<title>probe delay over the last " + std::to_string(run) +
                                         runs + "0s; not arrived in 0 of them, late in 0</title>"));
        EXPECT_TRUE(holds(page, "<td class=\"state-ok\" data-server=\"127.0.0.3\" data-probe=\""
                                "misc.test\"><span class=\"word\">ok</span><span class=\"value\">"
                                "delay 2s</span><svg class=\"history\""));
        // On the second run this reads "probe delay over the last 2 runs, largest 2s; not arrived
        // in 0 of them, late in 0".
        EXPECT_TRUE(
            holds(cell("127.0.0.3"), "<title>probe delay over the last " + std::to_string(run) +
                                         runs + "2s; not arrived in 0 of them, late in 0</title>"));
        EXPECT_TRUE(holds(page, "<td class=\"state-critical\" data-server=\"127.0.0.4\" "
                                "data-probe=\"misc.test\"><span class=\"word\">critical</span>"
                                "<span class=\"value\">not arrived</span><svg class=\"history\""));
        // Runs without an arrival add nothing to the largest delay, which stays at 0s; they are
        // counted as not arrived instead, 1 after the first run and 2 after the second.
        EXPECT_TRUE(holds(cell("127.0.0.4"), "<title>probe delay over the last " +
                                                 std::to_string(run) + runs +
                                                 "0s; not arrived in " + std::to_string(run) +
                                                 " of them, late in 0</title>"));
        // The chart draws one "missing" bar for each run in which the article did not arrive.
        EXPECT_EQ(testing::count_of(cell("127.0.0.4"), "<rect class=\"missing\""),
                  static_cast<std::size_t>(run));
    }
}

TEST_F(probe_e2e, the_check_names_each_late_server_and_measures_every_arrival) {
    const std::vector<news_server> servers{{"127.0.0.2", posting_server()},
                                           {"127.0.0.3", watched_server(second_look)},
                                           {"127.0.0.4", watched_server(never)}};
    const auto result = testing::run_survey(setup_of(
        servers, {"--check", "--jobs", "3", "--probe-wait", "3s", "--delay-warning", "1s"}));
    EXPECT_EQ(result.exit_status, 2) << result.console;
    const auto lines = lines_of(result.console);
    ASSERT_EQ(lines.size(), 3u) << result.console;
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH CRITICAL - 127.0.0.4: probe not arrived within "
                                     "3s, and 1 more problem | "))
        << lines[0];
    EXPECT_TRUE(holds(lines[0], " '127.0.0.2 probe'=0.0s;1;600;0 '127.0.0.3 probe'=2."));
    EXPECT_TRUE(
        std::regex_search(lines[0], std::regex("'127\\.0\\.0\\.3 probe'=2\\.[0-2]s;1;600;0")))
        << lines[0];
    // With no delay to measure, the server has no performance value; its state appears in the text
    // alone.
    EXPECT_FALSE(holds(lines[0], "'127.0.0.4 probe'"));
    EXPECT_EQ(lines[1], "CRITICAL: 127.0.0.4: probe not arrived within 3s");
    EXPECT_EQ(lines[2], "WARNING: 127.0.0.3: probe arrived after 2s (warning beyond 1s)");
}

// The second server would report the article if asked, so its transcript must end at the survey's
// GROUP to show that a refused POST stops the lookups. Without a posted article there is no delay
// to judge, hence UNKNOWN, status 3, and not CRITICAL.
TEST_F(probe_e2e, a_refused_post_is_unknown_and_nothing_is_looked_up) {
    const std::vector<news_server> servers{
        {"127.0.0.2", send_line("200 ready") + surveyed + "connection\n" + send_line("200 ready") +
                          answer("440 posting not allowed")},
        {"127.0.0.3", watched_server(second_look)}};
    const auto result = testing::run_survey(setup_of(servers, {"--check"}));
    EXPECT_EQ(result.exit_status, 3) << result.console;
    const auto lines = lines_of(result.console);
    ASSERT_EQ(lines.size(), 2u) << result.console;
    EXPECT_TRUE(lines[0].starts_with(
        "FEEDWATCH UNKNOWN - 127.0.0.2: probe not posted: 440 posting not allowed | "))
        << lines[0];
    EXPECT_EQ(lines[1], "UNKNOWN: 127.0.0.2: probe not posted: 440 posting not allowed");
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\n") << "looked up unposted";
}

// Both servers greet with 201, so there is no candidate for the POST. The problem line names no
// server, unlike the one for a refused POST.
TEST_F(probe_e2e, without_a_server_that_allows_posting_nothing_is_posted) {
    const std::vector<news_server> servers{{"127.0.0.2", watched_server(never)},
                                           {"127.0.0.3", watched_server(second_look)}};
    const auto result = testing::run_survey(setup_of(servers, {"--check"}));
    EXPECT_EQ(result.exit_status, 3) << result.console;
    EXPECT_EQ(lines_of(result.console).back(),
              "UNKNOWN: probe not posted: no server allows posting");
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\n");
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\n");
}

TEST_F(probe_e2e, without_the_option_nothing_is_posted_or_looked_up) {
    const std::vector<news_server> servers{{"127.0.0.2", posting_server()},
                                           {"127.0.0.3", watched_server(second_look)}};
    auto setup = setup_of(servers, {"--json"});
    // Replaces the whole list to drop the --probe that setup_of put in. A server willing to take
    // the article is still there, so the silence is due to the missing option.
    setup.arguments = {"--articles", "0", "--json"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.received[0], "GROUP misc.test\r\n");
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\n");
    EXPECT_FALSE(json::parse(result.console).contains("probe"));
}

// The run's limit of 4s cuts a wait of 5m. The probe is still judged, as CRITICAL, and the message
// gives the seconds really waited, 1 or 2, not the 5m asked for.
TEST_F(probe_e2e, the_wait_ends_with_the_runs_time_limit) {
    const std::vector<news_server> servers{{"127.0.0.2", posting_server()},
                                           {"127.0.0.3", watched_server(never)}};
    const auto result =
        testing::run_survey(setup_of(servers, {"--check", "-t", "4s", "--probe-wait", "5m"}));
    EXPECT_EQ(result.exit_status, 2) << result.console;
    EXPECT_LT(result.seconds, 5.0);
    const auto lines = lines_of(result.console);
    ASSERT_GE(lines.size(), 2u);
    // Waited for what the limit left of it, less the last look's reply.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("CRITICAL: 127\\.0\\.0\\.3: probe not "
                                                      "arrived within [12]s")))
        << lines[1];
}

// Gives the program a home directory of its own with a .netrc, so the login comes from there and
// not from the home of whoever runs the tests.
class probe_login_e2e : public probe_e2e {
  protected:
    void SetUp() override {
        probe_e2e::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before anything is created.
        if (IsSkipped()) {
            return;
        }
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/feedwatch-e2e-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        const std::string path = home + "/.netrc";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program reads it.
        std::ofstream(path) << "machine in.tls.test login poster password " << password << "\n";
        chmod(path.c_str(), 0600);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp; home is then still empty and there
        // is nothing to remove.
        if (!home.empty()) {
            std::filesystem::remove_all(home);
        }
    }
    std::string home;
    const std::string password = "probe-Secret-77";
};

TEST_F(probe_login_e2e, a_post_that_wants_a_login_gets_it_over_tls) {
    // The first POST gets 480, the user name 381 and the password 281; then the POST is sent again
    // and takes_article answers it with 340.
    const std::string poster = send_line("200 ready") + surveyed + "connection\n" +
                               send_line("200 ready") + answer("480 login first") +
                               answer("381 password") + answer("281 ok") +
                               takes_article("240 article posted");
    survey_setup setup = setup_of({}, {"--check"});
    setup.config = "[Hosts]\nnntps://in.tls.test\n127.0.0.3\n[Groups]\nmisc.test\n";
    // Maps the name to the scripted server's address, so that one name serves the config entry and
    // the .netrc machine.
    setup.hosts = "127.0.0.2 in.tls.test\n";
    setup.environment = "HOME=" + home;
    // Set here and not through setup_of because the TLS server needs the two extra fields, among
    // them port 563, the standard one for nntps.
    setup.servers = {{"127.0.0.2", poster, 563, "server"},
                     {"127.0.0.3", watched_server(second_look)}};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.console;
    ASSERT_EQ(result.received.size(), 2u);
    // Matched as one run of bytes: the login comes after the refused POST, not before it, and the
    // article follows the second POST.
    EXPECT_TRUE(holds(result.received[0], "GROUP misc.test\r\nPOST\r\nAUTHINFO USER poster\r\n"
                                          "AUTHINFO PASS " +
                                              password + "\r\nPOST\r\nFrom: "));
    EXPECT_TRUE(holds(result.console, "'127.0.0.3 probe'=2."));
    // The password must show up neither in the check's output nor among the errors, though the
    // server did receive it.
    EXPECT_EQ(result.console.find(password), std::string::npos);
    EXPECT_EQ(result.errors.find(password), std::string::npos);
}

} // namespace
} // namespace feedwatch
