// The built program judging only on what it could read and ask: overview
// dates that cannot be read, an overview wider than the range asked, asks
// that failed, replies that never end, and a slow server beside a leaf that
// lacks articles.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/article_transcript.h"
#include "support/json_schema.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::group_of;
using testing::misc_test_setup;
using testing::news_server;
using testing::overview_line;
using testing::posted_date;
using testing::reader_of;
using testing::replies_of;
using testing::survey_setup;
using testing::usenet_date;

// Ages in these scripts are in seconds, counted back from the start of the tests, so 13 * HOUR is
// an article thirteen hours old.
constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

class evidence_e2e : public ::testing::Test {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

// A hub whose feed is current, with articles 13, 12, 11 hours and 20 minutes
// old.
std::string current_hub() {
    // The second argument is the group's last number and the third the Date of its newest
    // article's header; both agree with article 4 here. A server that shows only a1 and a2 is
    // asked for a3 and a4.
    return reader_of({{1, posted_date(13 * HOUR), "<a1@test>"},
                      {2, posted_date(12 * HOUR), "<a2@test>"},
                      {3, posted_date(11 * HOUR), "<a3@test>"},
                      {4, posted_date(1200), "<a4@test>"}},
                     4, posted_date(1200));
}

struct dead_feed_case {
    const char* name;
    std::string overview_date_1; // the overview's Date fields of its two articles
    std::string overview_date_2;
    const char* from; // where its freshness is read
};

TEST_F(evidence_e2e, a_feed_twelve_hours_dead_is_critical_whatever_its_overview_dates) {
    // With empty overview dates the age can come only from the newest article's header; with RFC
    // 850 dates the overview itself serves. Both ways lead to the same twelve hours, so only
    // `from` differs between the cases.
    const std::vector<dead_feed_case> cases{
        {"empty overview dates", "", "", "newest_article"},
        {"RFC 850 overview dates", usenet_date(13 * HOUR), usenet_date(12 * HOUR), "overview"},
    };
    for (const auto& given : cases) {
        // Its newest article stands in its overview; its header's Date is in
        // the RFC 850 form.
        const std::string dead = reader_of({{1, given.overview_date_1, "<a1@test>"},
                                            {2, given.overview_date_2, "<a2@test>"}},
                                           2, usenet_date(12 * HOUR)) +
                                 replies_of({"430 no such article", "430 no such article"});
        // The hub shows a3 and a4, which the dead server does not, hence the two 430 replies that
        // end its script. The same servers serve both the --check and the --json run.
        const std::vector<news_server> servers{{"127.0.0.2", current_hub()}, {"127.0.0.3", dead}};
        const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
        EXPECT_EQ(checked.exit_status, 2) << given.name << "\n" << checked.console;
        EXPECT_TRUE(checked.console.starts_with("FEEDWATCH CRITICAL - 127.0.0.3 misc.test: "))
            << given.name << "\n"
            << checked.console;

        const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
        EXPECT_EQ(testing::schema_problems(result.console), "") << given.name;
        const json freshness = group_of(json::parse(result.console), 1)["freshness"];
        EXPECT_EQ(freshness["from"], given.from) << given.name;
        // The comparison is exact, to the second: it holds because the dates are counted back from
        // the moment tests_started gives, however long the runs take.
        EXPECT_EQ(freshness["utc"], testing::tests_started() - 12 * HOUR) << given.name;
        EXPECT_EQ(freshness["articles_read"], 2) << given.name;
    }
}

TEST_F(evidence_e2e, a_group_whose_dates_cannot_be_read_is_unknown) {
    // No source of a date is left: one overview date is empty, the other and the header's are
    // words. The group must then be UNKNOWN (exit status 3), neither fresh nor stale, although the
    // server beside it is current.
    const std::string unreadable =
        reader_of({{1, "", "<a1@test>"}, {2, "yesterday", "<a2@test>"}}, 2, "soon");
    const std::vector<news_server> servers{
        {"127.0.0.2", unreadable},
        {"127.0.0.3", reader_of({{2, posted_date(1200), "<a2@test>"}}, 2, posted_date(1200))}};
    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 3) << checked.console;
    EXPECT_TRUE(
        testing::holds(checked.console, "\nUNKNOWN: 127.0.0.2 misc.test: dates unreadable"));
}

