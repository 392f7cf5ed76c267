// The survey's judgement as a monitoring check, in the format that
// monitoring engines (Nagios, Icinga) read from a check's standard output:
// one status line with performance data, then one line per problem. The
// judging is done apart (model/judgement.h); this only writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/judgement.h"
#include "model/survey_result.h"

namespace feedwatch {

// One performance datum: 'label'=value[unit];[warn];[crit];[min];[max].
// `warn` and `crit` are ranges in the plugins' form: "3600" alerts above
// 3600 (or below 0), "~:-1" from 0 up.
struct perf_datum {
    std::string label;
    std::int64_t value = 0;
    std::string unit;
    std::optional<std::string> warn;
    std::optional<std::string> crit;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    // A measured time: written with `decimals` decimals in place of `value`.
    std::optional<double> seconds;
    int decimals = 3;
};

// What the check measures of a survey whose ages and lags are filled in:
// each reached server's lag and article count per group, each greeting's
// delay, each probe's arrival, the servers reached and the run's duration.
std::vector<perf_datum> check_performance(const survey_outcome& outcome,
                                          const check_thresholds& thresholds);

// "FEEDWATCH <STATE> - <summary> | <performance data>\n", then one line per
// problem. Every text from outside (entries, groups, a refused argument) is
// written so that it neither ends the status line nor starts performance data.
std::string render_check(const survey_judgement& judgement,
                         std::span<const perf_datum> performance = {});

// The status line's summary: the servers reached and the largest lag, or the
// worst problem and how many more there are.
std::string check_summary(const survey_judgement& judgement);

// One passive result per server in the monitoring engines' external-command
// form, "[now] PROCESS_SERVICE_CHECK_RESULT;host;service;code;output|perfdata",
// a line each: the server's state, its own problems and its own performance
// data (those labelled with its entry). A server whose entry could not be
// read has no host and no line. Each line is at most PASSIVE_LINE_LIMIT
// bytes, cut as fitted_passive_line() cuts it.
std::string render_passive_results(const survey_outcome& outcome, const survey_judgement& judgement,
                                   std::span<const perf_datum> performance, std::int64_t now,
                                   std::string_view service);

// A pipe takes a write of up to PIPE_BUF bytes whole, never mixed with
// another writer's: the most a passive result's line may hold.
inline constexpr std::size_t PASSIVE_LINE_LIMIT = 4096;

// "head" + "output" + "|" + the performance data, space-separated, and a
// line break, within PASSIVE_LINE_LIMIT: performance data that would pass it
// are left out from the first that does not fit on; an output that does not
// fit alone is cut at a whole UTF-8 character, marked "…", with no data. Empty
// when the head alone leaves no room.
std::string fitted_passive_line(std::string_view head, std::string_view output,
                                std::span<const std::string> performance);

// One problem in the check's words: "b.test misc.test: absent".
std::string problem_text(const check_problem& problem);

// The range that alerts from `least` up, for a threshold reached at `least`:
// "9" for 10 (0 to 9 fine), "~:-1" for 0.
std::string alert_from(std::int64_t least);

// How long a server keeps a group, as told: to the day from a day on, to the
// hour from an hour on, else to the minute.
std::int64_t retention_kept(std::int64_t seconds);

// A percentage a problem holds in hundredths (9091), as a percentage.
double hundredths_percent(std::int64_t hundredths);

} // namespace feedwatch
