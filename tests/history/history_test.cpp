/*
 * Checks the survey history, an SQLite file, from outside: a test builds survey outcomes, has them
 * recorded run after run, and reads the tables back over a connection of its own. Recording also
 * returns, cell by cell, when the present streak began and the latest lags, so a later run depends
 * on the rows of earlier ones and the order of the calls matters. Histories of older layouts are
 * made from SQL text and must end up laid out like a new one. Completion figures are compared with
 * a slow sum over the rows.
 */
#include "history/history.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/completion.h"
#include "model/feed_values.h"
#include "support/case_name.h"
#include "support/judgement_cases.h"
#include "support/survey_outcome_builder.h"
#include "words/words.h"

namespace feedwatch {
namespace {

namespace fs = std::filesystem;
using testing::carried;
using testing::down_server;
using testing::outcome_of;
using testing::server_with;
using testing::SURVEY_STARTED;

constexpr std::int64_t HOUR = 3600;
// Longer than the time the histories here span, so a run is deleted for its age only where a test
// passes a shorter time.
constexpr std::chrono::hours KEEP{90 * 24};
// Serves as both user and group id when a test has to give up root.
constexpr uid_t NOBODY = 65534;

// Gives a test a directory of its own, so the database and the files SQLite puts beside it, such
// as the write-ahead log, go away together and no test sees another's runs.
class history : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "feedwatch-history-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string itself, so the name is good to keep only after
        // this call, and the string cannot be const.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string path(const std::string& name = "history.db") const {
        return (directory_ / name).string();
    }

    // Every row a query answers, its columns joined by '|', NULL as "NULL".
    std::vector<std::string> rows(const std::string& sql) const { return rows_of(path(), sql); }
    // Reads over a separate read-only connection, so a check sees what has reached the file and
    // cannot change it. Columns are fetched as text whatever their type, which lets one comparison
    // of strings cover numbers, words and NULL.
    std::vector<std::string> rows_of(const std::string& file, const std::string& sql) const {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        std::vector<std::string> found;
        while (sqlite3_step(query) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(query); ++i) {
                const auto* text = sqlite3_column_text(query, i);
                // sqlite3_column_text gives a null pointer for an SQL NULL, from which no
                // std::string may be built; the word NULL takes its place, apart from an empty
                // text, which stays empty.
                row += (i > 0 ? "|" : "") +
                       std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
            found.push_back(row);
        }
        // The statement has to go first: sqlite3_close refuses to close a connection that still
        // has one open.
        sqlite3_finalize(query);
        sqlite3_close(db);
        return found;
    }

    // Opens the file anew for the run, so what one run knows of the last comes through the file.
    // Judges with the default thresholds and passes the run's own end as the present time, which
    // makes the deletion of old runs depend on the outcome and not on the clock of the machine.
    history_recording record(const survey_outcome& outcome, std::chrono::seconds keep = KEEP) {
        auto opening = open_history(path());
        EXPECT_TRUE(opening.database) << opening.failure;
        if (!opening.database) {
            return {};
        }
        return record_run(*opening.database, outcome, judge_survey(outcome, {}), keep,
                          outcome.finished);
    }

    fs::path directory_;
};

// The survey most tests vary. The numbers given to carried are count, age and lag in seconds: with
// a lag of 30, b.test's newest misc.test article is 90 seconds old against 60 on a.test. With no
// lag, b.test is ok, a.test is warning for its absent alt.x, and c.test is critical because it was
// never reached.
survey_outcome run_at(std::int64_t started, std::int64_t lag) {
    auto outcome = outcome_of({
        server_with("a.test", {carried("misc.test", 10, 60, 0), testing::absent_group("alt.x")}),
        server_with("b.test", {carried("misc.test", 9, 60 + lag, lag), carried("alt.x", 3, 10, 0)}),
        down_server("c.test"),
    });
    // Moves the run in time without touching ages or lags, so a series of runs differs in what the
    // test sets and in nothing else.
    outcome.started = started;
    outcome.finished = started + 2;
    return outcome;
}

// In a new history a state has no past, so the three state_since values of the servers are the
// start of the run, 1798106400. c.test has a row among the servers but none among the groups, as
// it was not asked for them.
TEST_F(history, a_run_lands_in_the_three_tables) {
    auto outcome = run_at(SURVEY_STARTED, 30);
    outcome.servers[1].groups[1].count = withheld_number::withheld(6);
    const auto recorded = record(outcome);
    ASSERT_TRUE(recorded.recorded) << recorded.failure;
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"4"});
    EXPECT_EQ(rows("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // FEEDWATCH_VERSION is a string literal joined to the text before it when compiled, so the
    // test follows the version of the build.
    EXPECT_EQ(rows("SELECT run_id, started, finished, version FROM runs"),
              std::vector<std::string>{"1|1798106400|1798106402|" FEEDWATCH_VERSION});
    EXPECT_EQ(rows("SELECT run_id, position, entry, status, state, state_since FROM "
                   "server_results ORDER BY position"),
              (std::vector<std::string>{"1|0|a.test|posting|warning|1798106400",
                                        "1|1|b.test|posting|ok|1798106400",
                                        "1|2|c.test|no_response|critical|1798106400"}));
    // The hidden count would show the password: NULL, as in JSON.
    EXPECT_EQ(rows("SELECT run_id, server_position, name, outcome, count, newest_utc, "
                   "freshness_utc, age_seconds, lag_seconds, asked, missing, pending, state, "
                   "state_since FROM group_results ORDER BY server_position, rowid"),
              (std::vector<std::string>{
                  "1|0|misc.test|articles|10|1798106340|1798106340|60|0|NULL|NULL|NULL|ok|"
                  "1798106400",
                  "1|0|alt.x|absent|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|warning|1798106400",
                  "1|1|misc.test|articles|9|1798106310|1798106310|90|30|NULL|NULL|NULL|ok|"
                  "1798106400",
                  "1|1|alt.x|articles|NULL|1798106390|1798106390|10|0|NULL|NULL|NULL|ok|"
                  "1798106400"}));
}

// Runs an hour apart. The critical streak begins with run 2, counted from 0, so at run 3 it still
// dates from 2 hours in; the return to ok at run 4 starts a new streak at 4 hours.
TEST_F(history, a_state_dates_from_the_first_run_of_its_streak) {
    // b.test's misc.test: ok, ok, critical, critical, ok.
    const std::vector<std::int64_t> lags{0, 0, 7 * HOUR, 8 * HOUR, 0};
    history_recording last;
    for (std::size_t i = 0; i < lags.size(); ++i) {
        last = record(run_at(SURVEY_STARTED + static_cast<std::int64_t>(i) * HOUR, lags[i]));
        ASSERT_TRUE(last.recorded) << last.failure;
        if (i == 3) {
            EXPECT_EQ(last.cells[1][0].state_since, SURVEY_STARTED + 2 * HOUR);
        }
    }
    EXPECT_EQ(last.cells[1][0].state_since, SURVEY_STARTED + 4 * HOUR);
    EXPECT_EQ(last.cells[0][1].state_since, SURVEY_STARTED); // absent all along
    EXPECT_EQ(last.cells[2][0].state_since, SURVEY_STARTED); // a server never reached
    // The lags run from the oldest run to the one just recorded, which is included.
    EXPECT_EQ(last.cells[1][0].lags,
              (std::vector<std::optional<std::int64_t>>{0, 0, 7 * HOUR, 8 * HOUR, 0}));
    // A cell without a lag keeps its place in the series: five runs give five empty values, not an
    // empty list, so the lags of different cells stay aligned by run.
    EXPECT_EQ(last.cells[0][1].lags, std::vector<std::optional<std::int64_t>>(5));
}

// What matters for the date is whether a cell is ok, not how bad it is. Warning at hour 0 and
// critical at hours 1 and 2 are one break dating from hour 0; the ok of hour 3 ends it, and the ok
// of hour 4 belongs to the same streak.
TEST_F(history, a_break_dates_from_its_first_run_whatever_its_states_and_places) {
    struct step {
        std::int64_t lag;     // b.test's misc.test: 2h warns, 7h is critical
        bool reordered;       // [Hosts] listed c, b, a
        std::int64_t since;   // hours after the first run
        std::int64_t c_since; // c.test, never reached
    };
    const std::vector<step> steps{
        {2 * HOUR, false, 0, 0}, {7 * HOUR, false, 0, 0}, // warning then critical: one break
        {7 * HOUR, true, 0, 0},                           // the servers moved: each keeps its past
        {0, true, 3, 0},         {0, false, 3, 0},
    };
    history_recording last;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto outcome = run_at(SURVEY_STARTED + static_cast<std::int64_t>(i) * HOUR, steps[i].lag);
        // Swapping the first and last servers leaves b.test at place 1; c.test moves to 0. A
        // lookup by place would hand a.test the past of c.test and the other way round.
        std::size_t b = 1;
        std::size_t c = 2;
        if (steps[i].reordered) {
            std::swap(outcome.servers[0], outcome.servers[2]);
            c = 0;
        }
        last = record(outcome);
        ASSERT_TRUE(last.recorded) << last.failure;
        EXPECT_EQ(last.cells[b][0].state_since, SURVEY_STARTED + steps[i].since * HOUR);
        EXPECT_EQ(last.cells[c][0].state_since, SURVEY_STARTED + steps[i].c_since * HOUR);
        EXPECT_EQ(last.cells[b][0].lags.back(), steps[i].lag);
    }
    EXPECT_EQ(last.cells[1][0].lags,
              (std::vector<std::optional<std::int64_t>>{2 * HOUR, 7 * HOUR, 7 * HOUR, 0, 0}));
    // a.test stood at place 2 in two of the five runs, yet its series is complete: the past is
    // found by the entry's name.
    EXPECT_EQ(last.cells[0][0].lags, (std::vector<std::optional<std::int64_t>>(5, 0)));
    EXPECT_EQ(rows("SELECT DISTINCT state_since FROM server_results WHERE entry = 'c.test'"),
              std::vector<std::string>{std::to_string(SURVEY_STARTED)});
}

