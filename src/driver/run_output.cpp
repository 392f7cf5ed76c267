/*
 * Routes a run's messages and results to standard output, standard error or nowhere, and works out
 * its exit status. The constructor splits the mode into a console form, which picks the consoles
 * that server_console makes, and a result form, which picks what is rendered at the end. finish,
 * file_failed and outputs_refused each return the status to end with. In finish, files not written
 * are told first, then added to the judgement, and only then is the result rendered. Expectations
 * given to expect have to be in place before the thresholds are judged by.
 */
#include "driver/run_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "model/exit_status.h"
#include "output/report_file.h"
#include "report/check.h"
#include "report/json.h"
#include "survey_loop/noting_console.h"
#include "survey_loop/quiet_console.h"

namespace feedwatch {

namespace {

constexpr const char* REPORT_NOT_WRITTEN = "Can't write output file";
// The document names the failure with the console line a plain run prints.
constexpr const char* METRICS_NOT_WRITTEN = "Can't write metrics file";
// A console line goes on after these words with the path and the reason; the document's error has
// the words alone.
constexpr const char* HISTORY_NOT_WRITTEN = "Can't write history file";
constexpr const char* PAGE_NOT_WRITTEN = "Can't write status page";
constexpr const char* NAGIOS_RESULTS_NOT_WRITTEN = "Can't write Nagios results";

// The dialogue and console lines of a --json or --check run: none on standard
// output; each server's lines are still kept with its result.
class silent_console final : public console {
  public:
    void dialogue(std::string_view) override {}
    void line(std::string_view, line_kind) override {}
    bool shows_dialogue() const override { return false; }
};

// With --json, standard output holds the document and nothing else.
bool write_json(const survey_outcome& outcome, const survey_judgement& judgement,
                std::optional<std::string_view> error) {
    const std::string document = render_json(outcome, judgement, error);
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show at fflush;
    // both have to succeed.
    return std::fwrite(document.data(), 1, document.size(), stdout) == document.size() &&
           std::fflush(stdout) == 0;
}

// A monitoring engine reads standard output and the status only: a result
// it could not read is UNKNOWN.
int print_check(const survey_judgement& judgement, std::span<const perf_datum> performance = {}) {
    // The performance data is empty when the run was not carried out, as from file_failed and
    // outputs_refused.
    const std::string text = render_check(judgement, performance);
    const bool printed =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return printed ? exit_status_of(judgement.state) : EXIT_CHECK_UNKNOWN;
}

// "feedwatch: cannot write news.txt: No space left on device"
void tell_on_standard_error(const char* verb, const std::string& path, const char* reason) {
    std::fprintf(stderr, "feedwatch: cannot %s %s: %s\n", verb, path.c_str(), reason);
}

void tell_on_standard_error(const char* verb, const std::string& path, int error) {
    tell_on_standard_error(verb, path, report_failure_text(error));
}

// A worded reason wins over errno. The pointer may lead into `file`, so it must not outlive it.
const char* reason_of(const written_file& file) {
    return file.reason.empty() ? report_failure_text(file.error) : file.reason.c_str();
}

// "feedwatch: cannot use history.db-wal: owned by another user", or the
// file itself not written.
void tell_unwritten_on_standard_error(const written_file& file) {
    if (file.unusable.empty()) {
        tell_on_standard_error("write", file.path, reason_of(file));
    } else {
        tell_on_standard_error("use", file.unusable, reason_of(file));
    }
}

// Null both when the file was not asked for and when it was written, so callers test one pointer.
// It points into the optional passed in.
const written_file* unwritten(const std::optional<written_file>& file) {
    return file && !file->written ? &*file : nullptr;
}

// `what` names the kind of output and its path, as in "metrics file news.prom". The judgement is
// changed in place.
void add_unwritten(survey_judgement& judgement, const std::string& what) {
    add_problem(judgement,
                run_problem(check_state::unknown, problem_kind::output_not_written, what));
}

} // namespace

// Part seconds are cut off: 1999 ms gives 1. This is the system clock, which can be set back, so a
// later call may return less.
std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Copies each limit by hand, so a new option has no effect on judging until it has a line here.
// The peer expectations are not among the options copied; run_output::expect sets them.
check_thresholds thresholds_of(const run_plan& options) {
    check_thresholds thresholds;
    thresholds.lag_warning = options.lag_warning;
    thresholds.lag_critical = options.lag_critical;
    thresholds.max_age = options.max_age;
    thresholds.missing_warning = options.missing_warning;
    thresholds.missing_critical = options.missing_critical;
    thresholds.cert_warning = options.cert_warning;
    thresholds.cert_critical = options.cert_critical;
    thresholds.time_warning = options.time_warning;
    thresholds.time_critical = options.time_critical;
    // The one limit whose name differs from its option's.
    thresholds.time_limit = options.timeout;
    thresholds.retention_warning = options.retention_warning;
    thresholds.completion_warning = options.completion_warning;
    thresholds.completion_critical = options.completion_critical;
    thresholds.delay_warning = options.delay_warning;
    thresholds.delay_critical = options.delay_critical;
    return thresholds;
}

namespace {

// Together with result_form_of this separates the two choices packed in a mode: quiet_json gives
// quiet and json, so the document goes to standard output and failures to standard error, while
// json gives silent and json.
run_output::console_form console_form_of(output_mode mode) {
    switch (mode) {
    case output_mode::report:
        return run_output::console_form::plain;
    case output_mode::quiet_report:
    case output_mode::quiet_json:
        return run_output::console_form::quiet;
    case output_mode::json:
    case output_mode::check:
    case output_mode::quiet_check:
        break;
    }
    return run_output::console_form::silent;
}

// quiet_check gives the same form as check; what sets it apart is kept in quiet_when_ok_.
run_output::result_form result_form_of(output_mode mode) {
    switch (mode) {
    case output_mode::report:
    case output_mode::quiet_report:
        return run_output::result_form::report;
    case output_mode::json:
    case output_mode::quiet_json:
        return run_output::result_form::json;
    case output_mode::check:
    case output_mode::quiet_check:
        break;
    }
    return run_output::result_form::check;
}

} // namespace

// server_console reads console_, and members are initialised in the order they are declared, so
// console_ has to stay declared before run_console_.
run_output::run_output(const run_plan& options)
    : console_(console_form_of(options.mode)), result_(result_form_of(options.mode)),
      thresholds_(thresholds_of(options)), quiet_when_ok_(options.mode == output_mode::quiet_check),
      run_console_(server_console({})) {}

// Replaces the whole set from any earlier call. A reference already taken from thresholds() sees
// the change.
void run_output::expect(peer_expectations expectations) {
    thresholds_.expectations = std::move(expectations);
}

const check_thresholds& run_output::thresholds() const {
    return thresholds_;
}

// Still owned by this object; the reference ends with it.
console& run_output::run_console() {
    return *run_console_;
}

// The caller owns the console returned. Only the quiet form makes use of `entry`.
std::unique_ptr<console> run_output::server_console(const std::string& entry) const {
    switch (console_) {
    case console_form::plain:
        return std::make_unique<standard_output_console>();
    case console_form::quiet:
        return std::make_unique<quiet_console>(entry);
    case console_form::silent:
        break;
    }
    return std::make_unique<silent_console>();
}

// Exactly one result form applies: a check prints its UNKNOWN text and returns at once, JSON
// writes a document with an error, and a report run prints `line` only on a plain console. The
// errno text comes from file.error, saved by the caller, so calls made here cannot disturb it.
int run_output::file_failed(const char* line, const unopened_file& file, survey_outcome& outcome) {
    if (result_ == result_form::check) {
        return print_check(judgement_not_run(file.check_reason));
    }
    bool told = true;
    if (result_ == result_form::json) {
        // The document is rendered without finish being reached, so the end time is set here.
        outcome.finished = unix_seconds_now();
        // With line "Can't open list", verb "read" and path "a.txt" this gives "Can't open list:
        // cannot read a.txt: " and the errno text.
        const std::string error = std::string(line) + ": cannot " + file.verb + " " + file.path +
                                  ": " + report_failure_text(file.error);
        told = write_json(outcome, judgement_not_run(file.check_reason), error);
    } else if (console_ == console_form::plain) {
        told = std::puts(line) >= 0;
    }
    // What and why, for a reader of a terminal, cron's mail or a journal.
    if (console_ != console_form::silent) {
        tell_on_standard_error(file.verb, file.path, file.error);
    }
    // Failing to write to standard output outranks the file's failure. A quiet report run writes
    // nothing there, so `told` stays true.
    return told ? EXIT_FILE_OPEN_FAILED : EXIT_REPORT_FAILED;
}

int run_output::outputs_refused(const std::string& problem) {
    if (result_ == result_form::check) {
        return print_check(judgement_not_run(problem));
    }
    // Said on standard error in every form but check, even with a silent console; a JSON run gets
    // no document.
    std::fprintf(stderr, "feedwatch: %s\n", problem.c_str());
    return EXIT_USAGE;
}

// The judgement is a copy, so the problems added here are not seen by the caller; `outcome` is the
// caller's own and its notes are handed to the console below.
int run_output::finish(survey_outcome& outcome, survey_judgement judgement,
                       const committed_outputs& committed) {
    const bool metrics_written = !committed.metrics || committed.metrics->written;
    const written_file* history = unwritten(committed.history);
    const written_file* page = unwritten(committed.page);
    const written_file* results = unwritten(committed.nagios_results);
    if (console_ == console_form::quiet) {
        // The report is not optional, so it is turned into a null or a pointer like the others.
        // Each unwritten file gets its own line.
        for (const auto* file : {committed.report.written ? nullptr : &committed.report,
                                 unwritten(committed.metrics), history, page, results}) {
            if (file != nullptr) {
                tell_unwritten_on_standard_error(*file);
            }
        }
    } else {
        // say() names no console, so the scope has to live until the last call in this block. The
        // block comes before rendering, which reads `outcome`.
        noting_console noting(*run_console_, outcome.notes);
        const console_scope scope(noting);
        if (!metrics_written) {
            say(line_kind::failure, "Can't write metrics file");
        }
        if (history != nullptr && history->unusable.empty()) {
            say(line_kind::failure, "Can't write history file %s: %s", history->path.c_str(),
                reason_of(*history));
        } else if (history != nullptr) {
            // For history.db stopped by its companion: "Can't write history file history.db:
            // cannot use history.db-wal: owned by another user".
            say(line_kind::failure, "Can't write history file %s: cannot use %s: %s",
                history->path.c_str(), history->unusable.c_str(), reason_of(*history));
            // Which file another user may have planted, for cron's mail or a journal.
            if (console_ == console_form::plain) {
                tell_unwritten_on_standard_error(*history);
            }
        }
        if (page != nullptr) {
            say(line_kind::failure, "Can't write status page %s: %s", page->path.c_str(),
                reason_of(*page));
        }
        if (results != nullptr) {
            say(line_kind::failure, "Can't write Nagios results %s: %s", results->path.c_str(),
                reason_of(*results));
        }
    }
    if (!committed.report.written) {
        add_unwritten(judgement, "report " + committed.report.path);
    }
    if (!metrics_written) {
        // metrics_written is false only when committed.metrics holds a value, so it can be
        // dereferenced here.
        add_unwritten(judgement, "metrics file " + committed.metrics->path);
    }
    if (history != nullptr) {
        add_unwritten(judgement, "history " + history->path);
    }
    if (page != nullptr) {
        add_unwritten(judgement, "status page " + page->path);
    }
    if (results != nullptr) {
        add_unwritten(judgement, "Nagios results " + results->path);
    }

    switch (result_) {
    case result_form::check:
        // A quiet check is for cron and OnFailure=: an OK says nothing at all.
        if (quiet_when_ok_ && judgement.state == check_state::ok) {
            // Standard output is not touched, so its state cannot change the status of an OK.
            return exit_status_of(judgement.state);
        }
        return print_check(judgement, check_performance(outcome, thresholds_));
    case result_form::json: {
        std::optional<std::string_view> error;
        // Only the first failure in this order becomes the error. With metrics and page both
        // unwritten it names the metrics file, while the judgement has a problem for each.
        if (!committed.report.written) {
            error = REPORT_NOT_WRITTEN;
        } else if (!metrics_written) {
            error = METRICS_NOT_WRITTEN;
        } else if (history != nullptr) {
            error = HISTORY_NOT_WRITTEN;
        } else if (page != nullptr) {
            error = PAGE_NOT_WRITTEN;
        } else if (results != nullptr) {
            error = NAGIOS_RESULTS_NOT_WRITTEN;
        }
        // The document is an output like the files: one not written fails the run.
        if (!write_json(outcome, judgement, error)) {
            if (console_ == console_form::quiet) {
                // errno is the one left by write_json, so no other call belongs between the two.
                tell_on_standard_error("write", "standard output", errno);
            }
            return EXIT_REPORT_FAILED;
        }
        break;
    }
    case result_form::report:
        break;
    }
    const bool all_written = committed.report.written && metrics_written && history == nullptr &&
                             page == nullptr && results == nullptr;
    // Reached by report and JSON runs; a check has already returned the status of its state.
    return all_written ? EXIT_DONE : EXIT_REPORT_FAILED;
}

} // namespace feedwatch
