// What a run keeps for people who look back: the run added to the history
// database, and the status page drawn from the run and that history. Both
// come once news.txt is in place; neither failing touches news.txt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/report_file.h"
#include "nntp/survey_result.h"
#include "report/judgement.h"

namespace feedwatch {

enum class kept_file { history, page };

// A file the run could not write.
struct unwritten_file {
    kept_file what = kept_file::history;
    std::string path;
    std::string reason;
};

// The page's temporary file, made when the report's is (so that an interrupt
// removes it); the errno of its failure otherwise.
struct pending_page {
    std::optional<pending_report> file;
    int error = 0;
};
pending_page create_page(const run_options& options);

// Adds the run to the history (--history), then replaces the page (--html);
// returns what failed, the history first.
std::vector<unwritten_file> commit_page_and_history(const run_options& options, pending_page page,
                                                    const survey_outcome& outcome,
                                                    std::int64_t now);

// The console line for a file not written.
void tell_unwritten(const unwritten_file& file);

// What --check says was not written: "history h.db", "status page f.html".
std::string unwritten_subject(const unwritten_file& file);

// The JSON document's error for it: "Can't write history file".
const char* unwritten_error(const unwritten_file& file);

} // namespace feedwatch
