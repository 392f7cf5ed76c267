#include "driver/driver.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "driver/config.h"
#include "driver/host_survey.h"
#include "driver/monitoring.h"
#include "driver/netrc_file.h"
#include "driver/noting_console.h"
#include "driver/page_and_history.h"
#include "driver/quiet_console.h"
#include "driver/report_file.h"
#include "driver/signals.h"
#include "nntp/console.h"
#include "nntp/socket_layer.h"
#include "report/freshness.h"
#include "report/json.h"
#include "report/report.h"

namespace feedwatch {

namespace {

constexpr const char* REPORT_NOT_WRITTEN = "Can't write output file";
// The document names the failure with the console line a plain run prints.
constexpr const char* METRICS_NOT_WRITTEN = "Can't write metrics file";

void tell_ignored_lines(const std::string& path, std::span<const config_note> notes) {
    const char* file = path.c_str();
    for (const auto& [line, why] : notes) {
        switch (why) {
        case ignored_line::extra_host:
            say(line_kind::failure, "%s:%zu: host entry ignored: more than %zu servers", file, line,
                MAX_HOSTS);
            break;
        case ignored_line::extra_group:
            say(line_kind::failure, "%s:%zu: group entry ignored: more than %zu groups", file, line,
                MAX_GROUPS);
            break;
        case ignored_line::before_header:
            say(line_kind::failure, "%s:%zu: line ignored: not under [Hosts] or [Groups]", file,
                line);
            break;
        case ignored_line::too_long:
            say(line_kind::failure, "%s:%zu: line ignored: longer than %zu bytes", file, line,
                MAX_CONFIG_LINE);
            break;
        }
    }
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// With --json, standard output holds the document and nothing else.
bool write_json(const survey_outcome& outcome, std::optional<std::string_view> error) {
    const std::string document = render_json(outcome, error);
    return std::fwrite(document.data(), 1, document.size(), stdout) == document.size() &&
           std::fflush(stdout) == 0;
}

// A file the run cannot go on without: `line` on standard output, or in the
// JSON document; a quiet run says on standard error what and why (`error` is
// the errno of the failure).
int file_failed(const run_options& options, survey_outcome& outcome, const char* line,
                const char* what, const std::string& path, int error) {
    if (options.quiet) {
        std::fprintf(stderr, "feedwatch: cannot %s %s: %s\n", what, path.c_str(),
                     std::strerror(error));
    }
    bool told = true;
    if (options.json) {
        outcome.finished = unix_seconds_now();
        told = write_json(outcome, line);
    } else if (!options.quiet) {
        told = std::puts(line) >= 0;
    }
    return told ? EXIT_FILE_OPEN_FAILED : EXIT_REPORT_FAILED;
}

// The dialogue and console lines of a --json or --check run: none on standard output;
// each server's lines are still kept with its result.
class silent_console final : public console {
  public:
    void dialogue(std::string_view) override {}
    void line(std::string_view, line_kind) override {}
};

} // namespace

int run_survey(const run_options& options) {
    ignore_broken_pipes();
    install_interrupt_cleanup();

    quiet_console quietly;
    std::optional<console_scope> quiet_scope;
    if (options.quiet) {
        quiet_scope.emplace(quietly);
    }
    survey_outcome outcome;
    outcome.started = unix_seconds_now();
    // Before the first line a run may print: a --json or --check run prints
    // none on standard output; a quiet one still tells its problems on
    // standard error, as every server's are.
    silent_console silent;
    std::optional<console_scope> silenced;
    if ((options.json || options.check) && !options.quiet) {
        silenced.emplace(silent);
    }
    std::optional<survey_lists> read;
    if (const unique_file config(std::fopen(options.config_path.c_str(), "r")); config) {
        read = read_config(config.get());
    }
    if (!read) {
        return options.check
                   ? report_check_not_run("configuration " + options.config_path + " not readable")
                   : file_failed(options, outcome, "Can't create input file", "read",
                                 options.config_path, errno);
    }
    const survey_lists& lists = *read;
    {
        noting_console noting(current_console(), outcome.notes);
        const console_scope scope(noting);
        tell_ignored_lines(options.config_path, lists.notes);
    }

    auto report = create_report(options.report_path.c_str());
    if (!report) {
        return options.check
                   ? report_check_not_run("report " + options.report_path + " cannot be created")
                   : file_failed(options, outcome, "Can't create output file", "write",
                                 options.report_path, errno);
    }

    // Made now, as the report's is, so that an interrupt removes both; one that
    // cannot be made is told once the report is written.
    std::optional<pending_report> metrics;
    int metrics_error = 0;
    if (options.metrics_path) {
        metrics = create_report(options.metrics_path->c_str());
        metrics_error = metrics ? 0 : errno;
    }
    pending_page page = create_page(options);

    outcome.group_list = lists.group_list;
    // A failed start shows in every server's connection failing.
    socket_layer_startup(SOCKET_LAYER_VERSION);
    netrc_file netrc;
    outcome.servers =
        survey_hosts(lists.host_list, lists.group_list, options.jobs, netrc, options.quiet);
    socket_layer_cleanup();
    outcome.finished = unix_seconds_now();
    fill_freshness(outcome);

    write_report(report->stream.get(), outcome);
    const bool committed = commit_report(std::move(*report));
    if (!committed && options.quiet) {
        std::fprintf(stderr, "feedwatch: cannot write %s: %s\n", options.report_path.c_str(),
                     std::strerror(errno));
    }
    const bool metrics_written =
        !options.metrics_path || (metrics && commit_metrics(std::move(*metrics), outcome));
    if (!metrics_written && options.quiet) {
        std::fprintf(stderr, "feedwatch: cannot write %s: %s\n", options.metrics_path->c_str(),
                     std::strerror(metrics_error != 0 ? metrics_error : errno));
    } else if (!metrics_written) {
        noting_console noting(current_console(), outcome.notes);
        const console_scope scope(noting);
        say(line_kind::failure, "Can't write metrics file");
    }
    const auto kept_unwritten =
        commit_page_and_history(options, std::move(page), outcome, unix_seconds_now());
    for (const auto& file : kept_unwritten) {
        if (options.quiet) {
            std::fprintf(stderr, "feedwatch: cannot write %s: %s\n", file.path.c_str(),
                         file.reason.c_str());
        } else {
            noting_console noting(current_console(), outcome.notes);
            const console_scope scope(noting);
            tell_unwritten(file);
        }
    }
    if (options.check) {
        std::vector<std::string> unwritten;
        if (!committed) {
            unwritten.push_back("report " + options.report_path);
        }
        if (!metrics_written) {
            unwritten.push_back("metrics file " + *options.metrics_path);
        }
        for (const auto& file : kept_unwritten) {
            unwritten.push_back(unwritten_subject(file));
        }
        return report_check(outcome, options, unwritten);
    }
    if (options.json) {
        // A reader gone from standard output changes nothing, as for the echo.
        std::optional<std::string_view> error;
        if (!committed) {
            error = REPORT_NOT_WRITTEN;
        } else if (!metrics_written) {
            error = METRICS_NOT_WRITTEN;
        } else if (!kept_unwritten.empty()) {
            error = unwritten_error(kept_unwritten.front());
        }
        write_json(outcome, error);
    }
    return committed && metrics_written && kept_unwritten.empty() ? 0 : EXIT_REPORT_FAILED;
}

} // namespace feedwatch
