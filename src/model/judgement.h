// The survey judged: each server's and each group's state (OK, WARNING,
// CRITICAL, UNKNOWN) and the problems that say why, computed once from the
// outcome and the thresholds. The check, the metrics and any other output
// render this value; none of them judges for itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/expectations.h"
#include "model/survey_result.h"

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
    // A server missing this many of the articles other servers carry.
    std::int64_t missing_warning = 1;
    std::int64_t missing_critical = 10;
    // A verified certificate that ends within these is a warning, or critical.
    std::chrono::seconds cert_warning{21 * 24 * 3600};
    std::chrono::seconds cert_critical{7 * 24 * 3600};
    // A greeting that took longer than these is a warning, or critical;
    // none: any time.
    std::optional<std::chrono::seconds> time_warning;
    std::optional<std::chrono::seconds> time_critical;
    // The run's bound, for the servers it cut short; none: no bound.
    std::optional<std::chrono::seconds> time_limit;
    // A group whose oldest article is younger than this is a warning; none:
    // any retention.
    std::optional<std::chrono::seconds> retention_warning;
    // A cell that received less than this percentage of the articles over a
    // day or a week is a warning, or critical; none: any share.
    std::optional<double> completion_warning;
    std::optional<double> completion_critical;
    // A probe that took longer than these to reach a server.
    std::chrono::seconds delay_warning = DEFAULT_DELAY_WARNING;
    std::chrono::seconds delay_critical = DEFAULT_DELAY_CRITICAL;
    // What is expected of each peer: its own lag limits and retention over
    // those above, groups it does not carry, servers left unjudged.
    peer_expectations expectations;
};

// The thresholds one server is judged by: the run's, with its own lag
// limits and retention where a rule gives them.
check_thresholds thresholds_for_server(const check_thresholds& thresholds, std::string_view host);

// Whether a rule leaves the server unjudged: surveyed and shown, its state OK.
bool skipped_server(const check_thresholds& thresholds, std::string_view host);

enum class problem_kind {
    no_response,
    name_not_found,
    connection_refused,
    connect_timed_out,
    connect_failed, // `detail`: the system's words
    tls_failed,
    refused,
    no_greeting,
    bad_greeting,  // `detail`: the greeting's code, when it has one
    timed_out,     // not finished within `limit` seconds
    certificate,   // ends in `seconds`, within `limit`
    slow_greeting, // greeted after `count` milliseconds, beyond `limit` seconds
    no_reply,
    group_refused, // `detail`: the GROUP reply's code
    reading_refused,
    login_required,
    login_refused,
    absent,
    article_not_retrieved,
    header_not_retrieved,
    head_refused, // `detail`: the HEAD reply's code
    no_date,
    date_unreadable,
    dates_unreadable,   // articles read, and not one of their dates could be read
    lag,                // `seconds` behind the freshest server, over `limit`
    feed_stopped,       // no server has anything newer than `seconds`, over `limit`;
                        // `detail`: the server with the freshest
    missing,            // `count` of the articles other servers carry, `limit` or more
    held_alone,         // `count` articles that few other servers carry, `limit` or more
    unasked,            // `count` of the `limit` articles planned not asked, for `reason`
    cannot_run,         // `detail` says why
    malformed_group,    // `group` is no name a GROUP command can carry
    config_fault,       // `fault` of the configuration file `detail`
    output_not_written, // `detail`: which output, "report news.txt"
    retention,          // the oldest article `seconds` old, younger than `limit`
    completion,         // `count` hundredths of a percent received over `seconds`,
                        // below `limit` hundredths
    // With --probe: not posted to `server` (`detail`: the reply, or why no
    // server could be asked), arrived after `seconds` over `limit`, or not
    // within the wait of `limit` seconds.
    probe_not_posted,
    probe_delay,
    probe_not_arrived,
    // Notices, never a problem: a group expected not carried that `server`
    // carries; a rule (`detail`: "file:line") naming `server`, a host no
    // [Hosts] entry has.
    carried,
    no_such_host,
};

// What a problem concerns, and so whose state it raises: the whole run; one
// server; one group on every server (every cell of it); or one cell.
enum class subject_kind { run, server, group, cell };

struct problem_subject {
    subject_kind kind = subject_kind::run;
    std::size_t server = 0; // in [Hosts] order, for `server` and `cell`
    std::size_t group = 0;  // in [Groups] order, for `group` and `cell`
};

struct check_problem {
    check_state state = check_state::unknown;
    problem_kind kind = problem_kind::cannot_run;
    problem_subject subject;
    // The subject as written, for the texts: the server's entry (empty but
    // for a server or a cell) and the group (empty but for a group or a cell).
    std::string server;
    std::string group;
    std::int64_t seconds = 0;
    std::int64_t limit = 0;
    std::int64_t count = 0;
    std::string detail;
    std::optional<config_fault> fault;
    unasked_reason reason = unasked_reason::none; // for `unasked`
};

struct server_judgement {
    // The worst of the server's own problems and its cells'.
    check_state state = check_state::ok;
    // One per [Groups] entry, whether the server was asked or not: a group
    // not asked takes the state of the reason why.
    std::vector<check_state> groups;
    // Surveyed and shown, never judged: its state and its cells stay OK.
    bool skipped = false;
};

struct survey_judgement {
    // The worst of every problem: the run's own, every server's and cell's.
    check_state state = check_state::ok;
    // Why there was no survey to judge; its one problem says so too.
    std::optional<std::string> not_run;
    std::vector<check_problem> problems; // worst first, then as found
    // What is worth telling and changes no state, as found.
    std::vector<check_problem> notices;
    std::vector<server_judgement> servers; // one per [Hosts] entry
    // For the summary.
    int servers_surveyed = 0;
    int servers_reached = 0;
    int groups = 0;
    std::optional<std::int64_t> largest_lag;
};

// The lag a group is judged on: its freshness's, where it was measured, else
// its newest article's; none unless the outcome is articles.
std::optional<std::int64_t> judged_lag(const group_result& group);

// Judges a survey whose ages and lags are filled in.
survey_judgement judge_survey(const survey_outcome& outcome, const check_thresholds& thresholds);

// The state as a number, for metrics: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
int state_number(check_state state);

// A run that could not survey: UNKNOWN, with why, and no more.
survey_judgement judgement_not_run(std::string reason);

// Adds a problem and raises its subject's state to it, with the server of a
// cell, every cell of a group and the run; keeps the problems worst first.
// A subject outside the judgement raises the run alone; a skipped server's
// own problems are passed over, and a group's leave its cell as it is.
void add_problem(survey_judgement& judgement, check_problem problem);

// A problem of the whole run.
check_problem run_problem(check_state state, problem_kind kind, std::string detail = {});

// The state of one cell; the run's for one the judgement does not hold.
check_state cell_state(const survey_judgement& judgement, std::size_t server, std::size_t group);

// A server's state; the run's for one the judgement does not hold.
check_state server_state(const survey_judgement& judgement, std::size_t server);

// What the probe's problems make of one server: the worst of its own and of
// the run's (a probe no server could be asked to take); OK without any.
check_state probe_state(const survey_judgement& judgement, std::size_t server);

} // namespace feedwatch
