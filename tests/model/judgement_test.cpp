/*
 * Runs judge_survey on prepared surveys and compares the states it gives to the run, the servers
 * and the cells, and the problems it lists. The table of cases is run through two tests: one for
 * states and problem kinds, one for the names each problem carries. The single tests after it
 * cover a problem added to a finished judgement, notices, skipped servers, thresholds of one host
 * and a run that was never made.
 */
#include "model/judgement.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/judgement_cases.h"

namespace feedwatch {
namespace {

using testing::judgement_case;

// Cuts each problem down to its kind, subject kind and state, the three parts a case lists. The
// order is kept, so a case must list its problems in the order judge_survey finds them. Names are
// left to the test after the next one's states.
std::vector<testing::expected_problem> problems_of(const survey_judgement& judgement) {
    std::vector<testing::expected_problem> found;
    for (const auto& problem : judgement.problems) {
        found.push_back({problem.kind, problem.subject.kind, problem.state});
    }
    return found;
}

class judgement_rule : public ::testing::TestWithParam<judgement_case> {};

TEST_P(judgement_rule, gives_every_server_and_cell_its_state) {
    const auto& c = GetParam();
    const auto judgement = judge_survey(c.outcome, c.thresholds);
    EXPECT_EQ(judgement.state, c.run);
    // Stops the test on a different size, since the loop reads both lists by the same index. A
    // case needs one entry in `servers` and in `cells` for each server of its outcome.
    ASSERT_EQ(judgement.servers.size(), c.outcome.servers.size());
    for (std::size_t i = 0; i < judgement.servers.size(); ++i) {
        EXPECT_EQ(judgement.servers[i].state, c.servers[i]) << c.outcome.servers[i].entry;
        EXPECT_EQ(judgement.servers[i].groups, c.cells[i]) << c.outcome.servers[i].entry;
    }
    EXPECT_EQ(problems_of(judgement), c.problems);
}

// Each problem names its subject as its state raises it: a server's entry
// for a server or a cell, a group for a group or a cell.
TEST_P(judgement_rule, each_problem_names_its_subject) {
    const auto& c = GetParam();
    // The loop's range is a member of the temporary judgement, which keeps the whole judgement
    // alive until the loop ends.
    for (const auto& problem : judge_survey(c.outcome, c.thresholds).problems) {
        const auto& subject = problem.subject;
        // A cell is one group on one server, so it counts on both sides and must carry both names.
        // A problem of the run counts on neither, and both names must be empty.
        const bool of_server =
            subject.kind == subject_kind::server || subject.kind == subject_kind::cell;
        const bool of_group =
            subject.kind == subject_kind::group || subject.kind == subject_kind::cell;
        // The index is read only where the subject has a server; for other kinds it says nothing.
        EXPECT_EQ(problem.server, of_server ? c.outcome.servers[subject.server].entry : "");
        EXPECT_EQ(problem.group, of_group ? c.outcome.group_list[subject.group] : "");
    }
}

INSTANTIATE_TEST_SUITE_P(rules, judgement_rule, ::testing::ValuesIn(testing::judgement_cases()),
                         testing::by_case_name{});

TEST(judgement, a_problem_of_the_run_raises_the_run_alone) {
    auto judgement = judge_survey(testing::two_fresh_servers(), {});
    // Added after the survey was judged: the run's state must rise to unknown while the states
    // already given to servers and cells stay as they are.
    add_problem(judgement, run_problem(check_state::unknown, problem_kind::output_not_written,
                                       "report news.txt"));
    EXPECT_EQ(judgement.state, check_state::unknown);
    EXPECT_EQ(judgement.servers[0].state, check_state::ok);
    EXPECT_EQ(judgement.servers[1].groups,
              (std::vector<check_state>{check_state::ok, check_state::ok}));
    ASSERT_EQ(judgement.problems.size(), 1u);
    EXPECT_EQ(judgement.problems[0].subject.kind, subject_kind::run);
    EXPECT_EQ(judgement.problems[0].detail, "report news.txt");
}

// What changes no state is told apart, as found: a group expected not carried
// that appears, and a rule of a host no entry has.
TEST(judgement, notices_change_no_state) {
    // The survey shows misc.test on a.test, against the first rule, and no server is gone.test,
    // which the second rule names.
    auto thresholds =
        testing::expecting({testing::rule_of(expect_kind::not_carried, "a.test", "misc.test"),
                            testing::rule_of(expect_kind::skip, "gone.test")});
    // The line is set on the second rule alone, and comes back as the 4 in the notice's detail
    // "expect.rules:4".
    thresholds.expectations.rules[1].line = 4;
    const auto judgement =
        judge_survey(testing::with_hosts(testing::two_fresh_servers()), thresholds);
    EXPECT_EQ(judgement.state, check_state::ok);
    EXPECT_TRUE(judgement.problems.empty());
    ASSERT_EQ(judgement.notices.size(), 2u);
    // The unknown host comes first among the notices although its rule stands second.
    EXPECT_EQ(judgement.notices[0].kind, problem_kind::no_such_host);
    EXPECT_EQ(judgement.notices[0].detail, "expect.rules:4");
    EXPECT_EQ(judgement.notices[0].server, "gone.test");
    EXPECT_EQ(judgement.notices[1].kind, problem_kind::carried);
    EXPECT_EQ(judgement.notices[1].state, check_state::ok);
    EXPECT_EQ(judgement.notices[1].subject.kind, subject_kind::cell);
    EXPECT_EQ(judgement.notices[1].server, "a.test");
    EXPECT_EQ(judgement.notices[1].group, "misc.test");
}

TEST(judgement, a_skipped_server_is_marked_and_counted_reached) {
    auto outcome = testing::two_fresh_servers();
    // The group is absent on the very server the rule skips; the list of problems must stay empty
    // in spite of it.
    outcome.servers[1].groups[0] = testing::absent_group("misc.test");
    const auto judgement =
        judge_survey(testing::with_hosts(std::move(outcome)),
                     testing::expecting({testing::rule_of(expect_kind::skip, "b.test")}));
    EXPECT_FALSE(judgement.servers[0].skipped);
    EXPECT_TRUE(judgement.servers[1].skipped);
    // Both servers count as reached: skipping one takes it out of the judging, not out of this
    // number.
    EXPECT_EQ(judgement.servers_reached, 2);
    EXPECT_TRUE(judgement.problems.empty());
    EXPECT_EQ(judgement.largest_lag, 0);
}

TEST(judgement, a_later_rule_of_a_host_mends_an_earlier) {
    auto first = testing::rule_of(expect_kind::lag, "b.test", {}, std::chrono::hours(3),
                                  std::chrono::hours(4));
    auto second = testing::rule_of(expect_kind::lag, "b.test", {}, std::chrono::minutes(10),
                                   std::chrono::minutes(20));
    // Both rules name b.test, and the later one's 10 and 20 minutes replace the 3 and 4 hours.
    // Were the order of the rules lost, the result could be either pair.
    const auto own = thresholds_for_server(testing::expecting({first, second}), "b.test");
    EXPECT_EQ(own.lag_warning, std::chrono::minutes(10));
    EXPECT_EQ(own.lag_critical, std::chrono::minutes(20));
    // Neither rule names a.test, so it keeps the general warning threshold of one hour.
    const auto other = thresholds_for_server(testing::expecting({first, second}), "a.test");
    EXPECT_EQ(other.lag_warning, std::chrono::hours(1));
}

TEST(judgement, a_run_not_made_is_unknown_with_its_reason) {
    // The reason is kept twice, as not_run and as the detail of the single problem. There are no
    // servers, so code that walks a judgement must cope with an empty list.
    const auto judgement = judgement_not_run("configuration feedwatch.ini not readable");
    EXPECT_EQ(judgement.state, check_state::unknown);
    EXPECT_EQ(judgement.not_run, "configuration feedwatch.ini not readable");
    ASSERT_EQ(judgement.problems.size(), 1u);
    EXPECT_EQ(judgement.problems[0].kind, problem_kind::cannot_run);
    EXPECT_EQ(judgement.problems[0].detail, "configuration feedwatch.ini not readable");
    EXPECT_TRUE(judgement.servers.empty());
}

} // namespace
} // namespace feedwatch