// The name alone cannot tell the two apart, and neither can the place in the whole list, which
// moves from 0 and 1 to 1 and 2 when d.test is put in front. What stays the same is the order
// among equal names: the first a.test remains the first, the second the second.
TEST_F(history, an_entry_listed_twice_is_told_apart_by_its_place) {
    // The second a.test breaks, then a server is put in front of both.
    auto outcome = run_at(SURVEY_STARTED, 0);
    outcome.servers[1].entry = "a.test";
    outcome.servers[1].groups[0] = carried("misc.test", 9, 7 * HOUR, 7 * HOUR);
    ASSERT_TRUE(record(outcome).recorded);
    outcome.started += HOUR;
    outcome.finished += HOUR;
    outcome.servers.insert(outcome.servers.begin(), down_server("d.test"));
    const auto last = record(outcome);
    ASSERT_TRUE(last.recorded) << last.failure;
    EXPECT_EQ(last.cells[2][0].state_since, SURVEY_STARTED);
    EXPECT_EQ(last.cells[2][0].lags,
              (std::vector<std::optional<std::int64_t>>{7 * HOUR, 7 * HOUR}));
    EXPECT_EQ(last.cells[1][0].lags, (std::vector<std::optional<std::int64_t>>{0, 0}));
}

// The lag of run i is i seconds, so a lag names its run. Of 50 runs, 0 to 49, the series begins at
// 2 and ends at 49, which makes 48 drawn.
TEST_F(history, the_page_draws_the_last_runs_only) {
    history_recording last;
    for (std::int64_t i = 0; i < 50; ++i) {
        last = record(run_at(SURVEY_STARTED + i * HOUR, i));
    }
    ASSERT_TRUE(last.recorded) << last.failure;
    ASSERT_EQ(last.cells[1][0].lags.size(), HISTORY_RUNS_DRAWN);
    EXPECT_EQ(last.cells[1][0].lags.front(), 2);
    EXPECT_EQ(last.cells[1][0].lags.back(), 49);
    // A run that draws no page lands the same and reads nothing back.
    auto opening = open_history(path());
    ASSERT_TRUE(opening.database);
    const auto outcome = run_at(SURVEY_STARTED + 50 * HOUR, 50);
    const auto unread = record_run(*opening.database, outcome, judge_survey(outcome, {}), KEEP,
                                   outcome.finished, page_drawn::no);
    // page_drawn::no leaves the lags empty, but the run must still be written: the count goes from
    // 50 to 51 and the latest start is that of this run.
    ASSERT_TRUE(unread.recorded) << unread.failure;
    EXPECT_TRUE(unread.cells[1][0].lags.empty());
    EXPECT_EQ(rows("SELECT count(*), max(started) FROM runs"),
              std::vector<std::string>{"51|" + std::to_string(outcome.started)});
}

