// Several servers surveyed at once by the built program: the same report and
// the same console as one after another, only sooner.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/article_transcript.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::carried_group;
using testing::news_server;
using testing::run_survey;
using testing::send_line;
using testing::survey_result;
using testing::survey_setup;
using testing::under_memory_checker;

class jobs_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

survey_result run_with_jobs(survey_setup setup, int jobs) {
    setup.arguments.push_back("--jobs");
    setup.arguments.push_back(std::to_string(jobs));
    return run_survey(setup);
}

// Everything a run leaves that a reader or a script could look at.
void expect_same_outputs(const survey_result& one_at_a_time, const survey_result& at_once) {
    EXPECT_EQ(at_once.exit_status, one_at_a_time.exit_status);
    EXPECT_EQ(at_once.report, one_at_a_time.report);
    EXPECT_EQ(at_once.console, one_at_a_time.console);
    EXPECT_EQ(at_once.errors, one_at_a_time.errors);
    EXPECT_EQ(at_once.received, one_at_a_time.received);
}

// A reply, a quarter of a second late.
std::string late(std::string_view line) {
    return "pause 250\n" + send_line(line);
}
std::string late_answer(std::string_view line) {
    return "read\n" + late(line);
}

TEST_F(jobs_e2e, six_slow_servers_at_once_give_the_same_report_and_console_in_half_the_time) {
    survey_setup setup;
    setup.config = "[Hosts]\n";
    for (int server = 1; server <= 6; ++server) {
        const std::string address = "127.0.0." + std::to_string(server + 1);
        const std::string count = std::to_string(server * 10);
        setup.config->append(address + "\n");
        setup.servers.push_back(
            {address, late("200 server " + std::to_string(server) + " ready") +
                          late_answer("211 " + count + " 1 " + count + " misc.test") +
                          late_answer("223 " + count + " <" + count + "@x>") +
                          late_answer("221 " + count + " <" + count +
                                      "@x>\\r\\nDate: Mon, 21 Dec 2026 10:0" +
                                      std::to_string(server) + ":00 GMT\\r\\n.")});
    }
    setup.config->append("[Groups]\nmisc.test\n");
    const auto one_at_a_time = run_with_jobs(setup, 1);
    const auto at_once = run_with_jobs(setup, 6);
    EXPECT_EQ(one_at_a_time.exit_status, 0);
    ASSERT_TRUE(one_at_a_time.report);
    EXPECT_TRUE(testing::holds(*one_at_a_time.report,
                               "\n127.0.0.2             posting ok  |   10, Mon, 21 Dec 2026 "
                               "10:01:00 GM  \n127.0.0.3  "));
    EXPECT_TRUE(
        testing::holds(one_at_a_time.console, "\nConnecting to 127.0.0.7\n200 server 6 ready\r\n"));
    expect_same_outputs(one_at_a_time, at_once);
    EXPECT_LT(at_once.seconds, one_at_a_time.seconds / 2)
        << one_at_a_time.seconds << " s one at a time";
}

// A .netrc in a HOME of the test's own, for the logins.
class jobs_e2e_with_home : public jobs_e2e {
  protected:
    void SetUp() override {
        jobs_e2e::SetUp();
        char pattern[] = "/tmp/feedwatch-jobs-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    void write_netrc(mode_t mode) const {
        const std::string path = home + "/.netrc";
        std::ofstream(path) << "machine in.tls.test login reader password " << password
                            << "\nmachine late.tls.test login reader password " << password << "\n";
        chmod(path.c_str(), mode);
    }

    const std::string password = "jobs-Secret-7";
    std::string home;
};

