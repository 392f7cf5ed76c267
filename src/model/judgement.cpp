/*
 * Judges a finished survey against the thresholds and gives a state to the run, each server and
 * each cell, with a list of problems, worst first. judge_survey drives it: small functions each
 * test one thing and return a problem or none, and add_problem files it and raises the states its
 * subject touches. States only ever get worse, through raise_to. In a few places a state is raised
 * without a problem, because another problem already tells the cause. The thresholds are narrowed
 * to each host's own rules before its groups are judged.
 */
#include "model/judgement.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/completion.h"
#include "model/exit_status.h"
#include "model/number_text.h"

namespace feedwatch {

namespace {

using namespace std::chrono_literals;

// Ranks states by how much they matter, which is not the order of the exit statuses: unknown exits
// with 3 but weighs less than a warning, so a known fault is not hidden behind something that
// could not be told. A value outside the enum weighs as unknown.
int weight(check_state state) {
    switch (state) {
    case check_state::ok:
        return 0;
    case check_state::unknown:
        return 1;
    case check_state::warning:
        return 2;
    case check_state::critical:
        return 3;
    }
    return 1;
}

// Where a server stands in [Hosts], and its entry: the subject of its problems.
struct server_at {
    std::size_t index = 0;
    const server_result* server = nullptr;
};

// The two numbers stay 0 for kinds that have no measure or limit; count, detail and reason are
// left for the caller to set afterwards.
check_problem make_problem(check_state state, problem_kind kind, problem_subject subject,
                           std::int64_t seconds = 0, std::int64_t limit = 0) {
    check_problem problem;
    problem.state = state;
    problem.kind = kind;
    problem.subject = subject;
    problem.seconds = seconds;
    problem.limit = limit;
    return problem;
}

// The subject carries the index that add_problem raises states by, while the entry is copied in as
// text for whoever shows the problem. `at.server` must point to a server.
check_problem server_problem_of(const server_at& at, check_state state, problem_kind kind,
                                std::int64_t seconds = 0, std::int64_t limit = 0) {
    auto problem = make_problem(state, kind, {subject_kind::server, at.index, 0}, seconds, limit);
    problem.server = at.server->entry;
    return problem;
}

// Names both the server and the group, so that the problem raises one cell and its server and no
// other.
check_problem cell_problem_of(const server_at& at, std::size_t group_index,
                              const group_result& group, check_state state, problem_kind kind,
                              std::int64_t seconds = 0, std::int64_t limit = 0) {
    auto problem =
        make_problem(state, kind, {subject_kind::cell, at.index, group_index}, seconds, limit);
    problem.server = at.server->entry;
    problem.group = group.name;
    return problem;
}

// Why a server did not respond, as the check tells it.
problem_kind not_connected_kind(connect_failure failure) {
    // Only `none` leaves the switch: no connection failure was recorded, so no more than the
    // missing response can be told.
    switch (failure) {
    case connect_failure::name_not_found:
        return problem_kind::name_not_found;
    case connect_failure::refused:
        return problem_kind::connection_refused;
    case connect_failure::timed_out:
        return problem_kind::connect_timed_out;
    case connect_failure::failed:
        return problem_kind::connect_failed;
    case connect_failure::tls:
        return problem_kind::tls_failed;
    case connect_failure::none:
        break;
    }
    return problem_kind::no_response;
}

check_problem server_problem(const server_at& at) {
    const server_result& server = *at.server;
    // Starts as the general case; the branches below change the kind and detail, but the state
    // stays critical throughout. judge_server calls this just for a server that did not greet,
    // whose entry could be read and which the time limit did not cut.
    auto problem = server_problem_of(at, check_state::critical, problem_kind::no_response);
    if (server.status == server_status::refused || server.status == server_status::bad_greeting) {
        problem.kind = server.status == server_status::refused ? problem_kind::refused
                                                               : problem_kind::bad_greeting;
        // A line that is no reply at all has code 0: no code to name.
        if (server.greeting_code && *server.greeting_code != 0) {
            problem.detail = number_text(*server.greeting_code);
        }
    } else if (server.status == server_status::no_greeting) {
        problem.kind = problem_kind::no_greeting;
    } else {
        problem.kind = not_connected_kind(server.not_connected);
        problem.detail = server.connect_error;
    }
    return problem;
}

// A verified certificate near its end: seconds left against the thresholds.
std::optional<check_problem> certificate_problem(const server_at& at, std::int64_t now,
                                                 const check_thresholds& thresholds) {
    const server_result& server = *at.server;
    if (!server.certificate) {
        return std::nullopt;
    }
    // Negative once the certificate has expired, which falls below a critical threshold of zero or
    // more. With limits of 7 and 30 days (604800 and 2592000 seconds), 1000000 seconds left is a
    // warning.
    const std::int64_t left = server.certificate->not_after - now;
    const std::int64_t critical = thresholds.cert_critical.count();
    const std::int64_t warning = thresholds.cert_warning.count();
    // Critical is tested first, since a time below it is usually below the warning as well and one
    // certificate gives one problem.
    if (left < critical) {
        return server_problem_of(at, check_state::critical, problem_kind::certificate, left,
                                 critical);
    }
    if (left < warning) {
        return server_problem_of(at, check_state::warning, problem_kind::certificate, left,
                                 warning);
    }
    return std::nullopt;
}

// A greeting slower than a threshold given.
std::optional<check_problem> greeting_problem(const server_at& at,
                                              const check_thresholds& thresholds) {
    constexpr double MS_PER_SECOND = 1000.0;
    const server_result& server = *at.server;
    if (!server.greeting_seconds) {
        return std::nullopt;
    }
    const double taken = *server.greeting_seconds;
    // The critical limit stands first, so that a greeting over both limits is told once, at the
    // worse state. A limit not given is passed over.
    for (const auto& [limit, state] : {std::pair{thresholds.time_critical, check_state::critical},
                                       std::pair{thresholds.time_warning, check_state::warning}}) {
        // Only a time above the limit counts: with a limit of 2 seconds, exactly 2.0 passes.
        if (limit && taken > static_cast<double>(limit->count())) {
            auto problem =
                server_problem_of(at, state, problem_kind::slow_greeting, 0, limit->count());
            // Kept in milliseconds in `count`, as whole seconds would lose the fraction: 2.35
            // seconds becomes 2350.
            problem.count = std::llround(taken * MS_PER_SECOND);
            return problem;
        }
    }
    return std::nullopt;
}

check_problem fault_problem(const survey_outcome& outcome, const config_fault& fault) {
    // A fault that names no file of its own is told against the main configuration. The subject is
    // the run, so no server or cell changes state for it.
    auto problem = run_problem(check_state::unknown, problem_kind::config_fault,
                               fault.file.empty() ? outcome.config_path : fault.file);
    problem.fault = fault;
    return problem;
}

// What a group's outcome on one server says, lag aside; none when it is fine.
std::optional<check_problem> group_problem(const server_at& at, std::size_t index,
                                           const group_result& group) {
    const auto problem = [&](check_state state, problem_kind kind) {
        return cell_problem_of(at, index, group, state, kind);
    };
    // Works in three steps, and the first that finds something wins: the reply to the group, then
    // the reading of its newest article, then whether a date came out of it. Only `articles`
    // passes on to the second step.
    switch (group.outcome) {
    case group_outcome::empty:
        return std::nullopt;
    case group_outcome::absent:
        return problem(check_state::warning, problem_kind::absent);
    case group_outcome::no_reply:
        return problem(check_state::critical, problem_kind::no_reply);
    case group_outcome::reading_refused:
        return problem(check_state::critical, problem_kind::reading_refused);
    case group_outcome::refused: {
        auto refused = problem(check_state::critical, problem_kind::group_refused);
        if (group.code) {
            refused.detail = number_text(*group.code);
        }
        return refused;
    }
    case group_outcome::login_required:
        return problem(check_state::critical, problem_kind::login_required);
    case group_outcome::login_refused:
        return problem(check_state::critical, problem_kind::login_refused);
    case group_outcome::malformed:
        // A fault of the configuration, judged once for every server.
        return std::nullopt;
    case group_outcome::articles:
        break;
    }
    // Here the group has articles. Failures to fetch are warnings, while a refused HEAD or a
    // missing Date leaves the age untold and so gives unknown.
    switch (group.failure) {
    case group_failure::article_not_retrieved:
        return problem(check_state::warning, problem_kind::article_not_retrieved);
    case group_failure::header_not_retrieved:
        return problem(check_state::warning, problem_kind::header_not_retrieved);
    case group_failure::head_refused: {
        auto refused = problem(check_state::unknown, problem_kind::head_refused);
        if (group.code) {
            refused.detail = number_text(*group.code);
        }
        return refused;
    }
    case group_failure::no_date:
        return problem(check_state::unknown, problem_kind::no_date);
    case group_failure::none:
        break;
    }
    // A feed whose age cannot be told is never taken for a fresh one.
    if (group.freshness && group.freshness->articles_read > 0 && !group.freshness->utc &&
        group.freshness->future_dated == 0) {
        // Articles were read and not one gave a date. Had one been dated ahead, future_dated would
        // be above 0 and this would not apply, because that date could be read.
        return problem(check_state::unknown, problem_kind::dates_unreadable);
    }
    // Reached also when the overview did give dates: the newest article's own date must be known
    // too.
    if (!group.newest || !group.newest->utc) {
        return problem(check_state::unknown, problem_kind::date_unreadable);
    }
    return std::nullopt;
}

std::optional<check_problem> lag_problem(const server_at& at, std::size_t index,
                                         const group_result& group, std::int64_t lag,
                                         const check_thresholds& thresholds) {
    const std::int64_t critical = thresholds.lag_critical.count();
    const std::int64_t warning = thresholds.lag_warning.count();
    // A lag equal to a limit is still within it. With 3600 and 14400 seconds, 3600 gives nothing,
    // 3601 a warning and 14401 a critical.
    if (lag > critical) {
        return cell_problem_of(at, index, group, check_state::critical, problem_kind::lag, lag,
                               critical);
    }
    if (lag > warning) {
        return cell_problem_of(at, index, group, check_state::warning, problem_kind::lag, lag,
                               warning);
    }
    return std::nullopt;
}

// The server has the group: empty or with articles.
bool carried(const group_result& group) {
    return group.outcome == group_outcome::empty || group.outcome == group_outcome::articles;
}

// The pointer leads into `group` and is valid only as long as that is.
const newest_article* newest_of(const group_result& group) {
    return group.outcome == group_outcome::articles && group.newest ? &*group.newest : nullptr;
}

// A group's age is judged on its freshness, as its lag.
std::optional<std::int64_t> age_of(const group_result& group) {
    // A group that has a freshness record does not fall back to its newest article, even when the
    // record's age is none.
    if (group.outcome == group_outcome::articles && group.freshness) {
        return group.freshness->age_seconds;
    }
    const auto* newest = newest_of(group);
    return newest != nullptr ? newest->age_seconds : std::nullopt;
}

std::optional<check_problem> missing_problem(const server_at& at, std::size_t index,
                                             const group_result& group,
                                             const check_thresholds& thresholds) {
    if (group.outcome != group_outcome::articles || !group.propagation) {
        return std::nullopt;
    }
    const std::int64_t missing = group.propagation->missing;
    // Unlike a lag, a count reaches its threshold when equal to it: with 1 and 10, 9 missing is a
    // warning against 1 and 10 a critical against 10.
    const bool critical = missing >= thresholds.missing_critical;
    if (!critical && missing < thresholds.missing_warning) {
        return std::nullopt;
    }
    auto problem =
        cell_problem_of(at, index, group, critical ? check_state::critical : check_state::warning,
                        problem_kind::missing, 0,
                        critical ? thresholds.missing_critical : thresholds.missing_warning);
    problem.count = missing;
    return problem;
}

// Articles planned and never asked, or not answered: the cell is not known to
// be fine. Those the run's time limit left are the cut server's own problem,
// told once.
void judge_unasked(const server_at& at, std::size_t index, const group_result& group,
                   survey_judgement& judgement) {
    if (group.outcome != group_outcome::articles || !group.propagation ||
        group.propagation->unasked <= 0) {
        return;
    }
    const group_propagation& propagation = *group.propagation;
    if (propagation.unasked_because == unasked_reason::time_limit) {
        server_judgement& judged = judgement.servers[at.index];
        // Raised by hand instead of through add_problem, so that no problem is listed for each
        // cell. The run's own state is not touched here; it is raised by the timed_out problem
        // that judge_server adds for the cut server.
        judged.groups[index] = worse_state(judged.groups[index], check_state::critical);
        judged.state = worse_state(judged.state, check_state::critical);
        return;
    }
    // The limit holds the number planned and the count the number unasked, so 3 unasked of 10
    // planned are stored as count 3 and limit 10.
    auto problem = cell_problem_of(at, index, group, check_state::unknown, problem_kind::unasked, 0,
                                   propagation.planned);
    problem.count = propagation.unasked;
    problem.reason = propagation.unasked_because;
    add_problem(judgement, std::move(problem));
}

// A server that keeps the group for less than it should.
std::optional<check_problem> retention_problem(const server_at& at, std::size_t index,
                                               const group_result& group,
                                               const check_thresholds& thresholds) {
    if (!thresholds.retention_warning || !group.retention) {
        return std::nullopt;
    }
    const std::int64_t expected = thresholds.retention_warning->count();
    // Here more is better, the reverse of a lag: with 7 days expected, a lowest article 7 days old
    // passes and one 5 days old is a warning.
    if (group.retention->age_seconds >= expected) {
        return std::nullopt;
    }
    return cell_problem_of(at, index, group, check_state::warning, problem_kind::retention,
                           group.retention->age_seconds, expected);
}

// Articles held with fewer than half of the servers: the fault is likely this
// server's own outgoing feed, not the others'.
std::optional<check_problem> held_alone_problem(const server_at& at, std::size_t index,
                                                const group_result& group,
                                                const check_thresholds& thresholds) {
    // Shares the warning threshold of the missing articles and has no critical level of its own.
    if (group.outcome != group_outcome::articles || !group.propagation ||
        group.propagation->held_alone < thresholds.missing_warning) {
        return std::nullopt;
    }
    auto problem = cell_problem_of(at, index, group, check_state::warning, problem_kind::held_alone,
                                   0, thresholds.missing_warning);
    problem.count = group.propagation->held_alone;
    return problem;
}

check_problem group_problem_of(const survey_outcome& outcome, std::size_t index, check_state state,
                               problem_kind kind) {
    // The server index of 0 means nothing here: for a subject of kind group, add_problem reads the
    // group index alone and goes over the servers itself.
    auto problem = make_problem(state, kind, {subject_kind::group, 0, index});
    problem.group = outcome.group_list[index];
    return problem;
}

// Hundredths of a percent, as a problem holds a share: rounded down, so that
// a share just below a threshold never reads as reaching it.
std::int64_t hundredths_of_percent(double share) {
    constexpr double HUNDREDTHS_PER_WHOLE = 10000.0;
    // A share of 0.98996 gives 9899 and not 9900, so it reads as 98.99 against a limit of 99. The
    // tiny addition makes up for products that binary fractions leave just short of a whole
    // number, which the cast would cut down by one.
    return static_cast<std::int64_t>(share * HUNDREDTHS_PER_WHOLE + 1e-9);
}

// A server that received less than its share of the group's articles over
// a day or a week: the lower of the two judged.
std::optional<check_problem> completion_problem(const server_at& at, std::size_t index,
                                                const group_result& group,
                                                const check_thresholds& thresholds) {
    if (!group.completion || (!thresholds.completion_warning && !thresholds.completion_critical)) {
        return std::nullopt;
    }
    std::optional<double> lowest;
    std::int64_t window = 0;
    for (const auto& [share, seconds] :
         {std::pair{group.completion->day, COMPLETION_DAY_SECONDS},
          std::pair{group.completion->week, COMPLETION_WEEK_SECONDS}}) {
        // A window whose share is unknown is passed over, so one known window is enough to judge
        // by. On equal shares the day stays, as it comes first and the comparison is strict.
        if (share && (!lowest || *share < *lowest)) {
            lowest = share;
            window = seconds;
        }
    }
    if (!lowest) {
        return std::nullopt;
    }
    // Thresholds are percentages and shares are fractions of one. With a critical limit of 90 and
    // a warning limit of 98, a share of 0.95 is 95 percent and a warning, stored as count 9500
    // against limit 9800.
    const double percent = *lowest * 100.0;
    check_state state = check_state::ok;
    double limit = 0;
    if (thresholds.completion_critical && percent < *thresholds.completion_critical) {
        state = check_state::critical;
        limit = *thresholds.completion_critical;
    } else if (thresholds.completion_warning && percent < *thresholds.completion_warning) {
        state = check_state::warning;
        limit = *thresholds.completion_warning;
    } else {
        return std::nullopt;
    }
    // The seconds tell which window was the lower one, not how long something took.
    auto problem = cell_problem_of(at, index, group, state, problem_kind::completion, window,
                                   hundredths_of_percent(limit / 100.0));
    problem.count = hundredths_of_percent(*lowest);
    return problem;
}

// The whole feed stopped: every server's newest article of the group is older
// than the limit. Lag cannot see it, since all lag alike; every cell of the
// group is stopped with it.
void judge_feed_ages(const survey_outcome& outcome, std::int64_t max_age,
                     survey_judgement& judgement) {
    for (std::size_t index = 0; index < outcome.group_list.size(); ++index) {
        const server_result* freshest_server = nullptr;
        std::int64_t freshest_age = 0;
        for (const auto& server : outcome.servers) {
            // A server cut short may hold fewer groups than the list.
            if (index >= server.groups.size()) {
                continue;
            }
            const auto age = age_of(server.groups[index]);
            if (!age) {
                continue;
            }
            // Looks for the smallest age, since one server with fresh articles proves that the
            // feed still runs. With ages of 500 and 9000 and a limit of 3600, nothing is told.
            if (freshest_server == nullptr || *age < freshest_age) {
                freshest_server = &server;
                freshest_age = *age;
            }
        }
        // A group whose age is unknown on every server has no freshest server and is passed over
        // here; the cells tell of that themselves.
        if (freshest_server != nullptr && freshest_age > max_age) {
            auto stopped =
                group_problem_of(outcome, index, check_state::critical, problem_kind::feed_stopped);
            stopped.seconds = freshest_age;
            stopped.limit = max_age;
            // Names the server with the youngest article, whose age is the one stored.
            stopped.detail = freshest_server->entry;
            add_problem(judgement, std::move(stopped));
        }
    }
}

// A [Groups] entry no GROUP command can carry: the configuration's fault,
// the same on every server, told once.
void judge_malformed_groups(const survey_outcome& outcome, survey_judgement& judgement) {
    for (std::size_t index = 0; index < outcome.group_list.size(); ++index) {
        // One server that holds the group as malformed is enough, as the fault lies in the entry
        // and not in the reply.
        const bool malformed =
            std::any_of(outcome.servers.begin(), outcome.servers.end(), [&](const auto& server) {
                return index < server.groups.size() &&
                       server.groups[index].outcome == group_outcome::malformed;
            });
        if (malformed) {
            add_problem(judgement, group_problem_of(outcome, index, check_state::unknown,
                                                    problem_kind::malformed_group));
        }
    }
}

void raise_to(check_state& state, check_state to) {
    state = worse_state(state, to);
}

// Every cell of a server takes `state`: none of its groups could be judged
// for the reason the server's own problem gives.
void raise_cells(server_judgement& judged, check_state state) {
    for (auto& cell : judged.groups) {
        raise_to(cell, state);
    }
    raise_to(judged.state, state);
}

void judge_groups(const server_at& at, const check_thresholds& thresholds,
                  survey_judgement& judgement) {
    const server_result& server = *at.server;
    server_judgement& judged = judgement.servers[at.index];
    // Goes by the judged cells, one for each group of the list, and not by the groups the server
    // holds, so that groups the run never came to get a state as well.
    for (std::size_t index = 0; index < judged.groups.size(); ++index) {
        if (index >= server.groups.size()) {
            // Never asked: the run's limit came first, which the server's
            // own problem tells.
            raise_to(judged.groups[index], check_state::critical);
            raise_to(judged.state, check_state::critical);
            continue;
        }
        const group_result& group = server.groups[index];
        // The group's absence must be checked against the expectations before group_problem is
        // called, which would make a warning of it.
        const bool not_carried =
            expected_not_carried(thresholds.expectations, server.host, group.name);
        if (server.timed_out && group.outcome == group_outcome::no_reply) {
            // Not asked in time: the server's own problem says so, once.
            raise_to(judged.groups[index], check_state::critical);
            raise_to(judged.state, check_state::critical);
        } else if (not_carried && group.outcome == group_outcome::absent) {
            // As expected.
        } else if (auto problem = group_problem(at, index, group)) {
            add_problem(judgement, std::move(*problem));
        }
        // Goes straight to the notices and not through add_problem, so it raises no state: a peer
        // that carries more than expected is worth telling but is no fault.
        if (not_carried && carried(group)) {
            judgement.notices.push_back(
                cell_problem_of(at, index, group, check_state::ok, problem_kind::carried));
        }
        // The tests from here on run whatever group_problem found, so one cell may list several
        // problems. They return none by themselves for a group that lacks the figures they need.
        if (const auto lag = judged_lag(group)) {
            if (auto problem = lag_problem(at, index, group, *lag, thresholds)) {
                add_problem(judgement, std::move(*problem));
            }
            // Records the lag whether or not it broke a limit. value_or with the lag itself lets
            // the first one found set the maximum.
            judgement.largest_lag = std::max(judgement.largest_lag.value_or(*lag), *lag);
        }
        if (auto problem = missing_problem(at, index, group, thresholds)) {
            add_problem(judgement, std::move(*problem));
        }
        if (auto problem = held_alone_problem(at, index, group, thresholds)) {
            add_problem(judgement, std::move(*problem));
        }
        judge_unasked(at, index, group, judgement);
        if (auto problem = retention_problem(at, index, group, thresholds)) {
            add_problem(judgement, std::move(*problem));
        }
        if (auto problem = completion_problem(at, index, group, thresholds)) {
            add_problem(judgement, std::move(*problem));
        }
    }
}

void judge_server(const survey_outcome& outcome, const server_at& at,
                  const check_thresholds& run_thresholds, survey_judgement& judgement) {
    const server_result& server = *at.server;
    server_judgement& judged = judgement.servers[at.index];
    // Leaving here is what keeps a skipped server's cells ok: add_problem drops the problems of
    // such a server, but the direct raise_to calls further on do not look at `skipped`. The server
    // still counts as reached if it greeted.
    if (judged.skipped) {
        judgement.servers_reached += greeted(server) ? 1 : 0;
        return;
    }
    // A copy with this host's own limits in place, so that one peer's rules do not carry over to
    // the next.
    const check_thresholds thresholds = thresholds_for_server(run_thresholds, server.host);
    if (greeted(server)) {
        ++judgement.servers_reached;
        judge_groups(at, thresholds, judgement);
    } else if (server.scheme.empty()) {
        // An entry that cannot be read is a fault of the configuration,
        // told with its line; nothing was asked of any server.
        raise_cells(judged, check_state::unknown);
        raise_to(judgement.state, check_state::unknown);
    } else if (!server.timed_out) {
        add_problem(judgement, server_problem(at));
    }
    // Apart from the chain above, since a server may have greeted and been cut later. One that
    // never greeted and timed out gets this problem alone, without a second one for the missing
    // greeting.
    if (server.timed_out) {
        add_problem(judgement, server_problem_of(at, check_state::critical, problem_kind::timed_out,
                                                 0, thresholds.time_limit.value_or(0s).count()));
    }
    // Time is taken from the run's start, as for ages and lags, so all figures of a report refer
    // to one moment.
    if (auto problem = certificate_problem(at, outcome.started, thresholds)) {
        add_problem(judgement, std::move(*problem));
    }
    if (auto problem = greeting_problem(at, thresholds)) {
        add_problem(judgement, std::move(*problem));
    }
    // Must stay last: the cells copy the server's state, so the problems above have to be counted
    // in it first.
    if (!greeted(server)) {
        // No group was asked: each cell is what the server is.
        raise_cells(judged, judged.state);
    }
}

// The probe: not posted is not known to be well, never OK; each server's
// delay against the thresholds, a problem of that server.
void judge_probe(const survey_outcome& outcome, const check_thresholds& thresholds,
                 survey_judgement& judgement) {
    // The caller has checked that the run had a probe.
    const probe_result& probe = *outcome.probe;
    if (!probe_posted(probe)) {
        const auto via = std::find_if(outcome.servers.begin(), outcome.servers.end(),
                                      [&](const server_result& s) { return s.entry == probe.via; });
        // Starts as a problem of the whole run and becomes one of the posting server only if that
        // entry is found among the servers. In both cases the server's reply is kept as the
        // detail.
        auto problem = make_problem(check_state::unknown, problem_kind::probe_not_posted, {});
        if (!probe.via.empty() && via != outcome.servers.end()) {
            const auto index = static_cast<std::size_t>(via - outcome.servers.begin());
            problem = server_problem_of({index, &*via}, check_state::unknown,
                                        problem_kind::probe_not_posted);
        }
        problem.detail = probe.reply;
        add_problem(judgement, std::move(problem));
        // Without a posted article there are no arrivals to judge.
        return;
    }
    for (const auto& arrival : probe.arrivals) {
        // Guards the index into the servers before it is used.
        if (arrival.position >= outcome.servers.size()) {
            continue;
        }
        const server_at at{arrival.position, &outcome.servers[arrival.position]};
        // None means that the wait ran out, which is critical whatever the delay limits are; the
        // wait itself is stored as the limit.
        if (!arrival.seconds) {
            add_problem(judgement,
                        server_problem_of(at, check_state::critical,
                                          problem_kind::probe_not_arrived, 0, probe.wait.count()));
            continue;
        }
        const auto over = [&](std::chrono::seconds limit) {
            return *arrival.seconds > static_cast<double>(limit.count());
        };
        // The comparison keeps the fraction but the stored seconds drop it: with a limit of 60, a
        // delay of 60.4 is over it and is stored as 60.
        if (over(thresholds.delay_critical) || over(thresholds.delay_warning)) {
            const bool critical = over(thresholds.delay_critical);
            add_problem(
                judgement,
                server_problem_of(
                    at, critical ? check_state::critical : check_state::warning,
                    problem_kind::probe_delay, static_cast<std::int64_t>(*arrival.seconds),
                    (critical ? thresholds.delay_critical : thresholds.delay_warning).count()));
        }
    }
}

// A rule naming a host that no [Hosts] entry has: a peer taken out of the
// configuration, or a file shared by several; told, never a fault.
void notice_unmatched_rules(const survey_outcome& outcome, const peer_expectations& expectations,
                            survey_judgement& judgement) {
    // Remembers only the last line told. Several rules from one line give one notice as long as
    // they stand next to each other in the list.
    std::size_t told_line = 0;
    for (const auto& rule : expectations.rules) {
        const bool matched =
            std::any_of(outcome.servers.begin(), outcome.servers.end(),
                        [&](const server_result& server) { return names_host(rule, server.host); });
        if (matched || rule.line == told_line) {
            continue;
        }
        told_line = rule.line;
        // The detail is the place to look at, path and line, such as "peers:12". A notice does not
        // pass through add_problem, so the run's state is unchanged.
        auto notice = run_problem(check_state::ok, problem_kind::no_such_host,
                                  expectations.path + ":" +
                                      number_text(static_cast<std::int64_t>(rule.line)));
        notice.server = rule.host;
        judgement.notices.push_back(std::move(notice));
    }
}

} // namespace

// Works on a copy, and what no rule speaks of keeps the run's value. Every kind of limit is looked
// up by itself, so a host may have its own lag and still share the run's retention.
check_thresholds thresholds_for_server(const check_thresholds& thresholds, std::string_view host) {
    check_thresholds own = thresholds;
    if (const auto* lag = rule_for(thresholds.expectations, expect_kind::lag, host)) {
        // Both limits come from the same rule; a rule does not replace one and leave the other.
        own.lag_warning = lag->first;
        own.lag_critical = lag->second;
    }
    if (const auto* kept = rule_for(thresholds.expectations, expect_kind::retention, host)) {
        // Gives the host a retention to be judged by even where the run has none.
        own.retention_warning = kept->first;
    }
    return own;
}

// Any skip rule for the host is enough; a later rule of another kind does not undo it, as the
// search looks at one kind only.
bool skipped_server(const check_thresholds& thresholds, std::string_view host) {
    return rule_for(thresholds.expectations, expect_kind::skip, host) != nullptr;
}

// Prefers the lag drawn from all articles read. If that record exists but its lag is none, the lag
// is unknown: the newest article's lag is used only where there is no record at all.
std::optional<std::int64_t> judged_lag(const group_result& group) {
    if (group.outcome == group_outcome::articles && group.freshness) {
        return group.freshness->lag_seconds;
    }
    const auto* newest = newest_of(group);
    return newest != nullptr ? newest->lag_seconds : std::nullopt;
}

// The return after the switch serves a value outside the enum, which ends as unknown and not as
// ok.
int exit_status_of(check_state state) {
    switch (state) {
    case check_state::ok:
        return EXIT_CHECK_OK;
    case check_state::warning:
        return EXIT_CHECK_WARNING;
    case check_state::critical:
        return EXIT_CHECK_CRITICAL;
    case check_state::unknown:
        return EXIT_CHECK_UNKNOWN;
    }
    return EXIT_CHECK_UNKNOWN;
}

int state_number(check_state state) {
    return exit_status_of(state);
}

check_state worse_state(check_state a, check_state b) {
    return weight(b) > weight(a) ? b : a;
}

// Raises what the subject names, then the run, then files the problem. A problem of a skipped
// server returns before it can touch the run's state or the list. An index out of range raises no
// server or cell, but the problem is still listed and counts for the run.
void add_problem(survey_judgement& judgement, check_problem problem) {
    const problem_subject& subject = problem.subject;
    auto& servers = judgement.servers;
    switch (subject.kind) {
    case subject_kind::run:
        break;
    case subject_kind::server:
        if (subject.server < servers.size()) {
            if (servers[subject.server].skipped) {
                return;
            }
            raise_to(servers[subject.server].state, problem.state);
        }
        break;
    case subject_kind::group:
        // Passes over skipped servers one by one. Unlike the other kinds it does not return early,
        // so the group's problem is listed even if some of its servers are skipped.
        for (auto& server : servers) {
            if (!server.skipped && subject.group < server.groups.size()) {
                raise_to(server.groups[subject.group], problem.state);
                raise_to(server.state, problem.state);
            }
        }
        break;
    case subject_kind::cell:
        if (subject.server < servers.size() && servers[subject.server].skipped) {
            return;
        }
        if (subject.server < servers.size() &&
            subject.group < servers[subject.server].groups.size()) {
            raise_to(servers[subject.server].groups[subject.group], problem.state);
            raise_to(servers[subject.server].state, problem.state);
        }
        break;
    }
    raise_to(judgement.state, problem.state);
    // Finds the first lighter problem and inserts before it, which keeps the list worst first and
    // equals in the order they were added. With a critical and a warning listed, a new critical
    // goes between them and an unknown to the end.
    const auto after = std::find_if(
        judgement.problems.begin(), judgement.problems.end(),
        [&](const check_problem& listed) { return weight(listed.state) < weight(problem.state); });
    // Moved from last: `subject` refers into `problem`, and the search above still reads its
    // state.
    judgement.problems.insert(after, std::move(problem));
}

check_problem run_problem(check_state state, problem_kind kind, std::string detail) {
    // An empty subject stands for the run as a whole, which add_problem leaves without a server or
    // cell to raise.
    auto problem = make_problem(state, kind, {});
    problem.detail = std::move(detail);
    return problem;
}

// Where there is no such cell the run's state answers. After judgement_not_run, which has no
// servers, each cell therefore reads as unknown and not as ok.
check_state cell_state(const survey_judgement& judgement, std::size_t server, std::size_t group) {
    if (server < judgement.servers.size() && group < judgement.servers[server].groups.size()) {
        return judgement.servers[server].groups[group];
    }
    return judgement.state;
}

check_state server_state(const survey_judgement& judgement, std::size_t server) {
    return server < judgement.servers.size() ? judgement.servers[server].state : judgement.state;
}

// Worked out from the problems listed, as the server's own state mixes the probe with everything
// else. A problem of the whole run, such as a probe not posted through a known server, counts for
// each server. Without a matching problem the answer is ok, which also holds for a skipped server,
// whose own problems were never listed.
check_state probe_state(const survey_judgement& judgement, std::size_t server) {
    check_state state = check_state::ok;
    for (const auto& problem : judgement.problems) {
        const bool of_probe = problem.kind == problem_kind::probe_not_posted ||
                              problem.kind == problem_kind::probe_delay ||
                              problem.kind == problem_kind::probe_not_arrived;
        const bool of_server =
            problem.subject.kind == subject_kind::run ||
            (problem.subject.kind == subject_kind::server && problem.subject.server == server);
        if (of_probe && of_server) {
            state = worse_state(state, problem.state);
        }
    }
    return state;
}

survey_judgement judge_survey(const survey_outcome& outcome, const check_thresholds& thresholds) {
    survey_judgement judgement;
    judgement.servers_surveyed = static_cast<int>(outcome.servers.size());
    judgement.groups = static_cast<int>(outcome.group_list.size());
    server_judgement fresh;
    fresh.groups.assign(outcome.group_list.size(), check_state::ok);
    // The servers and cells must exist before the first problem is added, since add_problem raises
    // only what it finds in these lists. Each starts as ok.
    judgement.servers.assign(outcome.servers.size(), fresh);
    for (std::size_t index = 0; index < outcome.servers.size(); ++index) {
        // Set for all servers before anything is judged: a stopped or malformed group raises many
        // servers at once, and add_problem has to know by then which to leave alone.
        judgement.servers[index].skipped = skipped_server(thresholds, outcome.servers[index].host);
    }
    notice_unmatched_rules(outcome, thresholds.expectations, judgement);
    if (thresholds.max_age) {
        judge_feed_ages(outcome, thresholds.max_age->count(), judgement);
    }
    for (const auto& fault : outcome.config_faults) {
        add_problem(judgement, fault_problem(outcome, fault));
    }
    // Told once here for the group; group_problem returns none for the same outcome, so the
    // servers do not repeat it.
    judge_malformed_groups(outcome, judgement);
    for (std::size_t index = 0; index < outcome.servers.size(); ++index) {
        judge_server(outcome, {index, &outcome.servers[index]}, thresholds, judgement);
    }
    // After the servers on purpose of order: a server that did not greet has already handed its
    // state to its cells, so a probe problem raises the server and the run but not those cells.
    if (outcome.probe) {
        judge_probe(outcome, thresholds, judgement);
    }
    return judgement;
}

survey_judgement judgement_not_run(std::string reason) {
    survey_judgement judgement;
    // Copied before the next statement moves the text away.
    judgement.not_run = reason;
    // With no servers in the judgement, this raises the run's state alone, to unknown.
    add_problem(judgement,
                run_problem(check_state::unknown, problem_kind::cannot_run, std::move(reason)));
    return judgement;
}

} // namespace feedwatch
