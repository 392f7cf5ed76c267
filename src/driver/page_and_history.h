// What a run keeps for people who look back: the run added to the history
// database, and the status page drawn from the run and that history. Both
// come once news.txt is in place; neither failing touches news.txt. The
// history is opened before the judgement, for what earlier runs saw of the
// articles found missing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "driver/driver.h"
#include "driver/run_output.h"
#include "history/history.h"
#include "model/judgement.h"
#include "model/survey_result.h"
#include "output/report_file.h"

namespace feedwatch {

// The history of --history, opened once the survey is done; `told` says
// what became of it (opened, or why not), none without --history.
struct opened_history {
    std::optional<history_database> database;
    std::optional<written_file> told;
};
opened_history open_run_history(const run_plan& options);

// Moves to pending the articles found missing that may still be on their
// way, as far as the history tells; without one, all count.
void weigh_late_arrivals(opened_history& history, const run_plan& options, survey_outcome& outcome);

// Fills in what the history knows of each cell: its arrivals since its
// previous run and its completion over a day and a week; tells each
// renumbered group on the console. A history that cannot be read is closed,
// `told` saying why.
void count_arrivals(opened_history& history, survey_outcome& outcome);

// The page's temporary file, made when the report's is (so that an interrupt
// removes it); the errno of its failure otherwise.
struct pending_page {
    std::optional<pending_file> file;
    int error = 0;
};
pending_page create_page(const run_plan& options);

// With --probe and --history: the earlier runs' probes that had not reached
// a server, to ask for again; none when the history is not open (`told`
// says why).
std::vector<earlier_probe> earlier_probes(opened_history& history, const run_plan& options,
                                          std::int64_t now);

// Adds the run to the history (--history), then replaces the page (--html)
// with the run, its judgement and the cells' history; says in `committed`
// what became of each.
void commit_page_and_history(const run_plan& options, pending_page page, opened_history history,
                             const survey_outcome& outcome, const survey_judgement& judgement,
                             std::int64_t now, committed_outputs& committed);

} // namespace feedwatch
