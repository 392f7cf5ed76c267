// One whole survey: configuration in, report out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "model/exit_status.h"
#include "model/probe.h"

namespace feedwatch {

inline constexpr const char* DEFAULT_CONFIG_PATH = "feedwatch.ini";
inline constexpr const char* DEFAULT_REPORT_PATH = "news.txt";
inline constexpr const char* DEFAULT_NAGIOS_SERVICE = "news feed";
inline constexpr std::chrono::seconds DEFAULT_HISTORY_KEEP{90LL * 24 * 3600};

// What standard output and standard error hold: the dialogue and news.txt
// (a quiet report: the failures alone, on standard error), one JSON document,
// or one monitoring-check result (a quiet check: nothing at all when OK).
enum class output_mode { report, quiet_report, json, quiet_json, check, quiet_check };

// Whether standard output holds a monitoring check.
constexpr bool check_mode(output_mode mode) {
    return mode == output_mode::check || mode == output_mode::quiet_check;
}

// What one run is asked to do, every option read and settled once; the
// defaults are a plain run with no options.
struct run_plan {
    std::string config_path = DEFAULT_CONFIG_PATH;
    std::string report_path = DEFAULT_REPORT_PATH;
    // What is expected of each peer (--expect); none: the run's thresholds
    // for every server.
    std::optional<std::string> expect_path;
    output_mode mode = output_mode::report;
    std::chrono::seconds lag_warning{3600};
    std::chrono::seconds lag_critical{6 * 3600};
    std::optional<std::chrono::seconds> max_age;
    // A TLS server's certificate that expires within this is a warning, or
    // critical.
    std::chrono::seconds cert_warning{21 * 24 * 3600};
    std::chrono::seconds cert_critical{7 * 24 * 3600};
    // A greeting slower than this is a warning, or critical; none: any.
    std::optional<std::chrono::seconds> time_warning;
    std::optional<std::chrono::seconds> time_critical;
    // The whole run ends by then; none: no bound.
    std::optional<std::chrono::seconds> timeout;
    // Also write the results as Prometheus metrics into this file.
    std::optional<std::string> metrics_path;
    // Also replace this file with the status page.
    std::optional<std::string> page_path;
    // Also add the run to this history database, deleting runs started more
    // than `history_keep` ago.
    std::optional<std::string> history_path;
    std::chrono::seconds history_keep = DEFAULT_HISTORY_KEEP;
    // Also write one passive result per server, in the monitoring engines'
    // external-command form, to this file (a command pipe, or a file),
    // under this service name.
    std::optional<std::string> nagios_results_path;
    std::string nagios_service = DEFAULT_NAGIOS_SERVICE;
    // Servers surveyed at once.
    int jobs = 1;
    // The entries taken of [Hosts] and [Groups].
    list_limits limits{};
    // Each group's newest articles read: as --articles says, else the
    // default for the outputs asked for (see default_articles).
    int articles = 0;
    // Articles younger than this may still be on their way: no server is
    // asked about them.
    std::chrono::seconds grace{600};
    // With --check: a server missing this many of the others' articles is a
    // warning, or critical.
    std::int64_t missing_warning = 1;
    std::int64_t missing_critical = 10;
    // A group whose oldest article is younger than this is a warning; none:
    // any retention.
    std::optional<std::chrono::seconds> retention_warning;
    // A cell that received less than this percentage of the articles over a
    // day or a week is a warning, or critical; none: any share.
    std::optional<double> completion_warning;
    std::optional<double> completion_critical;
    // With a group: a probe article posted there (to `probe_via`, an entry of
    // [Hosts], else the first server that allows posting) and looked up on
    // every other server for up to `probe_wait`; a delay beyond
    // `delay_warning` is a warning, beyond `delay_critical` critical.
    std::optional<std::string> probe_group;
    std::optional<std::string> probe_via;
    std::optional<std::string> probe_from;
    std::chrono::seconds probe_wait = DEFAULT_PROBE_WAIT;
    std::chrono::seconds delay_warning = DEFAULT_DELAY_WARNING;
    std::chrono::seconds delay_critical = DEFAULT_DELAY_CRITICAL;
};

// Runs the survey and returns the exit status.
int run_survey(const run_plan& options = {});

} // namespace feedwatch
