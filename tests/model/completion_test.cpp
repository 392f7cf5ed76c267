/*
 * Checks how arrivals and the share of articles carried are worked out from a server's past runs
 * in one group. It starts with the count between two runs, goes on to sums over a day or week,
 * then to running totals that must agree with adding runs singly, and ends with a whole survey
 * where servers are compared. The time windows leave out their start and include their end, and a
 * figure that cannot be known is expected as nullopt, not zero.
 */
#include "model/completion.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = COMPLETION_DAY_SECONDS;
constexpr std::int64_t NOW = 1797931800;

TEST(completion, arrivals_between_two_runs) {
    struct arrival_case {
        std::string what;
        std::optional<std::int64_t> previous, last;
        std::optional<std::int64_t> count;
        bool renumbered;
    };
    // Zero arrivals and an unknown count are kept apart: 1010 to 1010 gives 0, a missing end gives
    // nullopt. Only a fall between two known numbers sets `renumbered`. The last case guards the
    // subtraction, as INT64_MAX - INT64_MIN overflows a signed 64-bit integer.
    const std::vector<arrival_case> cases{
        {"numbers that rise", 1000, 1010, 10, false},
        {"none arrived", 1010, 1010, 0, false},
        {"the first run of the cell", std::nullopt, 1010, std::nullopt, false},
        {"a new group, or one that came back", std::nullopt, 3, std::nullopt, false},
        {"the number fell: renumbered, counted anew", 1010, 12, std::nullopt, true},
        {"the last number not known this run", 1010, std::nullopt, std::nullopt, false},
        {"a rise that does not fit", INT64_MIN, INT64_MAX, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto got = arrivals_between(c.previous, c.last);
        EXPECT_EQ(got.count, c.count) << c.what;
        EXPECT_EQ(got.renumbered, c.renumbered) << c.what;
    }
}

// A run every `step` seconds from `from` seconds ago up to now, each with
// `arrivals`, `carried` and `missing`; the first with no arrivals known.
std::vector<cell_run> regular_runs(std::int64_t from, std::int64_t step, std::int64_t arrivals,
                                   std::int64_t carried, std::int64_t missing) {
    std::vector<cell_run> runs;
    // Runs come out oldest first, and `step` must be positive or the loop would not end. When
    // `from` is a multiple of `step` both ends are included: two days at three hours gives 17
    // runs, the last at NOW.
    for (std::int64_t at = NOW - from; at <= NOW; at += step) {
        cell_run run{at, arrivals, carried, missing};
        if (runs.empty()) {
            // The first run has no predecessor to count from, so its arrivals are unknown rather
            // than zero.
            run.arrivals.reset();
        }
        runs.push_back(run);
    }
    return runs;
}

TEST(completion, figures_over_a_window) {
    struct window_case {
        std::string what;
        std::vector<cell_run> runs;
        std::int64_t window;
        std::optional<double> ratio;
        std::optional<std::int64_t> arrivals;
    };
    auto gap = regular_runs(2 * DAY, 3 * HOUR, 9, 20, 2);
    // Two runs lost within the day: the next one counts what came meanwhile.
    gap.erase(gap.end() - 4, gap.end() - 2);
    // The erased runs stood 9 and 6 hours before NOW, so the run at 3 hours before takes over
    // their 9 each: 3 * 9 = 27. The day still sums to 4 * 9 + 27 + 9 = 72.
    gap[gap.size() - 2].arrivals = 27;
    auto renumbered = regular_runs(2 * DAY, 3 * HOUR, 9, 20, 2);
    // Only the arrivals of this run are dropped, giving 7 * 9 = 63; its carried and missing counts
    // still enter the ratio.
    renumbered[renumbered.size() - 3].arrivals.reset();
    // The ratio is carried over carried plus missing, so 8 runs give 160 / 176 = 20 / 22. It needs
    // something in the divisor, while arrivals stay known without it. Both figures stay empty
    // until the history reaches back to the window's start: 20 hours do not fill a day, nor two
    // days a week.
    const std::vector<window_case> cases{
        {"the first run: no history", {{NOW, std::nullopt, 20, 2}}, DAY, {}, {}},
        {"less history than the window", regular_runs(20 * HOUR, HOUR, 9, 20, 2), DAY, {}, {}},
        // Eight runs inside the day (the one at its very start is outside).
        {"a day of runs every three hours", regular_runs(2 * DAY, 3 * HOUR, 9, 20, 2), DAY,
         20.0 / 22.0, 72},
        {"runs missing inside the window", gap, DAY, 20.0 / 22.0, 72},
        {"a renumbered run counts no arrivals", renumbered, DAY, 20.0 / 22.0, 63},
        {"nothing shown or asked: no ratio", regular_runs(2 * DAY, 3 * HOUR, 9, 0, 0), DAY, {}, 72},
        {"a week not yet seen whole",
         regular_runs(2 * DAY, 3 * HOUR, 9, 20, 2),
         COMPLETION_WEEK_SECONDS,
         {},
         {}},
        {"a week of hourly runs", regular_runs(8 * DAY, HOUR, 1, 10, 0), COMPLETION_WEEK_SECONDS,
         1.0, 7 * 24},
    };
    for (const auto& c : cases) {
        const auto got = figures_over(c.runs, NOW, c.window);
        EXPECT_EQ(got.arrivals, c.arrivals) << c.what;
        // ASSERT leaves the test on a mismatch, so the dereference below is not reached with an
        // empty `got.ratio`.
        ASSERT_EQ(got.ratio.has_value(), c.ratio.has_value()) << c.what;
        if (c.ratio) {
            EXPECT_DOUBLE_EQ(*got.ratio, *c.ratio) << c.what;
        }
    }
}

TEST(completion, a_window_plan_sets_apart_the_runs_out_of_their_order) {
    struct plan_case {
        std::string what;
        std::vector<listed_run> runs;
        std::optional<std::int64_t> last_before;
        std::vector<std::int64_t> early_inside, late_after;
    };
    // A run exactly at the window's start counts as before it, so run 11 is `last_before` in the
    // first case. In the second, run 12's clock puts it before the start, which leaves run 11
    // inside the window but numbered below `last_before`, and run 14 numbered above it but past
    // the end. In the third both lists stay empty, although run 4 is dated past the end.
    const std::vector<plan_case> cases{
        {"runs in order", {{10, NOW - DAY - 60}, {11, NOW - DAY}, {12, NOW - HOUR}}, 11, {}, {}},
        {"run 12's clock behind, 14's ahead",
         {{10, NOW - DAY - 60},
          {11, NOW - DAY + 60},
          {12, NOW - DAY - 3600},
          {13, NOW - 5 * HOUR},
          {14, NOW + 3 * HOUR},
          {15, NOW}},
         12,
         {11},
         {14}},
        {"no run at or before the start", {{3, NOW - DAY + 1}, {4, NOW + 1}}, std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        const auto plan = plan_of(empty_tally(NOW, DAY), c.runs);
        EXPECT_EQ(plan.last_before, c.last_before) << c.what;
        std::vector<std::int64_t> early, late;
        for (const auto& run : plan.early_inside) {
            early.push_back(run.run_id);
        }
        for (const auto& run : plan.late_after) {
            late.push_back(run.run_id);
        }
        EXPECT_EQ(early, c.early_inside) << c.what;
        EXPECT_EQ(late, c.late_after) << c.what;
    }
}

TEST(completion, totals_add_up_the_runs_between_two) {
    // Runs inside the day, one ahead of the clock, one with arrivals unknown.
    const std::vector<cell_run> runs{
        {NOW - 3 * HOUR, 5, 20, 2}, {NOW + HOUR, 7, 10, 1}, {NOW - HOUR, std::nullopt, 30, 0}};
    // The field order differs from `cell_run`: here it is carried, missing, arrivals. Non-zero
    // starting values show that only the difference between two totals reaches the tally.
    const cell_totals before{100, 10, 1000};
    cell_totals totals = before;
    window_tally tally = empty_tally(NOW, DAY);
    window_tally one_by_one = tally;
    for (const auto& run : runs) {
        totals = totals_after(totals, run);
        add_run(one_by_one, run);
    }
    EXPECT_EQ(totals.carried, 160);
    EXPECT_EQ(totals.missing, 13);
    EXPECT_EQ(totals.arrivals, 1012);
    // The totals take in every run whatever its clock says, so the difference is 60 carried, 3
    // missing and 12 arrivals. Taking back the run dated ahead leaves 50, 2 and 5, the same as
    // `one_by_one`, where `add_run` passes over that run. Unknown arrivals add nothing.
    add_between(tally, before, totals);
    take_back(tally, runs[1]);
    EXPECT_EQ(tally.carried, one_by_one.carried);
    EXPECT_EQ(tally.missing, one_by_one.missing);
    EXPECT_EQ(tally.arrivals, one_by_one.arrivals);
    EXPECT_EQ(place_of(tally, NOW - DAY), window_place::before);
    EXPECT_EQ(place_of(tally, NOW), window_place::inside);
    EXPECT_EQ(place_of(tally, NOW + 1), window_place::after);
}

// A cell's runs added up, as the history adds up the rows it reads.
cell_tally tally_of(const std::vector<cell_run>& runs) {
    cell_tally tally = empty_cell_tally(NOW);
    for (const auto& run : runs) {
        add_run(tally, run);
    }
    return tally;
}

TEST(completion, expected_is_the_most_any_server_saw_arrive) {
    survey_outcome outcome;
    outcome.started = NOW;
    outcome.group_list = {"misc.test", "alt.test"};
    for (int s = 0; s < 3; ++s) {
        server_result& server = outcome.servers.emplace_back();
        server.status = server_status::posting;
        server.groups.resize(2);
        server.groups[0].outcome = group_outcome::articles;
        server.groups[0].last = 100;
        server.groups[1].outcome = group_outcome::absent;
    }
    // The third server is new to the history: no figures, and it does not
    // lower what is expected.
    const std::vector<std::vector<cell_tally>> tallies{
        {tally_of(regular_runs(2 * DAY, 3 * HOUR, 10, 20, 0)), {}},
        {tally_of(regular_runs(2 * DAY, 3 * HOUR, 9, 20, 2)), {}},
        {tally_of({{NOW, std::nullopt, 20, 0}}), {}},
    };
    fill_completion(outcome, tallies);
    const auto& first = outcome.servers[0].groups[0].completion;
    const auto& second = outcome.servers[1].groups[0].completion;
    const auto& third = outcome.servers[2].groups[0].completion;
    // All three optionals must hold a value before the arrows below dereference them.
    ASSERT_TRUE(first && second && third);
    // Eight runs fall inside the day: 8 * 10 = 80 on the first server and 8 * 9 = 72 on the
    // second. The larger becomes `expected_day` for both, but the third, with no day of history,
    // gets none.
    EXPECT_EQ(first->arrivals_day, 80);
    EXPECT_EQ(first->expected_day, 80);
    EXPECT_EQ(first->day, 1.0);
    EXPECT_EQ(second->arrivals_day, 72);
    EXPECT_EQ(second->expected_day, 80);
    EXPECT_EQ(second->week, std::nullopt);
    EXPECT_EQ(third->day, std::nullopt);
    EXPECT_EQ(third->arrivals_day, std::nullopt);
    EXPECT_EQ(third->expected_day, std::nullopt);
    EXPECT_FALSE(outcome.servers[0].groups[1].completion) << "an absent group has none";
}

} // namespace
} // namespace feedwatch
