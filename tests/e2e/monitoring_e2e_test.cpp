// The built program as a monitoring check and a metrics writer, against
// scripted servers whose newest articles are dated relative to now: the
// files written and the runs that cannot survey.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::answer;
using testing::carrying;
using testing::lines_of;
using testing::metrics_directory;
using testing::send_line;
using testing::survey_setup;

// Runs the built program against scripted local servers and compares its exit status, console
// text, report, JSON document and metrics file with what each situation calls for. A test fills a
// survey_setup with configuration, server scripts and arguments, passes it to run_survey and
// checks the result. The situations are runs that cannot start or cannot write an output, a run
// stopped by a signal, a run cut off by its time limit, and the sorting of greetings and GROUP
// replies into outcomes.
class monitoring_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// The configuration is left unset, so there is no feedwatch.ini to read. Under --check that must
// still give a single status line and exit status 3, with no report created.
TEST_F(monitoring_e2e, no_configuration_is_unknown) {
    survey_setup setup;
    setup.arguments = {"--check", "--articles", "0"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - configuration feedwatch.ini not readable\n");
    EXPECT_FALSE(result.report);
}

// The configuration is valid here, so the run gets past reading it and fails at the report; the
// console holds the status line and nothing of a survey.
TEST_F(monitoring_e2e, a_report_that_cannot_be_created_is_unknown) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.report_is_directory = true;
    setup.arguments = {"--check", "--articles", "0"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - report news.txt cannot be created\n");
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the text is on disk before a run starts.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(monitoring_e2e, a_metrics_file_that_cannot_be_written) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {carrying("127.0.0.2", 10, 60)};
    setup.arguments = {"--prometheus", "no-such-directory/feedwatch.prom", "--articles", "0"};
    auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_TRUE(testing::holds(result.console, "\nCan't write metrics file\n"));
    ASSERT_TRUE(result.report);

    // The same setup runs again with --check added: the metrics failure now gives 3 instead of 255
    // and is told on the last console line.
    setup.arguments.push_back("--check");
    result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.console).back(),
              "UNKNOWN: metrics file no-such-directory/feedwatch.prom not written");
}

TEST_F(monitoring_e2e, an_interrupted_run_keeps_the_previous_metrics_whole) {
    const metrics_directory directory;
    write_text(directory.file(), "previous metrics\n");
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    // The server greets and then stays silent for 5000 ms while the signal comes after 300 ms, so
    // the run is stopped in the middle of its survey.
    setup.servers = {{"127.0.0.2", send_line("200 ready") + "pause 5000\n"}};
    setup.existing_report = "previous report";
    setup.arguments = {"--prometheus", directory.file(), "--articles", "0"};
    setup.signal = SIGTERM;
    setup.signal_after = std::chrono::milliseconds(300);
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 128 + SIGTERM);
    EXPECT_EQ(testing::read_whole_file(directory.file()), "previous metrics\n");
    // Listing the directory shows that no partly written file is left beside the old one.
    EXPECT_EQ(directory.names(), std::vector<std::string>{"feedwatch.prom"});
    EXPECT_EQ(result.report, "previous report");
    EXPECT_EQ(result.work_files, (std::vector<std::string>{"feedwatch.ini", "news.txt"}));
}

// A server that greets and then answers each command after `pause_ms`.
testing::news_server slow(const char* address, int pause_ms) {
    const std::string pause = "pause " + std::to_string(pause_ms) + "\n";
    // Each reply waits pause_ms after its command is read, so the delays add up: with 2000 ms the
    // first answer comes at about 2 s and the second at about 4 s, on either side of a 3 s limit.
    return {address, send_line("200 slow") + "read\n" + pause + send_line("211 3 1 3 misc.test") +
                         "read\n" + pause + send_line("411 no")};
}