// Age is the time from a run's start to the end of the run being recorded. Run 3 started at 2h,
// two seconds too early, and goes; run 4, started at 3h, stays. The other tables are read apart
// because a run's rows there have to be deleted along with it.
TEST_F(history, runs_older_than_kept_are_deleted_with_their_rows) {
    for (std::int64_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(record(run_at(SURVEY_STARTED + i * HOUR, 0), std::chrono::hours(2)).recorded);
    }
    // The last run finished at 4h + 2s: runs started before 2h + 2s go.
    EXPECT_EQ(rows("SELECT run_id FROM runs"), (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(rows("SELECT DISTINCT run_id FROM server_results"),
              (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(rows("SELECT DISTINCT run_id FROM group_results"),
              (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(rows("SELECT DISTINCT run_id FROM cell_arrivals"),
              (std::vector<std::string>{"4", "5"}));
    // Nothing kept but the run itself: that stays. Without b.test in it, its
    // cells go with their rows.
    auto last = run_at(SURVEY_STARTED + 5 * HOUR, 0);
    last.servers.erase(last.servers.begin() + 1);
    // With nothing to be kept, the limit is the end of this very run, which lies 2 seconds after
    // its start. By age alone the run would delete itself.
    ASSERT_TRUE(record(last, std::chrono::seconds(0)).recorded);
    EXPECT_EQ(rows("SELECT run_id FROM runs"), std::vector<std::string>{"6"});
    // The two rows are a.test's: misc.test and the absent alt.x. The absent group has no article
    // number to follow, so the history of arrivals holds misc.test alone.
    EXPECT_EQ(rows("SELECT count(*) FROM group_results"), std::vector<std::string>{"2"});
    EXPECT_EQ(rows("SELECT c.entry, c.name, a.run_id FROM cells c JOIN cell_arrivals a"
                   " USING (cell_id)"),
              std::vector<std::string>{"a.test|misc.test|6"});
    EXPECT_EQ(rows("SELECT count(*) FROM cells"), std::vector<std::string>{"1"});
}

// b.test lacks <2@t>, missing, and <3@t>, maybe still on its way; a.test
// showed both and a line without one.
survey_outcome run_with_articles(std::int64_t started) {
    // Adds articles to run_at's survey. The line with an empty id stands for an overview line that
    // names no article and must leave nothing in the history. The dates move with the start of the
    // run, staying an hour before it.
    auto outcome = run_at(started, 0);
    for (const char* id : {"<1@t>", "<2@t>", "<3@t>", ""}) {
        outcome.servers[0].groups[0].overview.push_back({1, " date", id, started - HOUR});
    }
    outcome.servers[1].groups[0].overview.push_back({1, " date", "<1@t>", started - HOUR});
    auto& propagation = outcome.servers[1].groups[0].propagation.emplace();
    propagation.asked = 2;
    propagation.missing = 1;
    propagation.missing_ids = {"<2@t>"};
    propagation.pending = 1;
    propagation.pending_ids = {"<3@t>"};
    // An empty propagation is not the same as none: a.test's misc.test is recorded with 0 asked, 0
    // missing and 0 pending, where a cell without one gets NULL in the three columns.
    outcome.servers[0].groups[0].propagation.emplace();
    return outcome;
}

// Run ids follow the order of recording, not the clocks. Run 2 starts at -5h, and run 3 ends at 1h
// and 2 seconds with 5.5 hours kept, so the limit lies near -4.5h: run 2 goes and run 1 stays. The
// cell's last_run pointed at run 2 and has to move back to run 1.
TEST_F(history, a_cell_whose_latest_run_goes_first_grows_from_the_row_before) {
    // The second run's clock five hours behind: the third, without b.test,
    // deletes it before the first.
    ASSERT_TRUE(record(run_with_articles(SURVEY_STARTED)).recorded);
    ASSERT_TRUE(record(run_with_articles(SURVEY_STARTED - 5 * HOUR)).recorded);
    auto without_b = run_with_articles(SURVEY_STARTED + HOUR);
    without_b.servers.erase(without_b.servers.begin() + 1);
    ASSERT_TRUE(record(without_b, std::chrono::minutes(330)).recorded);
    EXPECT_EQ(rows("SELECT run_id FROM runs"), (std::vector<std::string>{"1", "3"}));
    const std::string b_misc = "SELECT a.run_id, a.carried_total, a.missing_total, c.last_run"
                               " FROM cell_arrivals a JOIN cells c USING (cell_id)"
                               " WHERE c.entry = 'b.test' AND c.name = 'misc.test'";
    EXPECT_EQ(rows(b_misc), std::vector<std::string>{"1|2|1|1"});
    // b.test's misc.test carries 2 and lacks 1 each run.
    ASSERT_TRUE(record(run_with_articles(SURVEY_STARTED + 2 * HOUR)).recorded);
    // Run 4 adds its 2 carried and 1 missing to the totals of run 1, giving 4 and 2. Had last_run
    // still named the deleted run, there would be no row to add to; had run 2 still counted, the
    // totals would be 6 and 3.
    EXPECT_EQ(rows(b_misc), (std::vector<std::string>{"1|2|1|4", "4|4|2|4"}));
}

TEST_F(history, the_articles_missing_and_seen_are_kept_as_long_as_their_runs) {
    ASSERT_TRUE(record(run_with_articles(SURVEY_STARTED)).recorded);
    ASSERT_TRUE(record(run_with_articles(SURVEY_STARTED + HOUR)).recorded);
    EXPECT_EQ(rows("SELECT run_id, server_position, name, message_id, pending FROM "
                   "missing_articles ORDER BY run_id, rowid"),
              (std::vector<std::string>{"1|1|misc.test|<2@t>|0", "1|1|misc.test|<3@t>|1",
                                        "2|1|misc.test|<2@t>|0", "2|1|misc.test|<3@t>|1"}));
    // The counts in the group's row agree with the rows above: b.test was asked for 2 articles, of
    // which 1 is missing and 1 pending.
    EXPECT_EQ(rows("SELECT server_position, asked, missing, pending FROM group_results "
                   "WHERE run_id = 2 AND name = 'misc.test'"),
              (std::vector<std::string>{"0|0|0|0", "1|2|1|1"}));
    const std::string seen =
        std::to_string(SURVEY_STARTED) + "|" + std::to_string(SURVEY_STARTED + HOUR);
    // Seeing an article again moves last_seen and leaves first_seen alone, so the hour between the
    // two runs shows as the span of an article. The overview line without an id has made no row.
    EXPECT_EQ(rows("SELECT message_id, first_seen, last_seen FROM articles_seen"),
              (std::vector<std::string>{"<1@t>|" + seen, "<2@t>|" + seen, "<3@t>|" + seen}));
    // A run that keeps only itself, and sees <1@t> alone.
    auto outcome = run_at(SURVEY_STARTED + 2 * HOUR, 0);
    outcome.servers[0].groups[0].overview.push_back({1, " date", "<1@t>", SURVEY_STARTED});
    ASSERT_TRUE(record(outcome, std::chrono::seconds(0)).recorded);
    EXPECT_EQ(rows("SELECT count(*) FROM missing_articles"), std::vector<std::string>{"0"});
    // <1@t> keeps the first_seen of a run that has itself been deleted, since this run saw it
    // again. <2@t> and <3@t> were last seen an hour earlier and go with the runs that saw them.
    EXPECT_EQ(rows("SELECT message_id, first_seen FROM articles_seen"),
              std::vector<std::string>{"<1@t>|" + std::to_string(SURVEY_STARTED)});
}

// This run: b.test lacks `id`, shown by a.test; what the history holds of it
// decides whether it counts missing or is still pending.
TEST_F(history, an_article_counts_missing_once_lacked_or_known_for_the_grace) {
    // settle_late_arrivals works on the outcome before it is recorded: it takes the ids found
    // missing and moves those too new to judge over to the pending ones. The earlier runs of a
    // case are recorded first, since the decision rests on what they left.
    constexpr std::chrono::minutes GRACE{10};
    constexpr std::int64_t EARLIER = SURVEY_STARTED - 3600;
    struct earlier_run {
        std::int64_t started;
        std::string lacking; // the entry that lacked <new@t> then, if any
        bool shown;          // an overview showed <new@t> then
    };
    struct late_case {
        const char* name;
        std::vector<earlier_run> runs;
        std::chrono::seconds grace;
        // Of <2@t> (shown by a.test in every run) and <new@t>, those that
        // count missing; the others are pending.
        std::vector<std::string> missing;
    };
    // The limit is inclusive: with a grace of 600 seconds, a run 600 seconds ago is enough and one
    // 599 seconds ago is not. Being lacked counts for the server concerned, so what c.test lacked
    // says nothing of b.test; being seen counts wherever it was. <2@t> is decided by a.test's
    // overview alone.
    const std::vector<late_case> cases{
        {"never seen before", {}, GRACE, {}},
        {"lacked there a grace ago",
         {{SURVEY_STARTED - 600, "b.test", false}},
         GRACE,
         {"<2@t>", "<new@t>"}},
        {"lacked there lately", {{SURVEY_STARTED - 599, "b.test", false}}, GRACE, {}},
        {"lacked elsewhere only", {{EARLIER, "c.test", false}}, GRACE, {"<2@t>"}},
        {"seen a grace ago", {{SURVEY_STARTED - 600, "", true}}, GRACE, {"<2@t>", "<new@t>"}},
        {"seen lately", {{SURVEY_STARTED - 599, "", true}}, GRACE, {}},
        {"no grace", {}, std::chrono::seconds(0), {"<2@t>", "<new@t>"}},
    };
    for (const auto& [name, runs, grace, missing] : cases) {
        SCOPED_TRACE(name);
        // The cases share one path, and runs left by one would make the articles of the next
        // known.
        fs::remove(path());
        for (const auto& run : runs) {
            auto outcome = run_with_articles(run.started);
            auto& lacked = outcome.servers[1].groups[0].propagation;
            // run_with_articles already lists <2@t> as missing and <3@t> as pending on b.test.
            // Cleared, the earlier run says that b.test lacked something only where the case says
            // so.
            lacked->missing_ids.clear();
            lacked->pending_ids.clear();
            if (run.lacking == "b.test") {
                lacked->missing_ids = {"<new@t>"};
            } else if (!run.lacking.empty()) {
                // c.test is down in the usual survey and has no groups to lack anything in, so it
                // is replaced by a server that carries misc.test.
                outcome.servers[2] = server_with(run.lacking, {carried("misc.test", 9, 60, 0)});
                outcome.servers[2].groups[0].propagation.emplace().missing_ids = {"<new@t>"};
            }
            if (run.shown) {
                outcome.servers[0].groups[0].overview.push_back(
                    {4, " date", "<new@t>", run.started - HOUR});
            }
            ASSERT_TRUE(record(outcome).recorded);
        }
        auto outcome = run_with_articles(SURVEY_STARTED);
        auto& propagation = *outcome.servers[1].groups[0].propagation;
        // Starts over from empty values: the pending <3@t> that run_with_articles put there would
        // otherwise be mixed into the result. Both ids go in as missing, and settling has to sort
        // them.
        propagation = group_propagation{};
        propagation.asked = 2;
        propagation.missing = 2;
        propagation.missing_ids = {"<2@t>", "<new@t>"};
        auto opening = open_history(path());
        ASSERT_TRUE(opening.database) << opening.failure;
        ASSERT_TRUE(settle_late_arrivals(*opening.database, outcome, grace));
        const auto& settled = *outcome.servers[1].groups[0].propagation;
        std::vector<std::string> pending;
        for (const char* id : {"<2@t>", "<new@t>"}) {
            // The expected pending ids are those not listed as missing, in the order they were
            // asked. The case where <2@t> is missing and <new@t> pending shows that an id is
            // judged by itself and not with its group.
            if (std::find(missing.begin(), missing.end(), id) == missing.end()) {
                pending.emplace_back(id);
            }
        }
        EXPECT_EQ(settled.missing_ids, missing);
        EXPECT_EQ(settled.pending_ids, pending);
        // The counts have to move with the lists, while the number asked stays 2: an article put
        // off is still one that was asked for.
        EXPECT_EQ(settled.missing, static_cast<std::int64_t>(missing.size()));
        EXPECT_EQ(settled.pending, static_cast<std::int64_t>(pending.size()));
        EXPECT_EQ(settled.asked, 2);
    }
}

// Gives an empty text for a file that does not exist, so a path that should stay missing can be
// compared before and after like the others.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs several statements on the file at that path, creating it if need be. Used on an existing
// history as well, to change it behind the program's back, which is why it opens the file itself
// and not through open_history.
void make_database(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Refusing is not enough: the file must come out unchanged, so its kind has to be settled before
// the first write, the change to write-ahead logging included.
TEST_F(history, a_file_not_ours_is_left_byte_for_byte) {
    struct refusal {
        const char* name;
        const char* failure;
    };
    std::ofstream(path("notes.txt"), std::ios::binary) << "my notes\n\0 not a database";
    // An SQLite file begins with a 16-byte header that starts with these six letters. A file with
    // no more than them is still not a database.
    std::ofstream(path("short"), std::ios::binary) << "SQLite";
    make_database(path("newer.db"), "CREATE TABLE t (x); PRAGMA user_version = 5;");
    // Its user_version is 0, as in an empty file, but it has a table of its own. The version alone
    // would let it pass for a history not yet laid out.
    make_database(path("other.db"), "CREATE TABLE accounts (name TEXT);");
    fs::create_directory(path("directory.db"));
    for (const auto& [name, failure] : std::vector<refusal>{
             {"notes.txt", "not an SQLite database"},
             {"short", "not an SQLite database"},
             {"newer.db", "written by a newer feedwatch (user_version 5)"},
             {"other.db", "not a feedwatch history"},
             {"directory.db", "not an SQLite database"},
             {"no-such-directory/history.db", "No such file or directory"},
         }) {
        SCOPED_TRACE(name);
        const std::string before = file_text(path(name));
        const auto opening = open_history(path(name));
        EXPECT_FALSE(opening.database);
        EXPECT_EQ(opening.failure, failure);
        EXPECT_EQ(file_text(path(name)), before);
    }
    // A log file beside the database would mean that it had been opened for writing before its
    // version was looked at.
    EXPECT_FALSE(fs::exists(path("newer.db-wal")));
    EXPECT_FALSE(fs::exists(path("no-such-directory")));
}

// A history as the first layout's program left it (sqlite3's .dump of one):
// an hour before SURVEY_STARTED, b.test's misc.test had been warning for an
// hour.
constexpr const char* VERSION_1_HISTORY = R"(
CREATE TABLE runs (
    run_id INTEGER PRIMARY KEY,
    started INTEGER NOT NULL,
    finished INTEGER NOT NULL,
    version TEXT NOT NULL
);
INSERT INTO runs VALUES(1,1798099200,1798099202,'1.0.0');
INSERT INTO runs VALUES(2,1798102800,1798102802,'1.0.0');
CREATE TABLE server_results (
    run_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    entry TEXT NOT NULL,
    status TEXT NOT NULL,
    state TEXT NOT NULL,
    state_since INTEGER NOT NULL,
    PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
INSERT INTO server_results VALUES(1,0,'b.test','posting','warning',1798099200);
INSERT INTO server_results VALUES(2,0,'b.test','posting','warning',1798099200);
CREATE TABLE group_results (
    run_id INTEGER NOT NULL,
    server_position INTEGER NOT NULL,
    name TEXT NOT NULL,
    outcome TEXT NOT NULL,
    count INTEGER,
    newest_utc INTEGER,
    freshness_utc INTEGER,
    age_seconds INTEGER,
    lag_seconds INTEGER,
    asked INTEGER,
    missing INTEGER,
    state TEXT NOT NULL,
    state_since INTEGER NOT NULL
);
INSERT INTO group_results VALUES(1,0,'misc.test','articles',9,1798092000,1798092000,7200,7200,NULL,NULL,'warning',1798099200);
INSERT INTO group_results VALUES(2,0,'misc.test','articles',9,1798092000,1798092000,10800,7200,NULL,NULL,'warning',1798099200);
CREATE INDEX server_results_by_server ON server_results (position, entry, run_id);
CREATE INDEX group_results_by_run ON group_results (run_id, server_position);
PRAGMA user_version = 1;
PRAGMA journal_mode = WAL;
)";

// The old runs started 2 hours and 1 hour before this one, with b.test at position 0. The new run
// has it at place 1 and critical instead of warning, which leaves the break dating from the oldest
// run.
TEST_F(history, a_first_layout_history_is_brought_up_to_date_keeping_its_past) {
    make_database(path(), VERSION_1_HISTORY);
    // b.test, now second in the list, critical: the same break.
    const auto last = record(run_at(SURVEY_STARTED, 7 * HOUR));
    ASSERT_TRUE(last.recorded) << last.failure;
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"4"});
    EXPECT_EQ(last.cells[1][0].state_since, SURVEY_STARTED - 2 * HOUR);
    EXPECT_EQ(last.cells[1][0].lags,
              (std::vector<std::optional<std::int64_t>>{2 * HOUR, 2 * HOUR, 7 * HOUR}));
    // The first layout had no pending column. Its rows get NULL there, meaning not known, where 0
    // would claim that nothing was pending.
    EXPECT_EQ(rows("SELECT run_id, name, missing, pending FROM group_results WHERE run_id < 3"),
              (std::vector<std::string>{"1|misc.test|NULL|NULL", "2|misc.test|NULL|NULL"}));
    // The layout a new history has, to the letter.
    ASSERT_TRUE(open_history(path("new.db")).database);
    // Compares the stored SQL of tables and indexes, not just their names, so a column added by an
    // upgrade must read as it does in a new history, down to its spacing.
    const std::string layout = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";
    EXPECT_EQ(rows(layout), rows_of(path("new.db"), layout));
    // Two empty lists would be equal too; the number shows that there was a layout to compare.
    EXPECT_EQ(rows(layout).size(), 15U);
}

// What the second layout's program added to the first, and a cell's rows
// of both runs as it kept them: misc.test listed twice on b.test in the
// second run, so that run has its row twice.
constexpr const char* VERSION_2_STEPS = R"(
DROP INDEX server_results_by_server;
CREATE INDEX server_results_by_entry ON server_results (entry, run_id);
ALTER TABLE group_results ADD COLUMN pending INTEGER;
CREATE TABLE missing_articles (
    run_id INTEGER NOT NULL,
    server_position INTEGER NOT NULL,
    name TEXT NOT NULL,
    message_id TEXT NOT NULL,
    pending INTEGER NOT NULL
);
CREATE INDEX missing_articles_by_id ON missing_articles (message_id, run_id);
CREATE TABLE articles_seen (
    message_id TEXT PRIMARY KEY,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX articles_seen_by_last ON articles_seen (last_seen);
CREATE TABLE cell_arrivals (
    run_id INTEGER NOT NULL,
    entry TEXT NOT NULL,
    occurrence INTEGER NOT NULL,
    name TEXT NOT NULL,
    last_number INTEGER,
    arrivals INTEGER,
    renumbered INTEGER NOT NULL,
    carried INTEGER NOT NULL,
    missing INTEGER NOT NULL
);
CREATE INDEX cell_arrivals_by_run ON cell_arrivals (run_id);
CREATE TABLE probe_results (
    run_id INTEGER NOT NULL,
    server_position INTEGER NOT NULL,
    entry TEXT NOT NULL,
    message_id TEXT NOT NULL,
    seconds REAL,
    late INTEGER NOT NULL,
    posted_utc INTEGER NOT NULL
);
CREATE INDEX probe_results_by_id ON probe_results (message_id, entry);
INSERT INTO cell_arrivals VALUES(1,'b.test',0,'misc.test',7,NULL,0,1,0);
INSERT INTO cell_arrivals VALUES(2,'b.test',0,'misc.test',9,2,0,1,0);
INSERT INTO cell_arrivals VALUES(2,'b.test',0,'misc.test',9,2,0,1,0);
PRAGMA user_version = 2;
)";

// The second layout let a cell have two rows in one run, the present one keys them by run and
// cell. The repeated row has to be merged before totals are formed: 1 and 1 carried make 2, where
// counting the repeat would make 3.
TEST_F(history, a_second_layout_history_is_brought_up_to_date_keeping_its_arrivals) {
    make_database(path(), (std::string(VERSION_1_HISTORY) + VERSION_2_STEPS).c_str());
    auto opening = open_history(path());
    ASSERT_TRUE(opening.database) << opening.failure;
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"4"});
    EXPECT_EQ(rows("SELECT * FROM cells"), std::vector<std::string>{"1|b.test|0|misc.test|2"});
    // The last three columns are running totals of carried, missing and arrivals. The first run's
    // arrivals are NULL, not known, and add nothing, so the second's total is its own 2.
    EXPECT_EQ(rows("SELECT * FROM cell_arrivals"),
              (std::vector<std::string>{"1|1|7|NULL|0|1|0|1|0|0", "2|1|9|2|0|1|0|2|0|2"}));
    // The rows are read as before: b.test's misc.test rose from 9 to 12.
    auto outcome = run_at(SURVEY_STARTED, 0);
    // Sets the highest article number this survey saw. The latest row has 9, so 3 articles came in
    // since.
    outcome.servers[1].groups[0].last = 12;
    ASSERT_EQ(fill_from_history(*opening.database, outcome), std::nullopt);
    ASSERT_TRUE(outcome.servers[1].groups[0].arrivals);
    EXPECT_EQ(outcome.servers[1].groups[0].arrivals->count, 3);
    const std::string layout = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";
    ASSERT_TRUE(open_history(path("new.db")).database);
    EXPECT_EQ(rows(layout), rows_of(path("new.db"), layout));
    EXPECT_EQ(rows("SELECT name FROM sqlite_temp_schema"), std::vector<std::string>{});
}

// What the third layout's program made of the second's cell rows (each once,
// in the order of their runs), with two runs since: run 3, its clock a day
// behind, and run 4.
constexpr const char* VERSION_3_STEPS = R"(
DROP TABLE cell_arrivals;
CREATE TABLE cell_arrivals (
    run_id INTEGER NOT NULL,
    entry TEXT NOT NULL,
    occurrence INTEGER NOT NULL,
    name TEXT NOT NULL,
    last_number INTEGER,
    arrivals INTEGER,
    renumbered INTEGER NOT NULL,
    carried INTEGER NOT NULL,
    missing INTEGER NOT NULL,
    PRIMARY KEY (run_id, entry, occurrence, name)
) WITHOUT ROWID;
INSERT INTO runs VALUES(3,1798020000,1798020002,'1.0.0');
INSERT INTO runs VALUES(4,1798104600,1798104602,'1.0.0');
INSERT INTO cell_arrivals VALUES(1,'b.test',0,'misc.test',7,NULL,0,1,0);
INSERT INTO cell_arrivals VALUES(2,'a.test',0,'misc.test',8,7,0,5,2);
INSERT INTO cell_arrivals VALUES(2,'b.test',0,'alt.x',1,NULL,0,2,0);
INSERT INTO cell_arrivals VALUES(2,'b.test',0,'misc.test',9,2,0,1,0);
INSERT INTO cell_arrivals VALUES(3,'a.test',0,'misc.test',12,4,0,3,0);
INSERT INTO cell_arrivals VALUES(3,'b.test',0,'misc.test',6,NULL,1,4,1);
INSERT INTO cell_arrivals VALUES(4,'b.test',0,'misc.test',8,2,0,3,1);
PRAGMA user_version = 3;
)";

// Follows one history through the upgrade, the reading of figures and the recording of a run,
// because the totals made by the first step are what the other two work from.
TEST_F(history, a_third_layout_history_is_brought_up_to_date_keeping_its_completion) {
    make_database(path(),
                  (std::string(VERSION_1_HISTORY) + VERSION_2_STEPS + VERSION_3_STEPS).c_str());
    auto opening = open_history(path());
    ASSERT_TRUE(opening.database) << opening.failure;
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"4"});
    // Each cell with its latest run.
    EXPECT_EQ(rows("SELECT * FROM cells"),
              (std::vector<std::string>{"1|a.test|0|misc.test|3", "2|b.test|0|alt.x|2",
                                        "3|b.test|0|misc.test|4"}));
    // Each row, in the order of the runs, with the totals of its cell's rows
    // up to it.
    EXPECT_EQ(rows("SELECT * FROM cell_arrivals"),
              (std::vector<std::string>{"1|3|7|NULL|0|1|0|1|0|0", "2|1|8|7|0|5|2|5|2|7",
                                        "2|2|1|NULL|0|2|0|2|0|0", "2|3|9|2|0|1|0|2|0|2",
                                        "3|1|12|4|0|3|0|8|2|11", "3|3|6|NULL|1|4|1|6|1|2",
                                        "4|3|8|2|0|3|1|9|2|4"}));
    // Run 3 started a day before this one: the day is seen whole, and runs 1
    // and 2, though listed before it, lie inside the day as run 4 does.
    // a.test's misc.test fell from 12 to 10; b.test's rose from 8 to 9.
    // b.test's alt.x has a row of run 2 only: its day is not seen whole.
    auto outcome = run_at(SURVEY_STARTED, 0);
    ASSERT_EQ(fill_from_history(*opening.database, outcome), std::nullopt);
    const auto& a = outcome.servers[0].groups[0];
    const auto& b = outcome.servers[1].groups[0];
    ASSERT_TRUE(a.arrivals && b.arrivals && a.completion && b.completion);
    // A number that falls means the server counts anew, so the difference, -2 here, is no count of
    // articles: the count stays empty and the flag is set.
    EXPECT_EQ(a.arrivals->count, std::nullopt);
    EXPECT_TRUE(a.arrivals->renumbered);
    EXPECT_EQ(b.arrivals->count, 1);
    // Run 3 marks the start of the day and is not part of it. a.test has run 2 left, with 5
    // carried and 2 missing: 5 of 7. b.test has runs 1, 2 and 4, with 1 + 1 + 3 carried and 1
    // missing: 5 of 6.
    EXPECT_EQ(a.completion->day, 5.0 / 7.0);
    EXPECT_EQ(a.completion->arrivals_day, 7);
    EXPECT_EQ(b.completion->day, 5.0 / 6.0);
    // Run 2 and run 4 brought 2 each, this run 1, and run 1's is unknown. What is expected of the
    // group is the largest number on a server, a.test's 7. No run is as old as a week, so the week
    // has no figure.
    EXPECT_EQ(b.completion->arrivals_day, 5);
    EXPECT_EQ(b.completion->expected_day, 7);
    EXPECT_EQ(b.completion->week, std::nullopt);
    const auto& alt = outcome.servers[1].groups[1];
    ASSERT_TRUE(alt.arrivals && alt.completion);
    EXPECT_EQ(alt.arrivals->count, 2);
    EXPECT_EQ(alt.completion->day, std::nullopt);
    EXPECT_EQ(alt.completion->arrivals_day, std::nullopt);
    // A run recorded adds its own to the totals of each cell's latest row.
    ASSERT_TRUE(
        record_run(*opening.database, outcome, judge_survey(outcome, {}), KEEP, outcome.finished)
            .recorded);
    // The row before is the cell's latest, not that of the run before: a.test's misc.test goes on
    // from run 3 and alt.x from run 2. This run asked for no articles, so carried and missing add
    // 0 and only the arrivals grow, b.test's from 4 to 5.
    EXPECT_EQ(rows("SELECT c.entry, c.name, a.* FROM cell_arrivals a JOIN cells c USING (cell_id)"
                   " WHERE run_id = 5 ORDER BY cell_id"),
              (std::vector<std::string>{"a.test|misc.test|5|1|10|NULL|1|0|0|8|2|11",
                                        "b.test|alt.x|5|2|3|2|0|0|0|2|0|2",
                                        "b.test|misc.test|5|3|9|1|0|0|0|9|2|5"}));
    EXPECT_EQ(rows("SELECT DISTINCT last_run FROM cells"), std::vector<std::string>{"5"});
    // A cell's row is found by the run and the cell, a run's rows together,
    // with no index of their own.
    for (const auto& [query, plan] : std::vector<std::pair<std::string, std::string>>{
             {"SELECT * FROM cell_arrivals WHERE run_id = 3 AND cell_id = 2",
              "|SEARCH cell_arrivals USING PRIMARY KEY (run_id=? AND cell_id=?)"},
             {"DELETE FROM cell_arrivals WHERE run_id = 3",
              "|SEARCH cell_arrivals USING PRIMARY KEY (run_id=?)"},
         }) {
        const auto found = rows("EXPLAIN QUERY PLAN " + query);
        ASSERT_EQ(found.size(), 1U) << query;
        // The start of a plan line holds numbers that SQLite gives its steps, so only the end is
        // compared.
        EXPECT_TRUE(found[0].ends_with(plan)) << found[0];
    }
}

