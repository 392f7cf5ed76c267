/*
 * Adds up a cell's runs over a window ending now and turns the sums into a share received and a
 * count of arrivals. A tally is made by empty_tally, filled run by run through add_run, or in one
 * step through add_between with the strays plan_of names put right, and read last by figures_of.
 * fill_completion then puts the figures of both windows into the survey outcome, in two passes
 * because a group's expected arrivals depend on all servers.
 */
#include "model/completion.h"

#include <algorithm>

namespace feedwatch {

group_arrivals arrivals_between(const std::optional<std::int64_t>& previous_last,
                                const std::optional<std::int64_t>& last) {
    if (!previous_last || !last) {
        return {};
    }
    std::int64_t risen = 0;
    // A fall is told apart from an overflow: 100 then 40 gives no count and renumbered, 100 then
    // 130 gives 30, and a rise too large for 64 bits gives no count but leaves renumbered false.
    if (*last < *previous_last || __builtin_sub_overflow(*last, *previous_last, &risen)) {
        return {std::nullopt, *last < *previous_last};
    }
    return {risen, false};
}

std::optional<std::int64_t> kept_last_number(const group_result& group) {
    if (group.outcome != group_outcome::articles && group.outcome != group_outcome::empty) {
        return std::nullopt;
    }
    return group.last.shown();
}

cell_run run_of(const group_result& group, std::int64_t started) {
    cell_run run;
    run.started = started;
    if (group.arrivals) {
        run.arrivals = group.arrivals->count;
    }
    run.carried = static_cast<std::int64_t>(group.overview.size());
    if (group.propagation) {
        // With 5 overview articles, 10 asked and 3 missing, carried becomes 5 + 7 = 12 and missing
        // 3.
        run.carried += group.propagation->asked - group.propagation->missing;
        run.missing = group.propagation->missing;
    }
    return run;
}

window_tally empty_tally(std::int64_t now, std::int64_t window) {
    window_tally tally;
    tally.start = now - window;
    tally.now = now;
    return tally;
}

window_place place_of(const window_tally& tally, std::int64_t started) {
    // The window is open at its start and closed at its end: with now at 1000 and a window of 100,
    // a run at 900 is before, 901 to 1000 inside and 1001 after.
    if (started <= tally.start) {
        return window_place::before;
    }
    return started > tally.now ? window_place::after : window_place::inside;
}

void add_run(window_tally& tally, const cell_run& run) {
    switch (place_of(tally, run.started)) {
    case window_place::before:
        tally.seen_whole = true;
        return;
    case window_place::after:
        return;
    case window_place::inside:
        tally.carried += run.carried;
        tally.missing += run.missing;
        tally.arrivals += run.arrivals.value_or(0);
        return;
    }
}

cell_totals totals_after(const cell_totals& before, const cell_run& run) {
    return {before.carried + run.carried, before.missing + run.missing,
            before.arrivals + run.arrivals.value_or(0)};
}

window_plan plan_of(const window_tally& tally, std::span<const listed_run> runs) {
    window_plan plan;
    for (const auto& run : runs) {
        // The runs come in id order, so the last match left standing has the highest id.
        if (place_of(tally, run.started) == window_place::before) {
            plan.last_before = run.run_id;
        }
    }
    if (!plan.last_before) {
        return plan;
    }
    // Clocks may disagree with the ids, so both sides are searched. If runs 1 to 4 are placed
    // inside, before, after and inside, last_before is 2, run 1 is early and run 3 late.
    for (const auto& run : runs) {
        const window_place place = place_of(tally, run.started);
        if (run.run_id < *plan.last_before && place == window_place::inside) {
            plan.early_inside.push_back(run);
        } else if (run.run_id > *plan.last_before && place == window_place::after) {
            plan.late_after.push_back(run);
        }
    }
    return plan;
}

void add_between(window_tally& tally, const cell_totals& earlier, const cell_totals& later) {
    tally.carried += later.carried - earlier.carried;
    tally.missing += later.missing - earlier.missing;
    tally.arrivals += later.arrivals - earlier.arrivals;
}

void take_back(window_tally& tally, const cell_run& run) {
    tally.carried -= run.carried;
    tally.missing -= run.missing;
    tally.arrivals -= run.arrivals.value_or(0);
}

window_figures figures_of(const window_tally& tally) {
    if (!tally.seen_whole) {
        return {};
    }
    window_figures figures;
    figures.arrivals = tally.arrivals;
    // Guards the division when nothing was shown or asked; 9 carried and 3 missing give 0.75.
    if (tally.carried + tally.missing > 0) {
        figures.ratio =
            static_cast<double>(tally.carried) / static_cast<double>(tally.carried + tally.missing);
    }
    return figures;
}

window_figures figures_over(std::span<const cell_run> runs, std::int64_t now, std::int64_t window) {
    window_tally tally = empty_tally(now, window);
    for (const auto& run : runs) {
        add_run(tally, run);
    }
    return figures_of(tally);
}

cell_tally empty_cell_tally(std::int64_t now) {
    return {empty_tally(now, COMPLETION_DAY_SECONDS), empty_tally(now, COMPLETION_WEEK_SECONDS)};
}

void add_run(cell_tally& tally, const cell_run& run) {
    add_run(tally.day, run);
    add_run(tally.week, run);
}

void fill_completion(survey_outcome& outcome, const std::vector<std::vector<cell_tally>>& tallies) {
    const std::size_t groups = outcome.group_list.size();
    std::vector<std::optional<std::int64_t>> expected(groups);
    for (std::size_t s = 0; s < outcome.servers.size() && s < tallies.size(); ++s) {
        auto& server = outcome.servers[s];
        for (std::size_t g = 0; g < server.groups.size() && g < tallies[s].size() && g < groups;
             ++g) {
            group_result& group = server.groups[g];
            if (!kept_last_number(group)) {
                continue;
            }
            const auto day = figures_of(tallies[s][g].day);
            const auto week = figures_of(tallies[s][g].week);
            // A window not wholly seen leaves its figures none, but the cell still gets a
            // completion.
            group.completion = group_completion{day.ratio, week.ratio, day.arrivals, std::nullopt};
            if (day.arrivals) {
                // value_or with the cell's own count lets the first server set the maximum.
                expected[g] = std::max(expected[g].value_or(*day.arrivals), *day.arrivals);
            }
        }
    }
    for (auto& server : outcome.servers) {
        for (std::size_t g = 0; g < server.groups.size() && g < groups; ++g) {
            auto& completion = server.groups[g].completion;
            if (completion && completion->arrivals_day) {
                completion->expected_day = expected[g];
            }
        }
    }
}

} // namespace feedwatch