// One server of every outcome: a login over TLS, transit mode, refused, no
// response, no greeting, a stalled connect, hostile servers.
survey_setup every_outcome(const std::string& home, const std::string& password) {
    survey_setup setup;
    setup.short_bounds = true;
    setup.environment = "HOME=" + home;
    setup.config = "[Hosts]\nnntps://in.tls.test\n127.0.0.3\n127.0.0.4\n127.0.0.5\n127.0.0.6\n"
                   "127.0.0.7\n127.0.0.8\n127.0.0.9\n127.0.0.10\nnntp://plain.test\nnntp://\n"
                   "127.0.0.12\n[Groups]\nmisc.test\n";
    setup.hosts = "127.0.0.2 in.tls.test\n127.0.0.11 plain.test\n";
    setup.servers = {
        // A login over TLS, and a server that sends the password back.
        {"127.0.0.2",
         send_line("200 ready") + answer("480 login first") + answer("381 password") +
             answer("281 ok") +
             carried_group("misc.test", 3, 3, "Tue, 22 Dec 2026 10:00:00 " + password),
         563, "server"},
        // Transit mode, a reader after MODE READER.
        {"127.0.0.3", send_line("200 transit") + answer("401 MODE-READER") + answer("201 reader") +
                          carried_group("misc.test", 5, 7, "Mon, 21 Dec 2026 09:00:00 GMT")},
        {"127.0.0.4", send_line("502 access denied") + "hold\n"},
        // 127.0.0.5: nothing listens, the connection is refused.
        {"127.0.0.6", "hold\n"},  // never greets
        {"127.0.0.7", "stall\n"}, // a connect that never completes
        {"127.0.0.8", "send 200 \nrepeat 10240 x\nhold\n"},
        {"127.0.0.9", send_line("200 ready\\r\\n211 3 1 3 misc.test") + answer("411 no")},
        {"127.0.0.10", "drip 100 200 a slow greeting\\r\\n\n"},
        {"127.0.0.11", send_line("200 ready") + answer("480 login first")},
        {"127.0.0.12", "send 200 \\0\\xff ready\\r\\n\n" + answer("211 3 1 3 misc\\0test\\xe9") +
                           answer("223 3 <3@x>") + "read\n" +
                           send_line("221 3 <3@x>\\r\\nDate: \\xe9t\\xe9 1 Jan\\r\\n.")},
    };
    return setup;
}

TEST_F(jobs_e2e_with_home, every_outcome_at_once_reads_as_one_after_another) {
    if (under_memory_checker()) {
        GTEST_SKIP() << "the short bounds do not hold under a memory checker";
    }
    write_netrc(0600);
    const auto setup = every_outcome(home, password);
    const auto one_at_a_time = run_with_jobs(setup, 1);
    const auto at_once = run_with_jobs(setup, 12);
    EXPECT_EQ(one_at_a_time.exit_status, 0);
    EXPECT_EQ(one_at_a_time.report,
              "               Host               | misc.test                           \n"
              "nntps://in.tls.test   posting ok  |    3, Tue, 22 Dec 2026 10:00:00 **  \n"
              "127.0.0.3             no posting  |    5, Mon, 21 Dec 2026 09:00:00 GM  \n"
              "127.0.0.4             - Connection refused\n"
              "127.0.0.5             - No respond\n"
              "127.0.0.6            \n"
              "127.0.0.7             - No respond\n"
              "127.0.0.8            \n"
              "127.0.0.9             posting ok  |    Absent                           \n"
              "127.0.0.10           \n"
              "nntp://plain.test     posting ok  |    Login required                   \n"
              "nntp://               - No respond\n"
              "127.0.0.12            posting ok  |    3,                    \xe9t\xe9 1 Jan  ");
    EXPECT_EQ(one_at_a_time.console.find(password), std::string::npos);
    expect_same_outputs(one_at_a_time, at_once);
    EXPECT_EQ(at_once.errors, "");
}

// The run's own times are the one thing two runs may differ in.
std::string without_times(const std::string& document) {
    static const std::regex times(
        R"re("(started|finished|started_iso|finished_iso|age_seconds|seconds|not_after|not_after_iso|days_left)": *("[^"]*"|-?[0-9.e+-]+))re");
    return std::regex_replace(document, times, "\"$1\": T");
}

// What tells of the run itself: when it ended and how long it took, how
// long each greeting took, when the certificates made for it end.
std::optional<std::string> without_run_times(const std::optional<std::string>& text) {
    if (!text) {
        return text;
    }
    static const std::regex run_times(
        R"re((feedwatch_(last_run_timestamp|run_duration)_seconds |'duration'=|time'=|feedwatch_server_(tls_certificate_expiry_timestamp|greeting)_seconds\{[^}]*\} )[0-9.e+-]+)re");
    return std::regex_replace(*text, run_times, "$1T");
}

TEST_F(jobs_e2e_with_home, the_json_document_at_once_says_what_one_after_another_says) {
    if (under_memory_checker()) {
        GTEST_SKIP() << "the short bounds do not hold under a memory checker";
    }
    write_netrc(0600);
    auto setup = every_outcome(home, password);
    setup.arguments = {"--json", "--articles", "0"};
    const auto one_at_a_time = run_with_jobs(setup, 1);
    const auto at_once = run_with_jobs(setup, 12);
    EXPECT_EQ(one_at_a_time.exit_status, 0);
    EXPECT_TRUE(testing::holds(one_at_a_time.console, "\"entry\": \"127.0.0.12\""));
    EXPECT_EQ(without_times(at_once.console), without_times(one_at_a_time.console));
    EXPECT_EQ(at_once.report, one_at_a_time.report);
    EXPECT_EQ(at_once.exit_status, 0);
}

