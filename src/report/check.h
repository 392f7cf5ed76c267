// The survey judged as a monitoring check: a state, the problems found, worst
// first, and performance data; rendered in the format that monitoring
// engines (Nagios, Icinga) read from a check's standard output. Judging and
// rendering are apart: evaluate_check() formats no text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/survey_result.h"

namespace feedwatch {

enum class check_state { ok, warning, critical, unknown };

// The exit status a monitoring engine reads the state from: 0, 1, 2, 3.
int exit_status_of(check_state state);

// Which of two states weighs more: CRITICAL > WARNING > UNKNOWN > OK. An
// unknown detail never hides a warning.
check_state worse_state(check_state a, check_state b);

struct check_thresholds {
    std::chrono::seconds lag_warning{3600};
    std::chrono::seconds lag_critical{6 * 3600};
    // The freshest newest article of a group over all servers may be this
    // old; none: any age.
    std::optional<std::chrono::seconds> max_age;
};

enum class problem_kind {
    no_response,
    refused,
    no_greeting,
    no_reply,
    reading_refused,
    login_required,
    login_refused,
    absent,
    article_not_retrieved,
    header_not_retrieved,
    no_date,
    date_unreadable,
    lag,          // `seconds` behind the freshest server, over `limit`
    feed_stopped, // no server has anything newer than `seconds`, over `limit`
    cannot_run,   // `detail` says why
};

struct check_problem {
    check_state state = check_state::unknown;
    problem_kind kind = problem_kind::cannot_run;
    std::string server; // the entry as written; empty for the whole run
    std::string group;  // empty for the server as a whole
    std::int64_t seconds = 0;
    std::int64_t limit = 0;
    std::string detail;
};

// One performance datum: 'label'=value[unit];[warn];[crit];[min];[max].
struct perf_datum {
    std::string label;
    std::int64_t value = 0;
    std::string unit;
    std::optional<std::int64_t> warn;
    std::optional<std::int64_t> crit;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
};

struct check_result {
    check_state state = check_state::ok;
    // Why there was no survey to judge; nothing else is then set.
    std::optional<std::string> not_run;
    std::vector<check_problem> problems; // worst first, then in survey order
    std::vector<perf_datum> performance;
    // For the OK summary.
    int servers = 0;
    int servers_reached = 0;
    int groups = 0;
    std::optional<std::int64_t> largest_lag;
};

// Judges a survey whose ages and lags are filled in.
check_result evaluate_check(const survey_outcome& outcome, const check_thresholds& thresholds);

// A check that could not run: UNKNOWN, with why, and no more.
check_result check_not_run(std::string reason);

// Adds a problem and raises the state to it; keeps the problems worst first.
void add_problem(check_result& result, check_problem problem);

// "FEEDWATCH <STATE> - <summary> | <performance data>\n", then one line per
// problem.
std::string render_check(const check_result& result);

// "3d", "2h30m", "90s" -> "1m30s": a duration for people to read.
std::string readable_duration(std::int64_t seconds);

} // namespace feedwatch