// The rows of the last week and the last run before it, cell by cell, as
// they were once read to be added up one by one.
constexpr const char* ROWS_ONE_BY_ONE =
    "SELECT r.started, s.entry, s.occurrence, s.name, c.last_number, c.arrivals, c.carried,"
    " c.missing FROM cell_arrivals c JOIN cells s USING (cell_id) JOIN runs r"
    " ON r.run_id = c.run_id"
    " WHERE c.run_id >= (SELECT coalesce(max(run_id), 0) FROM runs WHERE started <= ?1)"
    " AND (r.started > ?1 OR r.run_id = (SELECT coalesce(max(run_id), 0) FROM runs"
    " WHERE started <= ?1))"
    " ORDER BY s.entry, s.occurrence, s.name, c.run_id";

// The runs in the order of their ids, and the article number of the last of them, from which the
// next arrivals are counted.
struct cell_rows {
    std::vector<cell_run> runs;
    std::optional<std::int64_t> last_number;
};

// Each cell's arrivals and completion as the sum of its runs taken one by
// one: every row read, each cell's runs gathered and added up apart.
void fill_one_by_one(const std::string& file, survey_outcome& outcome) {
    // A second way to the same figures, kept simple so that it can be checked by reading: it uses
    // the plain columns of the rows and leaves the running totals alone. It expects the present
    // layout, so an older history has to be opened by the program first.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ROWS_ONE_BY_ONE, -1, &query, nullptr), SQLITE_OK);
    // The start of the week decides what is read: the rows of the runs after it and of the last
    // run at or before it, which shows that the week is covered from its beginning.
    sqlite3_bind_int64(query, 1, outcome.started - COMPLETION_WEEK_SECONDS);
    std::map<std::tuple<std::string, std::int64_t, std::string>, cell_rows> cells;
    while (sqlite3_step(query) == SQLITE_ROW) {
        const auto text = [&](int column) {
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, column)));
        };
        const auto optional = [&](int column) {
            return sqlite3_column_type(query, column) == SQLITE_NULL
                       ? std::nullopt
                       : std::optional(sqlite3_column_int64(query, column));
        };
        auto& cell = cells[{text(1), sqlite3_column_int64(query, 2), text(3)}];
        cell.runs.push_back({sqlite3_column_int64(query, 0), optional(5),
                             sqlite3_column_int64(query, 6), sqlite3_column_int64(query, 7)});
        // Rows of a cell come in the order of run ids, so the last one read stays. That is the
        // number of the latest run recorded, even where its clock was behind.
        cell.last_number = optional(4);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    std::map<std::string, std::int64_t> seen;
    std::vector<std::optional<std::int64_t>> expected(outcome.group_list.size());
    for (auto& server : outcome.servers) {
        // Counts equal entries as the history does: the first a.test gets 0, the second 1. It has
        // to be counted before the server can be skipped, or one that is down would hand its
        // number to the next of the same name.
        const std::int64_t occurrence = seen[server.entry]++;
        for (std::size_t g = 0; g < server.groups.size(); ++g) {
            group_result& group = server.groups[g];
            const auto last = kept_last_number(group);
            if (!greeted(server) || !last) {
                continue;
            }
            // A copy, so adding this run leaves the gathered rows as they were. A cell new to the
            // history is made here by the lookup, with no runs and no last number.
            cell_rows cell = cells[{server.entry, occurrence, group.name}];
            group.arrivals = arrivals_between(cell.last_number, last);
            // The run being surveyed is not in the file yet but belongs to its own day and week.
            cell.runs.push_back(run_of(group, outcome.started));
            const auto day = figures_over(cell.runs, outcome.started, COMPLETION_DAY_SECONDS);
            const auto week = figures_over(cell.runs, outcome.started, COMPLETION_WEEK_SECONDS);
            // The number expected is left open here, since it is the largest over the servers and
            // later ones have still to be read; the second loop fills it in.
            group.completion = group_completion{day.ratio, week.ratio, day.arrivals, std::nullopt};
            if (day.arrivals) {
                expected[g] = std::max(expected[g].value_or(*day.arrivals), *day.arrivals);
            }
        }
    }
    for (auto& server : outcome.servers) {
        for (std::size_t g = 0; g < server.groups.size(); ++g) {
            auto& completion = server.groups[g].completion;
            // A cell whose own arrivals are not known for the day gets no expected number, as
            // there is nothing to set it against.
            if (completion && completion->arrivals_day) {
                completion->expected_day = expected[g];
            }
        }
    }
}

