// How completely each server received a group's articles over the last day
// and the last week, from the runs the history holds: the articles it showed
// or carried against those others showed that it lacked, and the articles
// that arrived (its last number's rise) against the most any server saw
// arrive. Pure arithmetic: the history reads the runs, this adds them up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/survey_result.h"

namespace feedwatch {

inline constexpr std::int64_t COMPLETION_DAY_SECONDS = 86400;
inline constexpr std::int64_t COMPLETION_WEEK_SECONDS = 7 * COMPLETION_DAY_SECONDS;

// The articles that arrived in a group between two runs: the rise of its last
// number. None on the first run, where either number is unknown, or where the
// number fell (`renumbered`): the count starts anew from this run.
group_arrivals arrivals_between(const std::optional<std::int64_t>& previous_last,
                                const std::optional<std::int64_t>& last);

// The group's last number as a run keeps it: from a GROUP reply with
// articles or none, unless withheld.
std::optional<std::int64_t> kept_last_number(const group_result& group);

// What one run found of one cell, as the history keeps it.
struct cell_run {
    std::int64_t started = 0;
    std::optional<std::int64_t> arrivals; // since the cell's previous run
    std::int64_t carried = 0;             // articles it showed, and those asked of it it had
    std::int64_t missing = 0;             // those asked of it it lacked
};

// This run's record of a cell; `arrivals` as the outcome holds them.
cell_run run_of(const group_result& group, std::int64_t started);

struct window_figures {
    std::optional<double> ratio;          // carried / (carried + missing)
    std::optional<std::int64_t> arrivals; // over the window
};

// One cell's runs over the `window` seconds up to `now`, added up one run at
// a time, in any order.
struct window_tally {
    std::int64_t start = 0; // the window's start: now less the window
    std::int64_t now = 0;
    bool seen_whole = false; // a run started at or before the start
    std::int64_t carried = 0;
    std::int64_t missing = 0;
    std::int64_t arrivals = 0;
};

window_tally empty_tally(std::int64_t now, std::int64_t window);

// Where a run's start puts it against a window: at or before the window's
// start (the window seen whole, the run not counted), inside it, or after
// `now` (not counted).
enum class window_place { before, inside, after };

window_place place_of(const window_tally& tally, std::int64_t started);

void add_run(window_tally& tally, const cell_run& run);

// A run the history holds: its id, one above the run before it, and when it
// started (by its own clock, which may be behind or ahead of the others').
struct listed_run {
    std::int64_t run_id = 0;
    std::int64_t started = 0;
};

// What a cell carried, lacked and saw arrive (none counted as 0) over its
// runs kept, up to and including one: the difference of two of its runs'
// totals adds up the runs between them.
struct cell_totals {
    std::int64_t carried = 0;
    std::int64_t missing = 0;
    std::int64_t arrivals = 0;
};

cell_totals totals_after(const cell_totals& before, const cell_run& run);

// How the runs listed (in id order, each run of the window's cell rows)
// lie against a window: the runs after `last_before` are inside it but for
// `late_after`; of those up to it, `early_inside` are.
struct window_plan {
    // The latest run placed before the window; none: the window is not seen
    // whole.
    std::optional<std::int64_t> last_before;
    std::vector<listed_run> early_inside; // ids below last_before, placed inside
    std::vector<listed_run> late_after;   // ids above it, placed after
};

window_plan plan_of(const window_tally& tally, std::span<const listed_run> runs);

// Adds the runs a cell's totals grew by from `earlier` to `later`, as runs
// inside the window.
void add_between(window_tally& tally, const cell_totals& earlier, const cell_totals& later);

// Takes back a run `add_between` added that the window does not hold.
void take_back(window_tally& tally, const cell_run& run);

// Both none unless a run started at or before the window's start, so that
// the window is wholly seen; the ratio none too when nothing was shown or
// asked in it. Arrivals count for the run they were counted on: those of the
// first run inside the window reach back to the run before it.
window_figures figures_of(const window_tally& tally);

// The figures of one cell over the window up to `now`, from its runs (any
// order; this one included).
window_figures figures_over(std::span<const cell_run> runs, std::int64_t now, std::int64_t window);

// A cell's runs added up over the last day and the last week.
struct cell_tally {
    window_tally day;
    window_tally week;
};

cell_tally empty_cell_tally(std::int64_t now);

void add_run(cell_tally& tally, const cell_run& run);

// Each cell's completion over a day and a week, from the tally of each
// [server][group] (in [Hosts] and [Groups] order, this run included; one
// left as made holds no run); the expected arrivals the most of any server
// for the group. Only groups answered with articles or as empty get one.
void fill_completion(survey_outcome& outcome, const std::vector<std::vector<cell_tally>>& tallies);

} // namespace feedwatch
