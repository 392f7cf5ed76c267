/*
 * Judges a finished survey into one check result, whose printed text and exit status come from the
 * same object, and renders the outcome as metrics into a file prepared beforehand; a caller that
 * wants a failed metrics commit named in the check must commit first and pass the name in
 * unwritten.
 */
#include "driver/monitoring.h"

#include <cstdio>
#include <utility>

#include "nntp/console.h"
#include "report/check.h"
#include "report/metrics.h"

namespace feedwatch {

namespace {

int print_check(const check_result& result) {
    const std::string text = render_check(result);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return exit_status_of(result.state);
}

} // namespace

int report_check_not_run(const std::string& reason) {
    return print_check(check_not_run(reason));
}

int report_check(const survey_outcome& outcome, const run_options& options,
                 const std::vector<std::string>& unwritten) {
    check_thresholds thresholds;
    thresholds.lag_warning = options.lag_warning;
    thresholds.lag_critical = options.lag_critical;
    thresholds.max_age = options.max_age;
    check_result result = evaluate_check(outcome, thresholds);
    // Added before printing, so that text and status both take it into account: "news.txt" becomes
    // the detail "news.txt not written", in the unknown state.
    for (const auto& what : unwritten) {
        check_problem problem;
        problem.state = check_state::unknown;
        problem.kind = problem_kind::cannot_run;
        problem.detail = what + " not written";
        add_problem(result, std::move(problem));
    }
    return print_check(result);
}

// Taking the file by value passes its ownership on to commit_report, whose verdict is returned.
bool commit_metrics(pending_report file, const survey_outcome& outcome) {
    for (const auto& [entry, earlier] : collapsed_series(outcome)) {
        say(line_kind::failure, "Metrics: %s has the label of %s; its series are left out",
            entry.c_str(), earlier.c_str());
    }
    const std::string text = render_metrics(outcome);
    std::fwrite(text.data(), 1, text.size(), file.stream.get());
    return commit_report(std::move(file));
}

} // namespace feedwatch
