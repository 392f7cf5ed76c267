// The built program's completion, from a history its own runs wrote: a
// scripted server that drops every tenth article against one that carries
// them all, over ten runs spread over a day and more (each run's start moved
// back in the history between runs, as if three hours had passed), and a
// group renumbered.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/article_transcript.h"
#include "support/history_scratch.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::answer;
using testing::carried_group;
using testing::lines_of;
using testing::output_of;
using testing::overview_line;
using testing::overview_reply;
using testing::posted_date;
using testing::quoted;
using testing::scratch_directory;
using testing::send_line;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t BATCH = 10; // articles posted between two runs
constexpr int RUNS = 10;
constexpr int ARTICLES = 10; // read of each group

// Article n of the full feed: an hour and more old, a minute apart.
overview_line article(std::int64_t n) {
    return {n, posted_date(HOUR + (BATCH * RUNS - n) * 60), "<a" + std::to_string(n) + "@test>"};
}

// The server's overview of its numbers `from` to `last` (and of its lowest,
// 1, when that is not among them), the articles it holds in its order.
std::string overview_steps(const std::vector<std::int64_t>& held, std::int64_t from,
                           std::int64_t last) {
    std::vector<overview_line> lines;
    for (std::int64_t number = from; number <= last; ++number) {
        overview_line line = article(held[static_cast<std::size_t>(number - 1)]);
        line.number = number;
        lines.push_back(line);
    }
    std::string steps = overview_reply(lines);
    if (from > 1) {
        overview_line lowest = article(held[0]);
        lowest.number = 1;
        steps += overview_reply({lowest});
    }
    return steps;
}

// One run's dialogue with a server holding `held` (the full feed's numbers
// of its articles, in its own order), then its replies to the STATs.
std::string server_script(const std::vector<std::int64_t>& held,
                          const std::vector<std::string>& stat_replies) {
    const auto last = static_cast<std::int64_t>(held.size());
    std::string script = send_line("200 ready") + answer("500 What?") +
                         carried_group("misc.test", last, last, article(held.back()).date) +
                         overview_steps(held, std::max<std::int64_t>(1, last - ARTICLES + 1), last);
    for (const auto& reply : stat_replies) {
        script += answer(reply);
    }
    return script;
}

class completion_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
    // Every run so far as if it had started three hours earlier.
    void three_hours_pass() const {
        output_of("sqlite3 " + quoted(database) + " 'UPDATE runs SET started = started - " +
                  std::to_string(3 * HOUR) + "'");
    }
    scratch_directory directory;
    std::string database = directory.file("history.db");
};

// Run b (from 1) of the server that drops every tenth: the full feed's
// articles up to b * BATCH, without the tenths.
std::vector<std::int64_t> dropping_every_tenth(std::int64_t batches) {
    std::vector<std::int64_t> held;
    for (std::int64_t n = 1; n <= batches * BATCH; ++n) {
        if (n % 10 != 0) {
            held.push_back(n);
        }
    }
    return held;
}

std::vector<std::int64_t> everything(std::int64_t batches) {
    std::vector<std::int64_t> held;
    for (std::int64_t n = 1; n <= batches * BATCH; ++n) {
        held.push_back(n);
    }
    return held;
}