TEST_F(monitoring_e2e, the_run_ends_by_its_time_limit_with_what_every_server_answered) {
    // Wide enough for the fast servers under a memory checker too.
    const int limit = 3;
    // With one job the servers are surveyed in turn, and the slow one uses up the time before the
    // third is begun; 12 jobs are more than the three servers, so all run at once.
    for (const int jobs : {1, 12}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        survey_setup setup;
        setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4\n[Groups]\nmisc.test\nalt.test\n";
        setup.servers = {{"127.0.0.2", send_line("200 ready") + answer("211 0 0 0 misc.test") +
                                           answer("411 no")},
                         slow("127.0.0.3", 2000),
                         {"127.0.0.4", send_line("200 ready") + answer("211 0 0 0 misc.test") +
                                           answer("411 no")}};
        setup.arguments = {
            "--json",     "-t", std::to_string(limit) + "s", "--jobs", std::to_string(jobs),
            "--articles", "0"};
        const auto result = testing::run_survey(setup);
        EXPECT_EQ(result.exit_status, 0);
        // Every output is written, and the run ends within a second of its limit.
        if (!testing::under_memory_checker()) {
            EXPECT_LT(result.seconds, limit + 1.0);
        }
        // The lower bound shows that the run keeps waiting for the slow server until the limit,
        // instead of giving up early.
        EXPECT_GE(result.seconds, limit - 0.1);
        ASSERT_TRUE(result.report);
        const json document = json::parse(result.console);
        const json& servers = document["servers"];
        // This must stop the test on failure, because indexing a const json array past its end is
        // undefined.
        ASSERT_EQ(servers.size(), 3u);
        EXPECT_EQ(servers[0]["timed_out"], false);
        EXPECT_EQ(servers[0]["groups"][0]["outcome"], "empty");
        // The slow server's first group answered; its second stays unanswered.
        EXPECT_EQ(servers[1]["timed_out"], true);
        EXPECT_EQ(servers[1]["status"], "posting");
        EXPECT_EQ(servers[1]["groups"][0]["outcome"], "articles");
        EXPECT_EQ(servers[1]["groups"][1]["outcome"], "no_reply");
        EXPECT_EQ(servers[1]["notes"].back()["text"], "Not finished within the run's time limit.");
        // Behind it, one at a time, the last is never reached; at once, it is done.
        EXPECT_EQ(servers[2]["timed_out"], jobs == 1);
        EXPECT_EQ(servers[2]["status"], jobs == 1 ? "no_response" : "posting");
        if (jobs == 1) {
            EXPECT_EQ(servers[2]["notes"],
                      json::parse(R"([{"kind": "failure", "text": "Not surveyed: 127.0.0.4: the )"
                                  R"(run's time limit has passed."}])"));
            EXPECT_EQ(result.received[2], "") << "a server was contacted after the limit";
        }
    }
}

TEST_F(monitoring_e2e, only_200_and_201_greet_a_reader_and_group_refusals_keep_their_code) {
    struct greeting_case {
        const char* address;
        std::string script;
        const char* status;
        int up;
        const char* cells; // news.txt behind the host cell
    };
    const std::string absent = "|    Absent                           ";
    // The order matters: the first four fail at the greeting, while entries 4 and 5, counted from
    // 0, reach GROUP and are looked up by index at the end of the test. The code 502 stands in
    // both roles: as a greeting it refuses the whole server, as a GROUP reply just that group.
    const greeting_case cases[] = {
        {"127.0.0.2", send_line("503 Service temporarily unavailable") + "hold\n", "bad_greeting",
         0, " no posting  "},
        {"127.0.0.3", send_line("SSH-2.0-OpenSSH_9.2p1 Debian-2") + "hold\n", "bad_greeting", 0,
         " no posting  "},
        {"127.0.0.4", send_line("400 too busy") + "hold\n", "refused", 0, " - Connection refused"},
        {"127.0.0.5", send_line("502 go away") + "hold\n", "refused", 0, " - Connection refused"},
        {"127.0.0.6", send_line("200 ready") + answer("502 no permission"), "posting", 1, nullptr},
        {"127.0.0.7", send_line("201 ready") + answer("411 no such group"), "no_posting", 1,
         nullptr},
    };
    const metrics_directory directory;
    survey_setup setup;
    setup.config = "[Hosts]\n";
    for (const auto& c : cases) {
        // Hosts are written in table order, so index i means the same server in the table, the
        // configuration and the JSON document.
        setup.config->append(c.address).push_back('\n');
        setup.servers.push_back({c.address, c.script});
    }
    setup.config->append("[Groups]\nmisc.test\n");
    setup.arguments = {"--json", "--prometheus", directory.file(), "--articles", "0"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    const json document = json::parse(result.console);
    // A metrics file that was not written becomes empty text, so the checks in the loop fail under
    // the server's address instead of the test throwing.
    const auto metrics = testing::read_whole_file(directory.file()).value_or("");
    ASSERT_TRUE(result.report);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.address);
        const json& server = document["servers"][i];
        EXPECT_EQ(server["status"], c.status);
        EXPECT_TRUE(testing::holds(metrics, "feedwatch_server_up{server=\"" +
                                                std::string(c.address) + "\"} " +
                                                std::to_string(c.up) + "\n"));
        if (c.cells != nullptr) {
            EXPECT_EQ(server["groups"], json::array());
            // The status text starts at offset 22: a 9-character address is padded with 21 - 9 =
            // 12 spaces, and the cells text brings one more. The newlines at both ends make the
            // match a whole row, so no group cell may follow.
            EXPECT_TRUE(
                testing::holds(*result.report, "\n" + std::string(c.address) +
                                                   std::string(21 - std::strlen(c.address), ' ') +
                                                   c.cells + "\n"));
        }
    }
    // Any GROUP code but 211 and 411 is a refusal, with its code; news.txt
    // keeps its Absent cell for both.
    EXPECT_EQ(document["servers"][4]["groups"][0]["outcome"], "refused");
    EXPECT_EQ(document["servers"][4]["groups"][0]["code"], 502);
    EXPECT_EQ(document["servers"][5]["groups"][0]["outcome"], "absent");
    EXPECT_EQ(document["servers"][5]["groups"][0]["code"], nullptr);
    EXPECT_TRUE(testing::holds(*result.report, "\n127.0.0.6             posting ok  " + absent));
    EXPECT_TRUE(testing::holds(*result.report, "\n127.0.0.7             no posting  " + absent));
}

} // namespace
} // namespace feedwatch