TEST_F(evidence_e2e, an_overview_of_the_whole_group_is_read_as_the_range_asked) {
    // Asked OVER 81-100, the first server answers with all its 100 articles
    // (the oldest ten days old) and shows 90 twice; the second keeps only the
    // last 20. Neither lacks anything.
    std::vector<overview_line> whole;
    std::vector<overview_line> newest;
    for (int number = 1; number <= 100; ++number) {
        const std::string id = "<n" + std::to_string(number) + "@test>";
        // Ages fall by ten seconds a number within the range asked: 81 is 2190 seconds old and 100
        // is 2000, the age given as the newest article's below. Numbers up to 80 are ten days old,
        // so counting them by mistake would show.
        const std::int64_t age = number <= 80 ? 10 * DAY : 3000 - 10 * number;
        whole.push_back({number, posted_date(age), id});
        if (number > 80) {
            // The line just added to `whole` is copied, so both servers show 81 to 100 with the
            // same ids and dates, and neither has an article the other lacks.
            newest.push_back(whole.back());
        }
    }
    // Index 89 is article 90. The reply thus has 101 lines, of which 20 may count: the 80 below
    // the range and the repeated one are left out.
    whole.push_back(whole[89]);
    const std::vector<news_server> servers{
        {"127.0.0.2", reader_of(whole, 100, posted_date(2000))},
        {"127.0.0.3", reader_of(newest, 100, posted_date(2000))}};
    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 0) << checked.console;
    EXPECT_TRUE(checked.console.starts_with("FEEDWATCH OK - ")) << checked.console;
    for (std::size_t server = 0; server < 2; ++server) {
        EXPECT_TRUE(testing::holds(checked.received[server], "OVER 81-100\r\n"));
        // An ask by message-id would mean that the old articles or the repeated one had been taken
        // for a gap at the other server.
        EXPECT_EQ(checked.received[server].find("STAT <"), std::string::npos)
            << checked.received[server];
    }
    const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
    EXPECT_EQ(group_of(json::parse(result.console), 0)["freshness"]["articles_read"], 20);
}

// Articles a2..a20 of misc.test on the hub, a21 its newest; the leaf shows
// only a21.
std::vector<overview_line> hub_articles() {
    // Oldest first, with the number in the id: a2 is 4800 seconds old and a21, the last, 2900. The
    // tests pass 5000 - 2100 as the newest article's date to agree with that, and leaf_survey
    // relies on the order when it takes back().
    std::vector<overview_line> lines;
    for (int number = 2; number <= 21; ++number) {
        lines.push_back(
            {number, posted_date(5000 - 100 * number), "<a" + std::to_string(number) + "@test>"});
    }
    return lines;
}

std::string leaf_survey() {
    // Of the hub's 20 articles the leaf shows one, which leaves 19 to ask it for. The callers
    // append what it does with those STATs.
    return reader_of({hub_articles().back()}, 21, posted_date(5000 - 2100));
}

// One step for each command line to be taken in before the script goes on.
std::string reads(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "read\n";
    }
    return text;
}

TEST_F(evidence_e2e, a_server_that_drops_every_ask_is_unknown_never_ok) {
    // Its own connection and a new one alike close at the first STAT.
    const std::vector<news_server> servers{
        {"127.0.0.2", reader_of(hub_articles(), 21, posted_date(5000 - 2100))},
        {"127.0.0.3", leaf_survey() + "read\nclose\nconnection\n" +
                          testing::send_line("200 ready") + "read\nclose\n"}};
    // The hub alone would be fine, so the exit status 3 comes from the leaf: articles that could
    // not be asked are not counted as missing, nor passed over as carried.
    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check"}));
    EXPECT_EQ(checked.exit_status, 3) << checked.console;
    const auto lines = testing::lines_of(checked.console);
    ASSERT_EQ(lines.size(), 2u) << checked.console;
    EXPECT_TRUE(lines[0].starts_with(
        "FEEDWATCH UNKNOWN - 127.0.0.3 misc.test: could not ask 19 of 19 articles: "
        "connection lost | "))
        << lines[0];
    EXPECT_EQ(lines[1], "UNKNOWN: 127.0.0.3 misc.test: could not ask 19 of 19 articles: "
                        "connection lost");
    EXPECT_EQ(testing::count_of(checked.received[1], "STAT <a2@test>\r\n"), 2u)
        << "asked again once, on a new connection: " << checked.received[1];

    const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
    // In the figures below, `asked` counts articles and not commands: the same 16 went out twice.
    // `unasked` counts those left without an answer, so it is all 19, the 16 sent included.
    EXPECT_EQ(testing::schema_problems(result.console), "");
    // One window of 16 went out, on each connection.
    EXPECT_EQ(group_of(json::parse(result.console), 1)["propagation"],
              json::parse(R"({"planned": 19, "asked": 16, "answered": 0, "carried": 0,
                              "missing": 0, "unasked": 19, "unasked_reason": "connection_lost",
                              "missing_ids": [], "pending": 0, "malformed": 0, "expired": 0,
                              "held_alone": 0, "held_alone_ids": []})"));
}

