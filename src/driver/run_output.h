// Where a run's output goes, chosen once from its options: the console of the
// run and of each server (the dialogue on standard output, only the failures
// on standard error, or nothing), what a file the run cannot go on without
// says, and what the run ends with (news.txt alone, a JSON document or a
// monitoring check) with its exit status. Below the driver nothing asks
// which mode a run is in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/driver.h"
#include "model/judgement.h"
#include "model/survey_result.h"
#include "nntp/console.h"

namespace feedwatch {

// A file the run cannot go on without, not opened.
struct unopened_file {
    const char* verb;         // what could not be done with it: "read", "write"
    std::string path;         // as given
    int error = 0;            // errno of the failure
    std::string check_reason; // the check's UNKNOWN text
};

// What became of a file the run writes whole.
struct written_file {
    std::string path;
    bool written = true;
    int error = 0;        // errno, when not written
    std::string reason{}; // why not, where no errno says it
    // A file beside it that could not be used, when that is why.
    std::string unusable{};
};

struct committed_outputs {
    written_file report;
    std::optional<written_file> metrics;        // only with --prometheus
    std::optional<written_file> history;        // only with --history
    std::optional<written_file> page;           // only with --html
    std::optional<written_file> nagios_results; // only with --nagios-results
};

// The clock a run's start and end are told by, in Unix seconds.
std::int64_t unix_seconds_now();

// The thresholds a run's options judge by.
check_thresholds thresholds_of(const run_plan& options);

class run_output {
  public:
    explicit run_output(const run_plan& options);
    run_output(const run_output&) = delete;
    run_output& operator=(const run_output&) = delete;

    // Where the run's own lines go: those of no one server.
    console& run_console();
    // A console of its own for the server of `entry`.
    std::unique_ptr<console> server_console(const std::string& entry) const;

    // Tells that `file` was not opened, `line` being the console line a plain
    // run prints for it; returns the exit status the run ends with.
    int file_failed(const char* line, const unopened_file& file, survey_outcome& outcome);

    // Tells that the outputs cannot be written as asked (one is another, or a
    // file the run reads); returns the exit status: as for a refused
    // argument, or UNKNOWN under --check.
    int outputs_refused(const std::string& problem);

    // Tells what became of the files, renders the run's result and returns
    // the exit status. The judgement takes a file not written as a problem.
    int finish(survey_outcome& outcome, survey_judgement judgement,
               const committed_outputs& committed);

    // What is expected of each peer, judged with the run's thresholds.
    void expect(peer_expectations expectations);
    // The thresholds the run is judged by, the same for every output.
    const check_thresholds& thresholds() const;

    enum class console_form { plain, quiet, silent };
    enum class result_form { report, json, check };

  private:
    console_form console_;
    result_form result_;
    check_thresholds thresholds_;
    bool quiet_when_ok_; // --check -q: an OK check prints nothing
    std::unique_ptr<console> run_console_;
};

} // namespace feedwatch