// Ten days of runs about every 40 minutes, as irregular as they come: runs
// lost for hours, runs started out of order or ahead of the clock, cells
// missing from runs, numbers that fall, and a server since removed; kept as
// the third layout's program kept them.
void write_varied_history(const std::string& file, std::int64_t now) {
    // Starts from a third-layout file and replaces its runs and arrivals, so user_version stays 3
    // and the totals are made by the upgrade, over gaps and out-of-order clocks, not by this
    // function.
    make_database(file,
                  (std::string(VERSION_1_HISTORY) + VERSION_2_STEPS + VERSION_3_STEPS).c_str());
    // The seed is fixed, so a failing comparison comes up again with the same runs.
    std::mt19937 random(20261226);
    const auto below = [&random](std::int64_t n) {
        return std::uniform_int_distribution<std::int64_t>(0, n - 1)(random);
    };
    const std::vector<std::tuple<const char*, int, const char*>> cells{
        {"a.test", 0, "misc.test"}, {"a.test", 0, "alt.x"},  {"a.test", 1, "misc.test"},
        {"a.test", 1, "alt.x"},     {"b.test", 0, "alt.x"},  {"b.test", 0, "misc.test"},
        {"gone.test", 0, "alt.x"},  {"a.test", 0, "comp.y"},
    };
    std::vector<std::int64_t> last(cells.size(), 100);
    std::string sql = "BEGIN; DELETE FROM runs; DELETE FROM cell_arrivals;";
    std::int64_t started = now - 10 * 24 * HOUR;
    for (int run = 1; started < now + HOUR; ++run) {
        // One run in ten or so comes 6 hours after the last, the others 40 to 50 minutes after.
        started += below(10) == 0 ? 6 * HOUR : 40 * 60 + below(600);
        // Only the recorded start is shifted. The next run is counted from the unshifted time,
        // which is what puts a run out of order with its neighbours.
        std::int64_t at = started;
        if (below(25) == 0) {
            at -= 2 * HOUR; // its clock behind the others'
        }
        if (below(200) == 0) {
            at += 3 * HOUR; // ahead of the clock
        }
        sql += "INSERT INTO runs VALUES(" + std::to_string(run) + "," + std::to_string(at) + "," +
               std::to_string(at + 2) + ",'1.0.0');";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // A cell left out keeps its last number, so the next row it gets counts the arrivals
            // of the whole gap.
            if (below(8) == 0) {
                continue;
            }
            const std::int64_t before = last[c];
            // Now and then the number jumps to something below 50, as when a server counts anew.
            // That can also be a rise, so whether it fell is tested apart: from 130 to 20 gives
            // NULL arrivals and the flag, from 20 to 45 gives 25.
            last[c] = below(60) == 0 ? below(50) : last[c] + below(30);
            const bool fell = last[c] < before;
            const auto& [entry, occurrence, name] = cells[c];
            sql += "INSERT INTO cell_arrivals VALUES(" + std::to_string(run) + ",'" + entry + "'," +
                   std::to_string(occurrence) + ",'" + name + "'," + std::to_string(last[c]) + "," +
                   (fell || below(30) == 0 ? "NULL" : std::to_string(last[c] - before)) + "," +
                   (fell ? "1" : "0") + "," + std::to_string(below(40)) + "," +
                   std::to_string(below(8) == 0 ? below(5) : 0) + ");";
        }
    }
    // One transaction for the whole history: otherwise each INSERT would be committed by itself,
    // at the price of a write to disk.
    make_database(file, (sql + "COMMIT;").c_str());
}