// Replies that arrive together are echoed together: consoles are compared
// line by line.
std::string pieces_joined(std::string text) {
    for (auto at = text.find("\r\n\n"); at != std::string::npos; at = text.find("\r\n\n", at)) {
        text.erase(at + 2, 1);
    }
    return text;
}

constexpr int SLOW_HEAD_MS = 2000;
constexpr int SLOW_STATS_MS = 1500;

// A hub, a leaf that lacks three of its articles and answers its STATs
// slowly, a server slow on HEAD once its misc.test overview is in, and one
// that refuses the connection.
survey_setup slow_beside_a_leaf() {
    using testing::overview_reply;
    using testing::posted_date;
    constexpr std::int64_t HOUR = 3600;
    // No DATE: a clock read at different moments would differ between runs.
    const auto reader_of = [](const std::vector<testing::overview_line>& shown, std::int64_t last,
                              const std::string& newest) {
        return send_line("200 ready") + answer("500 What?") +
               carried_group("misc.test", last, last, newest) + overview_reply(shown);
    };
    std::vector<testing::overview_line> all;
    for (int number = 1; number <= 6; ++number) {
        all.push_back(
            {number, posted_date((10 - number) * HOUR), "<a" + std::to_string(number) + "@test>"});
    }
    const std::string newest = posted_date(4 * HOUR);
    const std::string absent = answer("411 no such group");
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4\n127.0.0.5\n"
                   "[Groups]\nmisc.test\nalt.test\n";
    setup.servers = {
        {"127.0.0.2", reader_of(all, 6, newest) + absent},
        {"127.0.0.3", reader_of({all[0], all[4], all[5]}, 6, newest) + absent + "read\npause " +
                          std::to_string(SLOW_STATS_MS) + "\n" + send_line("430 no such article") +
                          answer("430 no such article") + answer("430 no such article")},
        {"127.0.0.4", reader_of(all, 6, newest) + testing::selected_and_stated("alt.test", 1, 1) +
                          "read\npause " + std::to_string(SLOW_HEAD_MS) + "\n" +
                          send_line("221 1 <b1@test> head\\r\\nDate: " + newest + "\\r\\n.") +
                          overview_reply({{1, newest, "<b1@test>"}})},
        // 127.0.0.5: nothing listens, the connection is refused.
    };
    setup.arguments = {"--articles", "20"};
    return setup;
}

TEST_F(jobs_e2e, a_server_slow_after_its_overview_delays_no_other_servers_stats) {
    auto setup = slow_beside_a_leaf();
    const auto one_at_a_time = run_with_jobs(setup, 1);
    const auto at_once = run_with_jobs(setup, 4);
    EXPECT_EQ(one_at_a_time.exit_status, 0) << one_at_a_time.errors;
    EXPECT_TRUE(testing::holds(one_at_a_time.received[1],
                               "STAT <a2@test>\r\nSTAT <a3@test>\r\nSTAT <a4@test>\r\n"));
    EXPECT_TRUE(testing::holds(one_at_a_time.console, "\nSTAT <a4@test>\r\n\n"));
    EXPECT_EQ(at_once.exit_status, one_at_a_time.exit_status);
    EXPECT_EQ(at_once.report, one_at_a_time.report);
    EXPECT_EQ(pieces_joined(at_once.console), pieces_joined(one_at_a_time.console))
        << "the STATs are printed after every survey";
    EXPECT_EQ(at_once.errors, one_at_a_time.errors);
    EXPECT_EQ(at_once.received, one_at_a_time.received);
    // The leaf was asked while the slow server was still at its HEAD: the
    // run takes the slow server's time, not that and the leaf's STATs.
    constexpr double both = (SLOW_HEAD_MS + SLOW_STATS_MS) / 1000.0;
    EXPECT_GT(one_at_a_time.seconds, both);
    if (!under_memory_checker()) {
        EXPECT_LT(at_once.seconds, both - 0.5) << one_at_a_time.seconds << " s one at a time";
    }

    // Fewer threads than servers: a survey is never held up behind STATs
    // that wait for it.
    setup.arguments = {"--json"};
    const auto json_one_at_a_time = run_with_jobs(setup, 1);
    const auto json_at_once = run_with_jobs(setup, 2);
    const auto document = nlohmann::json::parse(json_one_at_a_time.console);
    EXPECT_EQ(document["servers"][1]["groups"][0]["propagation"]["missing_ids"],
              nlohmann::json({"<a2@test>", "<a3@test>", "<a4@test>"}));
    EXPECT_EQ(without_times(json_at_once.console), without_times(json_one_at_a_time.console));
    EXPECT_EQ(json_at_once.report, json_one_at_a_time.report);
    if (!under_memory_checker()) {
        EXPECT_LT(json_at_once.seconds, both - 0.5);
    }
}