TEST_F(evidence_e2e, what_a_dropped_window_left_unanswered_is_asked_on_a_new_connection) {
    // The leaf answers 5 of the first window (missing), then drops; on a new
    // connection it carries the 14 asked again.
    std::string dropping = leaf_survey() + reads(16);
    // All 16 reads stand before the first reply, so the script goes on only if the program sends
    // its whole window without waiting. The window is a2 to a17, and the five refusals fall to a2
    // to a6 in that order.
    for (int i = 0; i < 5; ++i) {
        dropping += testing::send_line("430 no such article");
    }
    // The pause leaves time for the five replies to be read before the connection closes. After
    // that the new connection needs its own greeting.
    dropping += "pause 300\nclose\nconnection\n" + testing::send_line("200 ready");
    // 14 is the 11 of the first window left unanswered (a7 to a17) and the 3 never sent (a18 to
    // a20).
    for (int i = 0; i < 14; ++i) {
        dropping += testing::answer("223 0");
    }
    const std::vector<news_server> servers{
        {"127.0.0.2", reader_of(hub_articles(), 21, posted_date(5000 - 2100))},
        {"127.0.0.3", dropping}};
    const auto result = testing::run_survey(misc_test_setup(servers, {"--json"}));
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json propagation = group_of(json::parse(result.console), 1)["propagation"];
    EXPECT_EQ(propagation["planned"], 19);
    // Each article counts once, though a7 to a17 were sent on both connections.
    EXPECT_EQ(propagation["asked"], 19);
    EXPECT_EQ(propagation["answered"], 19);
    EXPECT_EQ(propagation["carried"], 14);
    EXPECT_EQ(propagation["missing"], 5);
    EXPECT_EQ(propagation["unasked"], 0);
    EXPECT_EQ(propagation["unasked_reason"], nullptr);
    EXPECT_EQ(propagation["missing_ids"],
              json({"<a2@test>", "<a3@test>", "<a4@test>", "<a5@test>", "<a6@test>"}));
    EXPECT_EQ(testing::count_of(result.received[1], "STAT <a7@test>\r\n"), 2u)
        << result.received[1];
    EXPECT_EQ(testing::count_of(result.received[1], "STAT <a6@test>\r\n"), 1u)
        << "an answered one is not asked again: " << result.received[1];
}

TEST_F(evidence_e2e, an_endless_stat_reply_ends_within_its_bound_with_every_output_written) {
    // One blank every 200 ms, never a line feed: each piece comes well within
    // the reply bound, the whole reply never.
    const std::vector<news_server> servers{
        {"127.0.0.2", reader_of(hub_articles(), 21, posted_date(5000 - 2100))},
        {"127.0.0.3", leaf_survey() + "read\ndrip 200 " + std::string(100, ' ') + "\nhold\n"}};
    auto setup = misc_test_setup(
        servers, {"--json", "--prometheus", "feedwatch.prom", "--html", "status.html"});
    // The 100 blanks take 20 seconds to drip out, so a run below 5 seconds shows that the reply
    // was cut off by its bound and not by its end.
    setup.short_bounds = true;
    setup.read_back = {"feedwatch.prom", "status.html"};
    const auto result = testing::run_survey(setup);
    // Without --check the exit status stays 0 even though the group's state in the metrics is 3,
    // unknown.
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_LT(result.seconds, 5.0);
    EXPECT_EQ(testing::schema_problems(result.console), "");
    const json propagation = group_of(json::parse(result.console), 1)["propagation"];
    EXPECT_EQ(propagation["unasked"], 19);
    EXPECT_EQ(propagation["unasked_reason"], "reply_bound");
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(testing::holds(*result.report, "127.0.0.3"));
    ASSERT_EQ(result.read_back.size(), 2u);
    ASSERT_TRUE(result.read_back[0]);
    EXPECT_TRUE(testing::holds(
        *result.read_back[0], "feedwatch_group_state{server=\"127.0.0.3\",group=\"misc.test\"} 3"));
    ASSERT_TRUE(result.read_back[1]);
    EXPECT_TRUE(testing::holds(*result.read_back[1], "</html>"));
}