// The survey the varied history's cells are found in: a.test listed twice,
// comp.y absent from the second, a cell new to the history, a server down.
survey_outcome varied_survey(std::int64_t now) {
    auto outcome = outcome_of({
        server_with("a.test", {carried("misc.test", 4000, 60, 0), carried("alt.x", 300, 60, 0),
                               carried("comp.y", 20, 60, 0)}),
        server_with("a.test", {carried("misc.test", 4100, 60, 0), carried("alt.x", 20, 60, 0),
                               testing::absent_group("comp.y")}),
        server_with("b.test", {carried("misc.test", 9, 60, 0), carried("alt.x", 3000, 60, 0),
                               carried("comp.y", 40, 60, 0)}),
        down_server("c.test"),
    });
    outcome.started = now;
    outcome.finished = now + 2;
    // Gives two cells figures of this very run, so its share in the sums is compared and not just
    // that of the rows.
    outcome.servers[0].groups[0].propagation = testing::asked_of(6, 2);
    outcome.servers[2].groups[1].propagation = testing::asked_of(4, 0);
    return outcome;
}

// Fills `outcome` from the history and expects of each cell what its rows
// taken one by one give; `whole` counts the cells with a week seen whole.
void expect_sum_of_runs(const std::string& file, survey_outcome& outcome, int& whole) {
    // Copied before anything is filled in, so both ways start from the same survey and neither
    // sees the other's result.
    auto one_by_one = outcome;
    fill_one_by_one(file, one_by_one);
    auto opening = open_history(file);
    ASSERT_TRUE(opening.database);
    ASSERT_EQ(fill_from_history(*opening.database, outcome), std::nullopt);
    whole = 0;
    for (std::size_t s = 0; s < outcome.servers.size(); ++s) {
        for (std::size_t g = 0; g < outcome.servers[s].groups.size(); ++g) {
            SCOPED_TRACE(outcome.servers[s].entry + " " + outcome.servers[s].groups[g].name);
            const group_result& got = outcome.servers[s].groups[g];
            const group_result& want = one_by_one.servers[s].groups[g];
            // Whether there is a figure is settled first, as the lines below read through both
            // optionals.
            ASSERT_EQ(got.arrivals.has_value(), want.arrivals.has_value());
            if (want.arrivals) {
                EXPECT_EQ(got.arrivals->count, want.arrivals->count);
                EXPECT_EQ(got.arrivals->renumbered, want.arrivals->renumbered);
            }
            ASSERT_EQ(got.completion.has_value(), want.completion.has_value());
            if (want.completion) {
                // The ratios are compared exactly, not within a margin: both come from whole
                // numbers, so equal sums give equal quotients and a difference means that a run
                // was counted wrongly.
                EXPECT_EQ(got.completion->day, want.completion->day);
                EXPECT_EQ(got.completion->week, want.completion->week);
                EXPECT_EQ(got.completion->arrivals_day, want.completion->arrivals_day);
                EXPECT_EQ(got.completion->expected_day, want.completion->expected_day);
                whole += want.completion->week.has_value() ? 1 : 0;
            }
        }
    }
}

