#include "model/judgement.h"

#include <algorithm>
#include <utility>

#include "model/exit_status.h"
#include "model/number_text.h"

namespace feedwatch {

namespace {

using namespace std::chrono_literals;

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

check_problem make_problem(check_state state, problem_kind kind, std::string server,
                           std::string group = {}, std::int64_t seconds = 0,
                           std::int64_t limit = 0) {
    check_problem problem;
    problem.state = state;
    problem.kind = kind;
    problem.server = std::move(server);
    problem.group = std::move(group);
    problem.seconds = seconds;
    problem.limit = limit;
    return problem;
}

check_problem server_problem(const server_result& server) {
    auto problem = make_problem(check_state::critical, problem_kind::no_response, server.entry);
    if (server.status == server_status::refused || server.status == server_status::bad_greeting) {
        problem.kind = server.status == server_status::refused ? problem_kind::refused
                                                               : problem_kind::bad_greeting;
        // A line that is no reply at all has code 0: no code to name.
        if (server.greeting_code && *server.greeting_code != 0) {
            problem.detail = number_text(*server.greeting_code);
        }
    } else if (server.status == server_status::no_greeting) {
        problem.kind = problem_kind::no_greeting;
    }
    return problem;
}

// A verified certificate near its end: seconds left against the thresholds.
std::optional<check_problem> certificate_problem(const server_result& server, std::int64_t now,
                                                 const check_thresholds& thresholds) {
    if (!server.certificate) {
        return std::nullopt;
    }
    const std::int64_t left = server.certificate->not_after - now;
    const std::int64_t critical = thresholds.cert_critical.count();
    const std::int64_t warning = thresholds.cert_warning.count();
    if (left < critical) {
        return make_problem(check_state::critical, problem_kind::certificate, server.entry, {},
                            left, critical);
    }
    if (left < warning) {
        return make_problem(check_state::warning, problem_kind::certificate, server.entry, {}, left,
                            warning);
    }
    return std::nullopt;
}

check_problem fault_problem(const survey_outcome& outcome, const config_fault& fault) {
    auto problem = make_problem(check_state::unknown, problem_kind::config_fault, {});
    problem.detail = outcome.config_path;
    problem.fault = fault;
    return problem;
}

// What a group's outcome on one server says, lag aside; none when it is fine.
std::optional<check_problem> group_problem(const server_result& server, const group_result& group) {
    const auto problem = [&](check_state state, problem_kind kind) {
        return make_problem(state, kind, server.entry, group.name);
    };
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
    case group_outcome::malformed: {
        // A fault of the configuration, the same on every server: told once.
        auto fault = problem(check_state::unknown, problem_kind::malformed_group);
        fault.server.clear();
        return fault;
    }
    case group_outcome::articles:
        break;
    }
    switch (group.failure) {
    case group_failure::article_not_retrieved:
        return problem(check_state::warning, problem_kind::article_not_retrieved);
    case group_failure::header_not_retrieved:
        return problem(check_state::warning, problem_kind::header_not_retrieved);
    case group_failure::no_date:
        return problem(check_state::unknown, problem_kind::no_date);
    case group_failure::none:
        break;
    }
    // A feed whose age cannot be told is never taken for a fresh one.
    if (group.freshness && group.freshness->articles_read > 0 && !group.freshness->utc &&
        group.freshness->future_dated == 0) {
        return problem(check_state::unknown, problem_kind::dates_unreadable);
    }
    if (!group.newest || !group.newest->utc) {
        return problem(check_state::unknown, problem_kind::date_unreadable);
    }
    return std::nullopt;
}

std::optional<check_problem> lag_problem(const server_result& server, const group_result& group,
                                         std::int64_t lag, const check_thresholds& thresholds) {
    const std::int64_t critical = thresholds.lag_critical.count();
    const std::int64_t warning = thresholds.lag_warning.count();
    if (lag > critical) {
        return make_problem(check_state::critical, problem_kind::lag, server.entry, group.name, lag,
                            critical);
    }
    if (lag > warning) {
        return make_problem(check_state::warning, problem_kind::lag, server.entry, group.name, lag,
                            warning);
    }
    return std::nullopt;
}

const newest_article* newest_of(const group_result& group) {
    return group.outcome == group_outcome::articles && group.newest ? &*group.newest : nullptr;
}

// A group's age is judged on its freshness, as its lag.
std::optional<std::int64_t> age_of(const group_result& group) {
    if (group.outcome == group_outcome::articles && group.freshness) {
        return group.freshness->age_seconds;
    }
    const auto* newest = newest_of(group);
    return newest != nullptr ? newest->age_seconds : std::nullopt;
}

std::optional<check_problem> missing_problem(const server_result& server, const group_result& group,
                                             const check_thresholds& thresholds) {
    if (group.outcome != group_outcome::articles || !group.propagation) {
        return std::nullopt;
    }
    const std::int64_t missing = group.propagation->missing;
    const bool critical = missing >= thresholds.missing_critical;
    if (!critical && missing < thresholds.missing_warning) {
        return std::nullopt;
    }
    auto problem =
        make_problem(critical ? check_state::critical : check_state::warning, problem_kind::missing,
                     server.entry, group.name, 0,
                     critical ? thresholds.missing_critical : thresholds.missing_warning);
    problem.count = missing;
    return problem;
}

// Articles planned and never asked, or not answered: the cell is not known to
// be fine. Those the run's time limit left are the cut server's own problem,
// told once.
void judge_unasked(const server_result& server, const group_result& group, check_state& state,
                   survey_judgement& judgement);

// The whole feed stopped: every server's newest article of the group is older
// than the limit. Lag cannot see it, since all lag alike.
void judge_feed_ages(const survey_outcome& outcome, std::int64_t max_age,
                     survey_judgement& judgement) {
    for (std::size_t index = 0; index < outcome.group_list.size(); ++index) {
        const server_result* freshest_server = nullptr;
        std::int64_t freshest_age = 0;
        for (const auto& server : outcome.servers) {
            if (index >= server.groups.size()) {
                continue;
            }
            const auto age = age_of(server.groups[index]);
            if (!age) {
                continue;
            }
            if (freshest_server == nullptr || *age < freshest_age) {
                freshest_server = &server;
                freshest_age = *age;
            }
        }
        if (freshest_server != nullptr && freshest_age > max_age) {
            add_problem(judgement, make_problem(check_state::critical, problem_kind::feed_stopped,
                                                freshest_server->entry, outcome.group_list[index],
                                                freshest_age, max_age));
        }
    }
}

// A problem of one server, or of one of its groups: it raises that too.
void add_problem_of(survey_judgement& judgement, check_state& own, check_problem problem) {
    own = worse_state(own, problem.state);
    add_problem(judgement, std::move(problem));
}

server_judgement judge_groups(const server_result& server, const check_thresholds& thresholds,
                              survey_judgement& judgement) {
    server_judgement judged;
    for (const auto& group : server.groups) {
        check_state& state = judged.groups.emplace_back(check_state::ok);
        if (server.timed_out && group.outcome == group_outcome::no_reply) {
            // Not asked in time: the server's own problem says so, once.
            state = check_state::critical;
        } else if (auto problem = group_problem(server, group)) {
            const bool told = std::any_of(
                judgement.problems.begin(), judgement.problems.end(), [&](const auto& listed) {
                    return listed.kind == problem_kind::malformed_group &&
                           problem->kind == problem_kind::malformed_group &&
                           listed.group == problem->group;
                });
            if (told) {
                state = worse_state(state, problem->state);
            } else {
                add_problem_of(judgement, state, std::move(*problem));
            }
        }
        if (const auto lag = judged_lag(group)) {
            if (auto problem = lag_problem(server, group, *lag, thresholds)) {
                add_problem_of(judgement, state, std::move(*problem));
            }
            judgement.largest_lag = std::max(judgement.largest_lag.value_or(*lag), *lag);
        }
        if (auto problem = missing_problem(server, group, thresholds)) {
            add_problem_of(judgement, state, std::move(*problem));
        }
        judge_unasked(server, group, state, judgement);
        judged.state = worse_state(judged.state, state);
    }
    return judged;
}

void judge_unasked(const server_result& server, const group_result& group, check_state& state,
                   survey_judgement& judgement) {
    if (group.outcome != group_outcome::articles || !group.propagation ||
        group.propagation->unasked <= 0) {
        return;
    }
    const group_propagation& propagation = *group.propagation;
    if (propagation.unasked_because == unasked_reason::time_limit) {
        state = worse_state(state, check_state::critical);
        return;
    }
    auto problem = make_problem(check_state::unknown, problem_kind::unasked, server.entry,
                                group.name, 0, propagation.planned);
    problem.count = propagation.unasked;
    problem.reason = propagation.unasked_because;
    add_problem_of(judgement, state, std::move(problem));
}

} // namespace

