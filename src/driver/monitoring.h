// A run's outputs for monitoring: the check result on standard output and
// the metrics file, both made from the survey's outcome once it is complete.
#pragma once

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/report_file.h"
#include "nntp/survey_result.h"

namespace feedwatch {

// Prints the UNKNOWN line of a check that could not survey; returns its
// exit status.
int report_check_not_run(const std::string& reason);

// Judges the outcome, prints the check result and returns its exit status.
// `unwritten` names the files the run failed to write.
int report_check(const survey_outcome& outcome, const run_options& options,
                 const std::vector<std::string>& unwritten);

// Writes the metrics into `file`, made by create_report() as the report's
// is, and renames it over the metrics file; false, with the previous file
// kept, when that fails.
bool commit_metrics(pending_report file, const survey_outcome& outcome);

} // namespace feedwatch