TEST_F(history, completion_is_the_sum_of_the_runs_taken_one_by_one) {
    write_varied_history(path(), SURVEY_STARTED);
    // Needed before the first comparison, since the reference query reads the cells table that the
    // upgrade makes.
    ASSERT_TRUE(open_history(path()).database); // brought to the present layout
    int whole = 0;
    // Now and through the 60 hours before, with a week and more behind,
    // each window's start among other runs: one just after a run behind the
    // clock, with runs before it inside the window.
    for (std::int64_t now = SURVEY_STARTED; now > SURVEY_STARTED - 60 * HOUR; now -= 37 * 60) {
        SCOPED_TRACE(now);
        auto outcome = varied_survey(now);
        expect_sum_of_runs(path(), outcome, whole);
        // Without a cell that has a week's figure, the comparison would agree on empty values and
        // show little.
        EXPECT_GT(whole, 0);
    }
    // Three days in, with the week not yet seen whole; and before the first
    // run.
    for (const std::int64_t now :
         {SURVEY_STARTED - 7 * 24 * HOUR, SURVEY_STARTED - 11 * 24 * HOUR}) {
        SCOPED_TRACE(now);
        auto outcome = varied_survey(now);
        expect_sum_of_runs(path(), outcome, whole);
        EXPECT_EQ(whole, 0);
    }
    // Runs the program adds, each read from the history as it then is: the
    // third with its clock two hours behind the second.
    for (const std::int64_t later : {HOUR, 2 * HOUR, std::int64_t{0}, 3 * HOUR}) {
        SCOPED_TRACE(later);
        auto outcome = varied_survey(SURVEY_STARTED + later);
        expect_sum_of_runs(path(), outcome, whole);
        EXPECT_GT(whole, 0);
        // Recorded after the comparison, so the next survey finds this run's row and totals as the
        // program writes them, no longer those of the upgrade.
        ASSERT_TRUE(record(outcome).recorded);
    }
    // Runs deleted out of their order, some of them leaving their rows.
    make_database(path(), "DELETE FROM runs WHERE run_id % 11 = 3;"
                          "DELETE FROM cell_arrivals WHERE run_id % 22 = 3;");
    auto outcome = varied_survey(SURVEY_STARTED + 4 * HOUR);
    expect_sum_of_runs(path(), outcome, whole);
    EXPECT_GT(whole, 0);
}