TEST_F(jobs_e2e_with_home,
       a_check_metrics_and_a_quiet_run_at_once_say_what_one_after_another_says) {
    if (under_memory_checker()) {
        GTEST_SKIP() << "the short bounds do not hold under a memory checker";
    }
    write_netrc(0600);
    struct rendering {
        std::vector<std::string> arguments;
        std::string output_part; // on standard output, standard error or in the metrics
    };
    const rendering renderings[] = {
        {{"--check", "--articles", "0"}, "FEEDWATCH CRITICAL - 127.0.0.3 misc.test: 1d1h behind"},
        {{"-q"}, "feedwatch: 127.0.0.5: Could not connect to 127.0.0.5:119: Connection refused"},
        {{"--prometheus", "metrics.prom", "--articles", "0"}, "feedwatch_server_up{"},
    };
    for (const auto& [arguments, output_part] : renderings) {
        auto setup = every_outcome(home, password);
        setup.arguments = arguments;
        setup.read_back = {"metrics.prom"};
        const auto one_at_a_time = run_with_jobs(setup, 1);
        const auto at_once = run_with_jobs(setup, 12);
        const std::string outputs =
            one_at_a_time.console + one_at_a_time.errors + one_at_a_time.read_back[0].value_or("");
        EXPECT_TRUE(testing::holds(outputs, output_part));
        const std::string named = arguments.front();
        EXPECT_EQ(at_once.exit_status, one_at_a_time.exit_status) << named;
        EXPECT_EQ(without_run_times(at_once.console), without_run_times(one_at_a_time.console))
            << named;
        EXPECT_EQ(at_once.errors, one_at_a_time.errors) << named;
        EXPECT_EQ(at_once.report, one_at_a_time.report) << named;
        EXPECT_EQ(without_run_times(at_once.read_back[0]),
                  without_run_times(one_at_a_time.read_back[0]))
            << named;
    }
}

TEST_F(jobs_e2e_with_home, a_netrc_refused_is_told_once_at_the_first_server_that_asks) {
    // The later server asks first: the line still belongs to the earlier one.
    write_netrc(0644);
    survey_setup setup;
    setup.environment = "HOME=" + home;
    setup.config = "[Hosts]\nnntps://late.tls.test\nnntps://in.tls.test\n[Groups]\nmisc.test\n";
    setup.hosts = "127.0.0.2 in.tls.test\n127.0.0.3 late.tls.test\n";
    setup.servers = {
        {"127.0.0.2", send_line("200 ready") + answer("480 login first"), 563, "server"},
        {"127.0.0.3", "pause 500\n" + send_line("200 ready") + answer("480 login first"), 563,
         "server"},
    };
    // The test certificate names in.tls.test and late.tls.test alike.
    const auto one_at_a_time = run_with_jobs(setup, 1);
    const auto at_once = run_with_jobs(setup, 2);
    const std::string refusal =
        "Not using " + home + "/.netrc: group or others have permissions on it (chmod 600 it).\n";
    const auto told = one_at_a_time.console.find(refusal);
    ASSERT_NE(told, std::string::npos) << one_at_a_time.console;
    EXPECT_LT(told, one_at_a_time.console.find("Connecting to nntps://in.tls.test"));
    EXPECT_EQ(one_at_a_time.console.find(refusal, told + 1), std::string::npos) << "told twice";
    expect_same_outputs(one_at_a_time, at_once);
}