std::optional<std::int64_t> judged_lag(const group_result& group) {
    if (group.outcome == group_outcome::articles && group.freshness) {
        return group.freshness->lag_seconds;
    }
    const auto* newest = newest_of(group);
    return newest != nullptr ? newest->lag_seconds : std::nullopt;
}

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

void add_problem(survey_judgement& judgement, check_problem problem) {
    judgement.state = worse_state(judgement.state, problem.state);
    const auto after = std::find_if(
        judgement.problems.begin(), judgement.problems.end(),
        [&](const check_problem& listed) { return weight(listed.state) < weight(problem.state); });
    judgement.problems.insert(after, std::move(problem));
}

survey_judgement judge_survey(const survey_outcome& outcome, const check_thresholds& thresholds) {
    survey_judgement judgement;
    judgement.servers_surveyed = static_cast<int>(outcome.servers.size());
    judgement.groups = static_cast<int>(outcome.group_list.size());
    if (thresholds.max_age) {
        judge_feed_ages(outcome, thresholds.max_age->count(), judgement);
    }
    for (const auto& fault : outcome.config_faults) {
        add_problem(judgement, fault_problem(outcome, fault));
    }
    for (const auto& server : outcome.servers) {
        server_judgement& judged = judgement.servers.emplace_back();
        if (greeted(server)) {
            ++judgement.servers_reached;
            judged = judge_groups(server, thresholds, judgement);
        } else if (server.scheme.empty()) {
            // An entry that cannot be read is a fault of the configuration,
            // told with its line; nothing was asked of any server.
            judged.state = check_state::unknown;
            judgement.state = worse_state(judgement.state, judged.state);
        } else if (!server.timed_out) {
            add_problem_of(judgement, judged.state, server_problem(server));
        }
        if (server.timed_out) {
            auto cut = make_problem(check_state::critical, problem_kind::timed_out, server.entry,
                                    {}, 0, thresholds.time_limit.value_or(0s).count());
            add_problem_of(judgement, judged.state, std::move(cut));
        }
        if (auto problem = certificate_problem(server, outcome.started, thresholds)) {
            add_problem_of(judgement, judged.state, std::move(*problem));
        }
    }
    return judgement;
}

survey_judgement judgement_not_run(std::string reason) {
    survey_judgement judgement;
    judgement.state = check_state::unknown;
    judgement.not_run = std::move(reason);
    return judgement;
}

} // namespace feedwatch