TEST_F(evidence_e2e, a_slow_server_leaves_the_comparison_its_share_of_the_time_limit) {
    // The leaf lacks three of the hub's articles; the third server greets,
    // then keeps the run waiting for its DATE reply.
    std::vector<overview_line> shown = hub_articles();
    // The range is half open: indexes 1 to 3 go, which are a3, a4 and a5. a2 stays, so the gap
    // lies between articles the leaf does show.
    shown.erase(shown.begin() + 1, shown.begin() + 4);
    const std::vector<news_server> servers{
        {"127.0.0.2", reader_of(hub_articles(), 21, posted_date(5000 - 2100))},
        {"127.0.0.3",
         reader_of(shown, 21, posted_date(5000 - 2100)) +
             replies_of({"430 no such article", "430 no such article", "430 no such article"})},
        {"127.0.0.4", testing::send_line("200 ready") + "read\npause 20000\n"}};
    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check", "-t", "4s"}));
    // The third server's pause of 20 seconds far outlasts the limit of 4, so its time-out sets the
    // exit status 2. The leaf's three missing articles must still be found and told as a warning
    // after it.
    EXPECT_EQ(checked.exit_status, 2) << checked.console;
    EXPECT_LT(checked.seconds, 4 + testing::start_and_end_seconds());
    const auto lines = testing::lines_of(checked.console);
    ASSERT_GE(lines.size(), 3u) << checked.console;
    EXPECT_EQ(lines[1], "CRITICAL: 127.0.0.4: not finished within 4s");
    EXPECT_EQ(lines[2], "WARNING: 127.0.0.3 misc.test: 3 articles missing that other servers "
                        "carry (warning from 1)");
    // a5 is the last of the three, so the asking got through to its end.
    EXPECT_TRUE(testing::holds(checked.received[1], "STAT <a5@test>\r\n"));
}

TEST_F(evidence_e2e, a_time_limit_that_cuts_the_asking_times_the_server_out) {
    std::vector<overview_line> shown = hub_articles();
    shown.erase(shown.begin() + 1, shown.begin() + 4);
    // Here the leaf itself stalls, at the first STAT, after its survey went well. The time limit
    // must be told as a critical time-out, not as articles that could not be asked, which would be
    // unknown.
    const std::vector<news_server> servers{
        {"127.0.0.2", reader_of(hub_articles(), 21, posted_date(5000 - 2100))},
        {"127.0.0.3", reader_of(shown, 21, posted_date(5000 - 2100)) + "read\npause 20000\n"}};
    const auto checked = testing::run_survey(misc_test_setup(servers, {"--check", "-t", "2s"}));
    EXPECT_EQ(checked.exit_status, 2) << checked.console;
    EXPECT_LT(checked.seconds, 2 + testing::start_and_end_seconds());
    EXPECT_TRUE(testing::holds(checked.console, "\nCRITICAL: 127.0.0.3: not finished within 2s"));
    EXPECT_TRUE(checked.console.find("could not ask") == std::string::npos) << checked.console;
}

// Another process holding the history's write lock, until destroyed.
class history_lock_holder {
  public:
    // The child becomes a Python process that opens an exclusive transaction and never commits it.
    // It creates the `.held` file only once the lock is taken, so that file is the signal the
    // parent waits for. If the program cannot be started, _exit ends the child without running the
    // test program's own exit handlers.
    explicit history_lock_holder(const std::string& database) {
        const std::string ready = database + ".held";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("python3", "python3", "-c",
                     "import sqlite3, sys, time\n"
                     "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                     "db.execute('BEGIN EXCLUSIVE')\n"
                     "db.execute('CREATE TABLE IF NOT EXISTS held (x)')\n"
                     "open(sys.argv[2], 'w').close()\n"
                     "time.sleep(60)\n",
                     database.c_str(), ready.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits at most 100 times 50 ms, 5 seconds; if the file has not appeared by then, held()
        // is false and the test stops at its assertion.
        for (int tries = 0; tries < 100 && !std::filesystem::exists(ready); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        held_ = std::filesystem::exists(ready);
    }
    ~history_lock_holder() {
        // The test for a positive pid matters: after a failed fork it is -1, and kill with -1
        // signals every process it may. Waiting for the child makes sure that the lock is gone
        // when the destructor returns.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would end and wait for the same child a second time.
    history_lock_holder(const history_lock_holder&) = delete;
    history_lock_holder& operator=(const history_lock_holder&) = delete;

    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(evidence_e2e, a_history_locked_by_another_run_waits_no_longer_than_the_time_limit) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "feedwatch-locked-XXXXXX").string();
    // mkdtemp writes the directory's real name over the X's in `pattern`, so the database path can
    // be built only after it.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string database = pattern + "/history.db";
    {
        // The inner block ends the lock holder before the directory with its files is removed.
        const history_lock_holder holder(database);
        ASSERT_TRUE(holder.held()) << "python3's sqlite3 could not lock " << database;
        const std::vector<news_server> servers{
            {"127.0.0.2", reader_of(hub_articles(), 21, posted_date(5000 - 2100))}};
        const auto result = testing::run_survey(
            misc_test_setup(servers, {"--check", "-t", "3s", "--history", database}));
        EXPECT_LT(result.seconds, 5.0) << "the lock held it for the history's own bound\n"
                                       << result.console << result.errors;
        // The one server is current and has no other to be compared with, so the unknown comes
        // from the history that could not be written.
        EXPECT_EQ(result.exit_status, 3) << result.console;
        EXPECT_TRUE(
            testing::holds(result.console, "UNKNOWN: history " + database + " not written"));
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
} // namespace feedwatch