TEST_F(completion_e2e, a_server_dropping_every_tenth_article_is_ninety_percent_complete) {
    testing::survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    const auto scripts_of_run = [](std::int64_t b) {
        // The full server is asked for the oldest the other showed, which it
        // carries; the other for the tenth, which it lacks.
        std::vector<std::string> full_replies;
        if (b > 1) {
            full_replies.push_back("223 0 " + article(b * BATCH - 11).id);
        }
        return std::vector<testing::news_server>{
            {"127.0.0.2", server_script(everything(b), full_replies)},
            {"127.0.0.3", server_script(dropping_every_tenth(b), {"430 no such article"})}};
    };
    json document;
    for (int b = 1; b <= RUNS; ++b) {
        setup.servers = scripts_of_run(b);
        // No grace: an article found missing counts at once, though it was
        // shown first in this run.
        setup.arguments = {"--json",  "--articles", std::to_string(ARTICLES), "--history", database,
                           "--grace", "0"};
        const auto result = testing::run_survey(setup);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        document = json::parse(result.console);
        const json& dropping = document["servers"][1]["groups"][0];
        ASSERT_EQ(dropping["propagation"]["missing"], 1) << "run " << b << ": " << dropping;
        // Until the first run lies a day back (run 9), the day is not seen whole.
        if (b <= 8) {
            EXPECT_EQ(dropping["completion"]["day"], nullptr) << "run " << b;
        }
        if (b < RUNS) {
            three_hours_pass();
        }
    }
    // The last run: the runs before it lie 3 to 27 hours back; the eight of
    // the last day, this one included, count.
    const json& full = document["servers"][0]["groups"][0]["completion"];
    const json& dropping = document["servers"][1]["groups"][0]["completion"];
    EXPECT_EQ(full["day"], 1.0);
    EXPECT_EQ(full["arrivals_day"], 8 * BATCH);
    EXPECT_EQ(full["week"], nullptr) << "no run a week old";
    EXPECT_EQ(dropping["arrivals_day"], 8 * (BATCH - 1));
    EXPECT_EQ(dropping["expected_day"], 8 * BATCH);
    // Each run it showed ten and lacked the one the other showed newest: 90 %
    // but for that one article.
    EXPECT_DOUBLE_EQ(dropping["day"].get<double>(), 10.0 / 11.0);
    EXPECT_EQ(dropping["arrivals_day"].get<double>() / dropping["expected_day"].get<double>(), 0.9);

    // One more run with nothing new, checked (its one article missing a run
    // no problem of its own): a warning below 95 %. The article it lacks is
    // the newest, an hour old: a lag of an hour, short of the warning here.
    const std::vector<std::string> checking{"--check",   "--articles", std::to_string(ARTICLES),
                                            "--history", database,     "--missing-warning",
                                            "5",         "--grace",    "0",
                                            "-w",        "2h"};
    setup.arguments = checking;
    setup.arguments.insert(setup.arguments.end(), {"--completion-warning", "95", "--prometheus",
                                                   directory.file("metrics.prom")});
    const auto checked = testing::run_survey(setup);
    EXPECT_EQ(checked.exit_status, 1) << checked.console;
    const auto lines = lines_of(checked.console);
    ASSERT_EQ(lines.size(), 2u) << checked.console;
    EXPECT_TRUE(lines[0].starts_with("FEEDWATCH WARNING - 127.0.0.3 misc.test: completion 90.9% "
                                     "over 1d (warning below 95%) | "))
        << lines[0];
    EXPECT_EQ(lines[1], "WARNING: 127.0.0.3 misc.test: completion 90.9% over 1d (warning below "
                        "95%)");
    const std::string metrics = output_of("cat '" + directory.file("metrics.prom") + "'");
    EXPECT_TRUE(testing::holds(metrics, "feedwatch_group_completion_ratio{server=\"127.0.0.2\","
                                        "group=\"misc.test\",window=\"1d\"} 1\n"))
        << metrics;
    EXPECT_TRUE(testing::holds(metrics, "feedwatch_group_completion_ratio{server=\"127.0.0.3\","
                                        "group=\"misc.test\",window=\"1d\"} 0.90909"))
        << metrics;
    EXPECT_FALSE(testing::holds(metrics, "window=\"7d\""));

    // Critical too, below a critical threshold; and both off, OK.
    setup.arguments = checking;
    setup.arguments.insert(setup.arguments.end(), {"--completion-critical", "91"});
    EXPECT_EQ(testing::run_survey(setup).exit_status, 2);
    setup.arguments = checking;
    EXPECT_EQ(testing::run_survey(setup).exit_status, 0);
}

TEST_F(completion_e2e, a_renumbered_group_starts_anew_and_is_told) {
    testing::survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.arguments = {"--json", "--articles", "0", "--history", database};
    const auto run_with_last = [&](std::int64_t last) {
        setup.servers = {
            {"127.0.0.2",
             send_line("200 ready") + carried_group("misc.test", last, last, posted_date(60))}};
        const auto result = testing::run_survey(setup);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        return json::parse(result.console);
    };
    run_with_last(500);
    run_with_last(520);
    run_with_last(7);
    const std::string rows =
        output_of("sqlite3 '" + database +
                  "' 'SELECT run_id, last_number, ifnull(arrivals, \"-\"), renumbered, "
                  "arrivals_total FROM cell_arrivals ORDER BY run_id'");
    EXPECT_EQ(rows, "1|500|-|0|0\n2|520|20|0|20\n3|7|-|1|20\n");
    setup.arguments = {"--articles", "0", "--history", database};
    setup.servers = {
        {"127.0.0.2", send_line("200 ready") + carried_group("misc.test", 3, 3, posted_date(60))}};
    const auto told = testing::run_survey(setup);
    EXPECT_TRUE(testing::holds(told.console,
                               "History: 127.0.0.2 misc.test renumbered, its last article number "
                               "fell; its arrivals are counted anew\n"))
        << told.console;
}

} // namespace
} // namespace feedwatch
