#include "driver/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/config_faults.h"
#include "config/expect.h"
#include "config/netrc_file.h"
#include "driver/command_line.h"
#include "driver/page_and_history.h"
#include "driver/run_output.h"
#include "history/history.h"
#include "model/freshness.h"
#include "model/judgement.h"
#include "model/lag.h"
#include "model/propagation.h"
#include "nntp/console.h"
#include "nntp/socket_layer.h"
#include "output/output_paths.h"
#include "output/report_file.h"
#include "output/signals.h"
#include "report/check.h"
#include "report/metrics.h"
#include "report/news_txt.h"
#include "survey_loop/host_survey.h"
#include "survey_loop/noting_console.h"

namespace feedwatch {

namespace {

void tell_ignored_lines(const std::string& path, std::span<const config_fault> notes,
                        const list_limits& limits) {
    const char* file = path.c_str();
    for (const auto& [kind, line, detail, other_file] : notes) {
        switch (kind) {
        case config_fault_kind::extra_host:
            say(line_kind::failure, "%s:%zu: host entry ignored: more than %zu servers", file, line,
                limits.hosts);
            break;
        case config_fault_kind::extra_group:
            say(line_kind::failure, "%s:%zu: group entry ignored: more than %zu groups", file, line,
                limits.groups);
            break;
        case config_fault_kind::before_header:
            say(line_kind::failure, "%s:%zu: line ignored: not under [Hosts] or [Groups]", file,
                line);
            break;
        case config_fault_kind::too_long:
            say(line_kind::failure, "%s:%zu: line ignored: longer than %zu bytes", file, line,
                MAX_CONFIG_LINE);
            break;
        case config_fault_kind::malformed_group:
            say(line_kind::failure, "%s:%zu: malformed group entry, never sent: %.*s", file, line,
                static_cast<int>(detail.size()), detail.data());
            break;
        case config_fault_kind::malformed_entry:
            break; // told as its server is connected to, in its own lines
        case config_fault_kind::no_server:
        case config_fault_kind::no_group:
        case config_fault_kind::unknown_rule:
        case config_fault_kind::malformed_rule:
            break; // never a line the reader passed over
        }
    }
}

// The lines of the expectations file that are no rule, each passed over.
void tell_ignored_rules(std::span<const config_fault> faults) {
    for (const auto& fault : faults) {
        const char* why =
            fault.kind == config_fault_kind::unknown_rule ? "unknown rule" : "malformed";
        say(line_kind::failure, "%s:%zu: rule ignored, %s: %s", fault.file.c_str(), fault.line, why,
            fault.detail.c_str());
    }
}

// Each server's passive result, a line a write so that a command pipe takes
// each whole, appended to a file. A link planted in a shared directory is not
// followed; an engine's pipe that no one reads is not waited for (ENXIO), one
// that is read is waited on as any output is.
written_file write_passive_results(const std::string& path, const std::string& lines) {
    constexpr mode_t RESULTS_MODE = 0644;
    written_file told{path};
    if (!links_trusted(path)) {
        told.written = false;
        told.error = errno;
        return told;
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               RESULTS_MODE);
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    bool written = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    for (std::size_t at = 0; written && at < lines.size();) {
        const std::size_t end = lines.find('\n', at) + 1;
        const ssize_t put = ::write(fd, lines.data() + at, end - at);
        written = put > 0;
        // Short only on a file that fills up: the rest then tells why.
        at += written ? static_cast<std::size_t>(put) : 0;
    }
    told.written = written;
    told.error = written ? 0 : errno;
    if (fd >= 0) {
        ::close(fd);
    }
    return told;
}

// A file the run writes whole, committed; what became of it.
written_file committed_file(const std::string& path, std::optional<pending_file>& file,
                            int open_error, const std::function<void(std::FILE*)>& write) {
    if (!file) {
        return {path, false, open_error};
    }
    write(file->stream.get());
    const bool written = commit_pending_file(std::move(*file));
    return {path, written, written ? 0 : errno};
}

// Why the outputs cannot be written as asked; none when they can.
std::optional<std::string> outputs_problem(const run_plan& options) {
    std::vector<file_identity> outputs{identify_file("the report", options.report_path)};
    if (options.metrics_path) {
        outputs.push_back(identify_file("the metrics file", *options.metrics_path));
    }
    if (options.page_path) {
        outputs.push_back(identify_file("the status page", *options.page_path));
    }
    if (options.nagios_results_path) {
        outputs.push_back(identify_file("the Nagios results", *options.nagios_results_path));
    }
    std::vector<file_identity> inputs{identify_file("the configuration", options.config_path)};
    if (options.expect_path) {
        inputs.push_back(identify_file("the expectations file", *options.expect_path));
    }
    if (const auto netrc = netrc_path()) {
        inputs.push_back(identify_file("the netrc file", *netrc));
    }
    if (!options.history_path) {
        return outputs_clash(outputs, inputs);
    }
    // SQLite deletes the history's companions, and replays what it finds in
    // them: no other file of the run may be one.
    std::vector<file_identity> others = outputs;
    others.insert(others.end(), inputs.begin(), inputs.end());
    std::vector<file_identity> companions;
    const std::string stem = follow_links(*options.history_path);
    for (const auto ending : HISTORY_COMPANION_ENDINGS) {
        companions.push_back(identify_file("the history's companion", stem + std::string(ending)));
    }
    outputs.push_back(identify_file("the history", *options.history_path));
    if (auto clash = outputs_clash(outputs, inputs)) {
        return clash;
    }
    return files_clash(others, companions);
}

} // namespace

int run_survey(const run_plan& options) {
    ignore_broken_pipes();
    install_interrupt_cleanup();
    const run_time_limit limit(options.timeout);

    // Before the first line a run may print: a --json or --check run prints
    // none on standard output; a quiet one still tells its problems on
    // standard error, as every server's are.
    run_output output(options);
    const console_scope run_scope(output.run_console());
    survey_outcome outcome;
    outcome.started = unix_seconds_now();

    // The configuration.
    std::optional<survey_lists> read;
    int read_error = 0;
    {
        const unique_file config(std::fopen(options.config_path.c_str(), "r"));
        if (config) {
            read = read_config(config.get(), options.limits);
        }
        read_error = errno; // before the file is closed
    }
    if (!read) {
        const std::string& path = options.config_path;
        return output.file_failed(
            "Can't create input file",
            {"read", path, read_error, "configuration " + path + " not readable"}, outcome);
    }
    const survey_lists& lists = *read;
    {
        noting_console noting(current_console(), outcome.notes);
        const console_scope scope(noting);
        tell_ignored_lines(options.config_path, lists.notes, options.limits);
    }

    // What is expected of each peer, read as the configuration is.
    std::vector<config_fault> expect_faults;
    if (options.expect_path) {
        const std::string& path = *options.expect_path;
        const auto text = read_expect_file(path);
        if (!text) {
            const int error = errno;
            return output.file_failed(
                "Can't create input file",
                {"read", path, error, "expectations " + path + " not readable"}, outcome);
        }
        expect_reading expected = read_expectations(*text, path);
        {
            noting_console noting(current_console(), outcome.notes);
            const console_scope scope(noting);
            tell_ignored_rules(expected.faults);
        }
        expect_faults = std::move(expected.faults);
        output.expect(std::move(expected.expectations));
    }

    // No output may overwrite another, or a file the run reads.
    if (const auto problem = outputs_problem(options)) {
        return output.outputs_refused(*problem);
    }
    // A link planted in a shared directory ends the run before it begins,
    // whichever output it stands for.
    if (options.metrics_path && !links_trusted(*options.metrics_path)) {
        const std::string& path = *options.metrics_path;
        return output.file_failed(
            "Can't write metrics file",
            {"write", path, EACCES, "metrics file " + path + " cannot be created"}, outcome);
    }

    // The outputs opened: the report, and the metrics file and the page made
    // now, as the report is, so that an interrupt removes them all; one that
    // cannot be made is told once the report is written.
    auto report = create_pending_file(options.report_path.c_str());
    if (!report) {
        const int error = errno;
        const std::string& path = options.report_path;
        return output.file_failed("Can't create output file",
                                  {"write", path, error, "report " + path + " cannot be created"},
                                  outcome);
    }
    std::optional<pending_file> metrics;
    int metrics_error = 0;
    if (options.metrics_path) {
        metrics = create_pending_file(options.metrics_path->c_str());
        metrics_error = metrics ? 0 : errno;
    }
    pending_page page = create_page(options);

    // The survey.
    for (const auto& group : lists.groups) {
        outcome.group_list.push_back(group.name);
    }
    outcome.config_path = options.config_path;
    outcome.config_faults = config_faults_of(lists);
    outcome.config_faults.insert(outcome.config_faults.end(), expect_faults.begin(),
                                 expect_faults.end());
    // A failed start shows in every server's connection failing.
    socket_layer_startup(SOCKET_LAYER_VERSION);
    netrc_file netrc;
    outcome.servers =
        survey_hosts(lists.hosts, lists.groups, options.jobs, netrc,
                     [&output](const std::string& entry) { return output.server_console(entry); },
                     {options.articles, options.grace, outcome.started});
    // Opened once the survey is done: what earlier runs saw is asked of it.
    opened_history history = open_run_history(options);
    if (options.probe_group) {
        probe_plan plan{*options.probe_group, options.probe_via, options.probe_from.value_or(""),
                        options.probe_wait, earlier_probes(history, options, outcome.started)};
        outcome.probe = probe_hosts(
            lists.hosts, outcome.servers, options.jobs, netrc,
            [&output](const std::string& entry) { return output.server_console(entry); }, plan);
    }
    socket_layer_cleanup();
    outcome.finished = unix_seconds_now();
    fill_freshness(outcome);
    fill_article_freshness(outcome);
    fill_retention(outcome);
    fill_held_alone(outcome.servers);

    // The judgement, with what the history knows of the articles missing.
    weigh_late_arrivals(history, options, outcome);
    fill_lag(outcome, options.grace);
    {
        noting_console noting(current_console(), outcome.notes);
        const console_scope scope(noting);
        count_arrivals(history, outcome);
    }
    survey_judgement judgement = judge_survey(outcome, output.thresholds());

    // The outputs committed.
    committed_outputs committed;
    committed.report = committed_file(options.report_path, report, 0,
                                      [&](std::FILE* stream) { write_report(stream, outcome); });
    if (options.metrics_path) {
        committed.metrics =
            committed_file(*options.metrics_path, metrics, metrics_error, [&](std::FILE* stream) {
                noting_console noting(current_console(), outcome.notes);
                const console_scope scope(noting);
                for (const auto& [entry, earlier] : collapsed_series(outcome)) {
                    say(line_kind::failure,
                        "Metrics: %s has the label of %s; its series are left out", entry.c_str(),
                        earlier.c_str());
                }
                const std::string text = render_metrics(outcome, judgement);
                std::fwrite(text.data(), 1, text.size(), stream);
            });
    }
    commit_page_and_history(options, std::move(page), std::move(history), outcome, judgement,
                            unix_seconds_now(), committed);
    if (options.nagios_results_path) {
        const std::string lines = render_passive_results(
            outcome, judgement, check_performance(outcome, output.thresholds()), unix_seconds_now(),
            options.nagios_service);
        committed.nagios_results = write_passive_results(*options.nagios_results_path, lines);
    }

    // The status.
    return output.finish(outcome, std::move(judgement), committed);
}

} // namespace feedwatch
