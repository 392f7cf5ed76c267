// What a run keeps for people who look back: the run added to the history
// database, and the status page drawn from the run and that history. Both
// come once news.txt is in place; neither failing touches news.txt.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/driver.h"
#include "driver/run_output.h"
#include "history/history.h"
#include "model/judgement.h"
#include "model/survey_result.h"
#include "output/report_file.h"

namespace feedwatch {

// The page's temporary file, made when the report's is (so that an interrupt
// removes it); the errno of its failure otherwise.
struct pending_page {
    std::optional<pending_file> file;
    int error = 0;
};
pending_page create_page(const run_options& options);

// Opens the history (--history) once the survey is done, and fills in what it
// knows of each cell (arrivals, completion) before the run is judged; says in
// `committed` why there is none when it cannot be opened or read, and tells
// each renumbered group on the console.
std::optional<history_database>
open_run_history(const run_options& options, survey_outcome& outcome, committed_outputs& committed);

// Adds the run to the history (--history), then replaces the page (--html)
// with the run, its judgement and the cells' history; says in `committed`
// what became of each.
void commit_page_and_history(const run_options& options, pending_page page,
                             std::optional<history_database>& database,
                             const survey_outcome& outcome, const survey_judgement& judgement,
                             std::int64_t now, committed_outputs& committed);

} // namespace feedwatch