TEST_F(history, an_upgrade_that_fails_leaves_the_history_as_it_was) {
    // Without the index the upgrade drops, its first step fails.
    make_database(path(), VERSION_1_HISTORY);
    // The checkpoint moves what is in the write-ahead log into the main file and empties the log,
    // so the bytes read next are the whole history.
    make_database(path(), "DROP INDEX server_results_by_server; PRAGMA wal_checkpoint(TRUNCATE);");
    const std::string before = file_text(path());
    const auto opening = open_history(path());
    EXPECT_FALSE(opening.database);
    // The reason is SQLite's own message, which names the step that failed.
    EXPECT_EQ(opening.failure, "no such index: server_results_by_server");
    // The version must still be the old one, or the next opening would take the upgrade as done.
    EXPECT_EQ(rows("PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_schema WHERE name = 'missing_articles'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM runs"), std::vector<std::string>{"2"});
    EXPECT_EQ(file_text(path()), before);
}

TEST_F(history, an_empty_file_becomes_a_history) {
    // Zero bytes are a valid empty database to SQLite, with no tables and user_version 0. Unlike
    // other.db above, it holds nothing of anyone's, so it is laid out and used.
    std::ofstream(path(), std::ios::binary).close();
    ASSERT_TRUE(record(run_at(SURVEY_STARTED, 0)).recorded);
    EXPECT_EQ(rows("SELECT count(*) FROM runs"), std::vector<std::string>{"1"});
}

TEST_F(history, a_read_only_history_is_not_written) {
    ASSERT_TRUE(record(run_at(SURVEY_STARTED, 0)).recorded);
    fs::permissions(path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Returns what happened as text, so the same attempt can be made here or in a child process,
    // which can pass nothing but bytes back. Failing to open and failing to record both give their
    // reason.
    const auto try_to_record = [&] {
        auto opening = open_history(path());
        if (!opening.database) {
            return opening.failure;
        }
        const auto outcome = run_at(SURVEY_STARTED + HOUR, 0);
        const auto recorded = record_run(*opening.database, outcome, judge_survey(outcome, {}),
                                         KEEP, outcome.finished);
        return recorded.recorded ? std::string("recorded") : recorded.failure;
    };
    // Permissions hold for an ordinary user, so the attempt can be made directly. For root the
    // directory is opened to others first, because mkdtemp makes it for its owner alone and nobody
    // could not reach the file.
    if (::geteuid() != 0) {
        EXPECT_EQ(try_to_record(), "attempt to write a readonly database");
        return;
    }
    // Root writes read-only files: the attempt is made as nobody.
    fs::permissions(directory_, fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Giving up root cannot be undone, and this process still needs its rights to clean up, so a
    // child does it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The group goes first: once the user is no longer root, setgid is refused.
        const std::string said = ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0
                                     ? try_to_record()
                                     : std::string("could not become nobody");
        // The exit status tells whether the whole message was written. The child leaves through
        // _exit so that it neither runs the rest of the tests nor the parent's exit handlers and
        // buffers.
        const bool whole =
            ::write(pipe_ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(whole ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char piece[256];
    // Reads until the end of the pipe, which comes when no write end is open any more. The
    // parent's own copy had to be closed before, or this loop would wait for itself.
    for (ssize_t got; (got = ::read(pipe_ends[0], piece, sizeof piece)) > 0;) {
        said.append(piece, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, "attempt to write a readonly database");
}

// The history keeps the judgement's states as they are: every server's, and
// every cell of a server that was asked its groups.
class history_states : public history,
                       public ::testing::WithParamInterface<testing::judgement_case> {};

// Takes the expected states from the case, not from a second call of the judgement, so a word
// changed on its way into the table shows.
TEST_P(history_states, are_the_judgements) {
    const auto& c = GetParam();
    auto opening = open_history(path());
    ASSERT_TRUE(opening.database) << opening.failure;
    ASSERT_TRUE(record_run(*opening.database, c.outcome, judge_survey(c.outcome, c.thresholds),
                           KEEP, c.outcome.finished)
                    .recorded);
    std::vector<std::string> servers;
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < c.outcome.servers.size(); ++i) {
        servers.push_back(std::to_string(i) + "|" + std::string(state_word(c.servers[i])));
        for (std::size_t j = 0; j < c.outcome.servers[i].groups.size(); ++j) {
            // A server that did not greet has states for its cells in the case too, but no group
            // rows in the history, so they are left out of what is expected.
            if (greeted(c.outcome.servers[i])) {
                cells.push_back(std::to_string(i) + "|" + c.outcome.group_list[j] + "|" +
                                std::string(state_word(c.cells[i][j])));
            }
        }
    }
    EXPECT_EQ(rows("SELECT position, state FROM server_results ORDER BY position"), servers);
    // The rows of a server come back in the order they were written, which has to be that of the
    // group list, as the expected rows are built from it.
    EXPECT_EQ(rows("SELECT server_position, name, state FROM group_results"
                   " ORDER BY server_position, rowid"),
              cells);
}

INSTANTIATE_TEST_SUITE_P(rules, history_states, ::testing::ValuesIn(testing::judgement_cases()),
                         testing::by_case_name{});

} // namespace
} // namespace feedwatch