TEST_F(jobs_e2e, a_signal_at_twelve_at_once_keeps_the_last_report_and_what_was_printed) {
    survey_setup setup;
    setup.config = "[Hosts]\n";
    for (int server = 2; server <= 13; ++server) {
        const std::string address = "127.0.0." + std::to_string(server);
        setup.config->append(address + "\n");
        setup.servers.push_back({address, "pause 100\n" + send_line("200 ready") + "read\nhold\n"});
    }
    setup.config->append("[Groups]\nmisc.test\n");
    setup.existing_report = "the last good report";
    // Long enough for all twelve to be asked, also under a memory checker.
    setup.signal_after = 2500ms;
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        setup.signal = signal;
        const auto result = run_with_jobs(setup, 12);
        EXPECT_EQ(result.exit_status, status) << signal;
        EXPECT_EQ(result.report, "the last good report") << signal;
        EXPECT_EQ(result.work_files, (std::vector<std::string>{"feedwatch.ini", "news.txt"}))
            << signal;
        EXPECT_LT(result.seconds, 10) << signal;
        // The first server was shown as it went; the others were held.
        EXPECT_EQ(result.console, "\nConnecting to 127.0.0.2\n200 ready\r\n\nGROUP misc.test\r\n\n")
            << signal;
        // Every server had been asked, at once, before the signal came.
        for (const auto& received : result.received) {
            EXPECT_EQ(received, "GROUP misc.test\r\n") << signal;
        }
    }
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// A run's peak resident memory, measured by GNU time under a limit on the
// program's data that holding a 200 MB flood breaks.
struct measured_run {
    int exit_status = -1;
    long peak_kib = 0;
    std::size_t console_size = 0;
    std::string console_end; // its last lines, the survey's end
    std::string errors;
};

constexpr std::size_t FLOOD_LINES = 400000; // of 500 bytes: 200 MB
constexpr long DATA_LIMIT = 192L * 1024 * 1024;

// The console as the servers sent it: without the line break echoed after
// each piece received, as the flood arrives in pieces the kernel chooses,
// others in each run.
std::string without_piece_breaks(const std::string& console) {
    std::string sent;
    sent.reserve(console.size());
    for (std::size_t at = 0; at < console.size(); ++at) {
        if (console[at] != '\n' || (at > 0 && console[at - 1] == '\r')) {
            sent += console[at];
        }
    }
    return sent;
}

measured_run measured(const std::vector<std::string>& arguments) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    setup.servers = {
        // Slow to answer GROUP: the flood behind it waits for its turn.
        {"127.0.0.2", send_line("200 slow") + "read\npause 3000\n" + send_line("411 no")},
        // A header block of 200 MB, well inside the reply bound.
        {"127.0.0.3", send_line("200 flood") + answer("211 9 1 9 misc.test") +
                          answer("223 9 <9@x>") + "read\nsend 221 9 <9@x>\\r\\n\nrepeat " +
                          std::to_string(FLOOD_LINES) + " X-Filler: " + std::string(488, 'f') +
                          "\\r\\n\n" + send_line("Date: Thu, 1 Jan 2026 00:00:00 GMT\\r\\n.")},
    };
    setup.files = {{"meter/.keep", ""}};
    setup.watched = {"meter"};
    setup.launcher =
        "/usr/bin/time -f %M -o ../meter/peak prlimit --data=" + std::to_string(DATA_LIMIT);
    setup.arguments = arguments;
    const auto result = run_survey(setup);
    measured_run run;
    run.exit_status = result.exit_status;
    run.console_size = result.console.size();
    const std::string sent = without_piece_breaks(result.console);
    run.console_end = sent.substr(sent.size() - std::min<std::size_t>(sent.size(), 200));
    run.errors = result.errors;
    for (const auto& [path, text] : result.watched_files) {
        // The last line: GNU time says first how a failed command ended.
        const auto last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
        if (path == "meter/peak") {
            run.peak_kib = std::atol(text.c_str() + (last == std::string::npos ? 0 : last + 1));
        }
    }
    return run;
}

// What is never printed is never kept; what is printed later is kept on
// disk beyond 1 MiB: twelve at once cost little more than one after another.
TEST_F(jobs_e2e, a_flooding_server_held_for_its_turn_costs_disk_not_memory) {
    if (under_memory_checker()) {
        GTEST_SKIP() << "a memory checker's own memory hides the program's";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more than the limit";
#endif
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--check"}, {"-q"}, {"--json"}, {}}) {
        std::string named;
        for (const auto& word : mode) {
            named += word + " ";
        }
        // The plain dialogue the scripts play, whatever the output.
        auto one_after_another = mode;
        one_after_another.insert(one_after_another.end(), {"--jobs", "1", "--articles", "0"});
        auto at_once = mode;
        at_once.insert(at_once.end(), {"--jobs", "12", "--articles", "0"});
        const auto sequential = measured(one_after_another);
        const auto parallel = measured(at_once);
        EXPECT_EQ(parallel.exit_status, sequential.exit_status) << named << parallel.errors;
        EXPECT_NE(parallel.exit_status, 134) << named << parallel.errors;
        // Printed whole: the flood and everything behind it. The other modes
        // tell times that differ between the runs.
        if (mode.empty()) {
            EXPECT_EQ(parallel.console_end, sequential.console_end);
            EXPECT_GT(parallel.console_size, FLOOD_LINES * 500);
        }
        EXPECT_GT(sequential.peak_kib, 0) << named;
        EXPECT_LE(parallel.peak_kib, sequential.peak_kib + 12 * 1024)
            << named << "sequential " << sequential.peak_kib << " KiB";
        std::printf("%speak %ld KiB one after another, %ld KiB twelve at once\n", named.c_str(),
                    sequential.peak_kib, parallel.peak_kib);
    }
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// A peering's scale: 64 servers and 16 groups, all surveyed at once, every
// output holding every server and group.
TEST_F(jobs_e2e, sixty_four_servers_and_sixteen_groups_at_once_reach_every_output) {
    constexpr int SERVERS = 64;
    constexpr int GROUPS = 16;
    survey_setup setup;
    std::string config = "[Hosts]\n";
    std::string groups = "[Groups]\n";
    std::string script = send_line("200 peer ready");
    for (int g = 1; g <= GROUPS; ++g) {
        const std::string name = "peer.group" + std::to_string(g);
        groups += name + "\n";
        script += carried_group(name, 100 + g, 100 + g, testing::mail_date(60));
    }
    for (int s = 0; s < SERVERS; ++s) {
        const std::string address = "127.0.0." + std::to_string(2 + s);
        config += address + "\n";
        setup.servers.push_back({address, script});
    }
    setup.config = config + groups;
    setup.arguments = {"--max-hosts", "64", "--max-groups", "16",           "--jobs",     "64",
                       "--articles",  "0",  "--json",       "--prometheus", "feeds.prom", "--html",
                       "page.html"};
    setup.read_back = {"feeds.prom", "page.html"};
    const auto result = run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    ASSERT_TRUE(result.report);
    const auto rows = testing::lines_of(*result.report);
    ASSERT_EQ(rows.size(), 1U + SERVERS);
    EXPECT_EQ(testing::count_of(rows[0], "| peer.group"), static_cast<std::size_t>(GROUPS));
    EXPECT_EQ(rows[64].substr(0, 22), "127.0.0.65            ");
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), rows[0].size()) << row;
    }
    const auto document = nlohmann::json::parse(result.console);
    ASSERT_EQ(document["servers"].size(), static_cast<std::size_t>(SERVERS));
    std::size_t carried = 0;
    for (const auto& server : document["servers"]) {
        for (const auto& group : server["groups"]) {
            carried += group["outcome"] == "articles" ? 1U : 0U;
        }
    }
    EXPECT_EQ(carried, static_cast<std::size_t>(SERVERS * GROUPS));
    ASSERT_TRUE(result.read_back[0] && result.read_back[1]);
    EXPECT_EQ(testing::count_of(*result.read_back[0], "\nfeedwatch_group_up{"),
              static_cast<std::size_t>(SERVERS * GROUPS));
    EXPECT_EQ(testing::count_of(*result.read_back[0], "\nfeedwatch_server_up{"),
              static_cast<std::size_t>(SERVERS));
    EXPECT_EQ(testing::count_of(*result.read_back[1], "<td class=\"state-ok\""),
              static_cast<std::size_t>(SERVERS * GROUPS));

    // The check of the same, each server's time in its performance data.
    setup.arguments = {"--max-hosts", "64",      "--max-groups", "16", "--jobs",
                       "64",          "--check", "--articles",   "0"};
    setup.read_back = {};
    const auto check = run_survey(setup);
    EXPECT_EQ(check.exit_status, 0) << check.console;
    EXPECT_EQ(check.console.substr(0, check.console.find(" | ")),
              "FEEDWATCH OK - 64 of 64 servers reached, 16 groups, largest lag 0s");
    EXPECT_EQ(testing::count_of(check.console, " time'="), static_cast<std::size_t>(SERVERS));
}

} // namespace
} // namespace feedwatch
