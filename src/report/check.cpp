#include "report/check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "nntp/secret.h"

namespace feedwatch {

namespace {

constexpr int EXIT_CHECK_OK = 0;
constexpr int EXIT_CHECK_WARNING = 1;
constexpr int EXIT_CHECK_CRITICAL = 2;
constexpr int EXIT_CHECK_UNKNOWN = 3;

constexpr std::int64_t SECONDS_PER_MINUTE = 60;
constexpr std::int64_t SECONDS_PER_HOUR = 3600;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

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

std::string_view state_name(check_state state) {
    switch (state) {
    case check_state::ok:
        return "OK";
    case check_state::warning:
        return "WARNING";
    case check_state::critical:
        return "CRITICAL";
    case check_state::unknown:
        return "UNKNOWN";
    }
    return "UNKNOWN";
}

std::string number_text(std::int64_t value) {
    // to_chars: the same digits in every locale.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return std::string(digits.data(), end);
}

// Names come from the configuration: no line breaks or bars that would end
// the status line or start performance data early.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '|') {
            c = '?';
        }
    }
    return out;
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

perf_datum make_datum(std::string label, std::int64_t value, std::string unit = {}) {
    perf_datum datum;
    datum.label = std::move(label);
    datum.value = value;
    datum.unit = std::move(unit);
    return datum;
}

check_problem server_problem(const server_result& server) {
    auto problem = make_problem(check_state::critical, problem_kind::no_response, server.entry);
    if (server.status == server_status::refused) {
        problem.kind = problem_kind::refused;
        if (server.greeting_code) {
            problem.detail = number_text(*server.greeting_code);
        }
    } else if (server.status == server_status::no_greeting) {
        problem.kind = problem_kind::no_greeting;
    }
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
    case group_outcome::refused:
        return problem(check_state::critical, problem_kind::reading_refused);
    case group_outcome::login_required:
        return problem(check_state::critical, problem_kind::login_required);
    case group_outcome::login_refused:
        return problem(check_state::critical, problem_kind::login_refused);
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

// The whole feed stopped: every server's newest article of the group is older
// than the limit. Lag cannot see it, since all lag alike.
void judge_feed_ages(const survey_outcome& outcome, std::int64_t max_age, check_result& result) {
    for (std::size_t index = 0; index < outcome.group_list.size(); ++index) {
        const server_result* freshest_server = nullptr;
        std::int64_t freshest_age = 0;
        for (const auto& server : outcome.servers) {
            if (index >= server.groups.size()) {
                continue;
            }
            const auto* newest = newest_of(server.groups[index]);
            if (newest == nullptr || !newest->age_seconds) {
                continue;
            }
            if (freshest_server == nullptr || *newest->age_seconds < freshest_age) {
                freshest_server = &server;
                freshest_age = *newest->age_seconds;
            }
        }
        if (freshest_server != nullptr && freshest_age > max_age) {
            add_problem(result, make_problem(check_state::critical, problem_kind::feed_stopped,
                                             freshest_server->entry, outcome.group_list[index],
                                             freshest_age, max_age));
        }
    }
}

std::string perf_label(const server_result& server, const group_result& group,
                       std::string_view what) {
    return server.entry + " " + group.name + " " + std::string(what);
}

void judge_groups(const server_result& server, const check_thresholds& thresholds,
                  check_result& result) {
    for (const auto& group : server.groups) {
        if (auto problem = group_problem(server, group)) {
            add_problem(result, std::move(*problem));
        }
        const auto* newest = newest_of(group);
        if (newest != nullptr && newest->lag_seconds) {
            const std::int64_t lag = *newest->lag_seconds;
            if (auto problem = lag_problem(server, group, lag, thresholds)) {
                add_problem(result, std::move(*problem));
            }
            result.largest_lag = std::max(result.largest_lag.value_or(lag), lag);
            auto datum = make_datum(perf_label(server, group, "lag"), lag, "s");
            datum.warn = thresholds.lag_warning.count();
            datum.crit = thresholds.lag_critical.count();
            datum.min = 0;
            result.performance.push_back(std::move(datum));
        }
        // A count a hostile server made of the password is not shown anywhere.
        if (const auto count = shown_count(group)) {
            result.performance.push_back(make_datum(perf_label(server, group, "articles"), *count));
        }
    }
}

std::string problem_text(const check_problem& problem) {
    std::string subject = problem.server;
    if (!problem.group.empty()) {
        subject += " " + problem.group;
    }
    switch (problem.kind) {
    case problem_kind::no_response:
        return subject + ": no response";
    case problem_kind::refused:
        return subject + ": service refused" +
               (problem.detail.empty() ? "" : " (" + problem.detail + ")");
    case problem_kind::no_greeting:
        return subject + ": no greeting";
    case problem_kind::no_reply:
        return subject + ": no reply";
    case problem_kind::reading_refused:
        return subject + ": reading refused";
    case problem_kind::login_required:
        return subject + ": login required";
    case problem_kind::login_refused:
        return subject + ": login refused";
    case problem_kind::absent:
        return subject + ": absent";
    case problem_kind::article_not_retrieved:
        return subject + ": newest article not retrieved";
    case problem_kind::header_not_retrieved:
        return subject + ": header of the newest article not retrieved";
    case problem_kind::no_date:
        return subject + ": newest article has no Date";
    case problem_kind::date_unreadable:
        return subject + ": date of the newest article not readable";
    case problem_kind::lag:
        return subject + ": " + readable_duration(problem.seconds) +
               " behind the freshest server (" +
               (problem.state == check_state::critical ? "critical" : "warning") + " beyond " +
               readable_duration(problem.limit) + ")";
    case problem_kind::feed_stopped:
        return problem.group + ": nothing newer than " + readable_duration(problem.seconds) +
               " on any server (max age " + readable_duration(problem.limit) + "), freshest on " +
               problem.server;
    case problem_kind::cannot_run:
        return problem.detail;
    }
    return subject;
}

std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    return number_text(count) + " " + std::string(count == 1 ? one : many);
}

std::string summary_text(const check_result& result) {
    if (result.problems.empty()) {
        std::string text = number_text(result.servers_reached) + " of " +
                           counted(result.servers, "server", "servers") + " reached, " +
                           counted(result.groups, "group", "groups");
        if (result.largest_lag) {
            text += ", largest lag " + readable_duration(*result.largest_lag);
        }
        return text;
    }
    std::string text = problem_text(result.problems.front());
    if (const auto more = result.problems.size() - 1; more > 0) {
        text +=
            ", and " + counted(static_cast<std::int64_t>(more), "more problem", "more problems");
    }
    return text;
}

// Single quotes always; a quote inside is doubled, and an equals sign, which
// no label may hold, becomes an underscore.
std::string quoted_label(std::string_view label) {
    std::string out = "'";
    for (const char c : printable(label)) {
        if (c == '\'') {
            out += "''";
        } else {
            out += c == '=' ? '_' : c;
        }
    }
    return out + "'";
}

std::string perf_text(const perf_datum& datum) {
    std::array<std::string, 5> fields{number_text(datum.value) + datum.unit};
    const std::array<const std::optional<std::int64_t>*, 4> rest{&datum.warn, &datum.crit,
                                                                 &datum.min, &datum.max};
    std::size_t used = 1;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (*rest[i]) {
            fields[i + 1] = number_text(**rest[i]);
            used = i + 2;
        }
    }
    std::string text = quoted_label(datum.label) + "=" + fields[0];
    for (std::size_t i = 1; i < used; ++i) {
        text += ";" + fields[i];
    }
    return text;
}

} // namespace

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

check_state worse_state(check_state a, check_state b) {
    return weight(b) > weight(a) ? b : a;
}

void add_problem(check_result& result, check_problem problem) {
    result.state = worse_state(result.state, problem.state);
    const auto after = std::find_if(
        result.problems.begin(), result.problems.end(),
        [&](const check_problem& listed) { return weight(listed.state) < weight(problem.state); });
    result.problems.insert(after, std::move(problem));
}

check_result evaluate_check(const survey_outcome& outcome, const check_thresholds& thresholds) {
    check_result result;
    result.servers = static_cast<int>(outcome.servers.size());
    result.groups = static_cast<int>(outcome.group_list.size());
    if (thresholds.max_age) {
        judge_feed_ages(outcome, thresholds.max_age->count(), result);
    }
    for (const auto& server : outcome.servers) {
        if (server.status == server_status::posting || server.status == server_status::no_posting) {
            ++result.servers_reached;
            judge_groups(server, thresholds, result);
        } else {
            add_problem(result, server_problem(server));
        }
    }
    auto reached = make_datum("servers reached", result.servers_reached);
    reached.min = 0;
    reached.max = result.servers;
    result.performance.push_back(std::move(reached));
    auto duration =
        make_datum("duration", std::max<std::int64_t>(0, outcome.finished - outcome.started), "s");
    duration.min = 0;
    result.performance.push_back(std::move(duration));
    return result;
}

check_result check_not_run(std::string reason) {
    check_result result;
    result.state = check_state::unknown;
    result.not_run = std::move(reason);
    return result;
}

std::string render_check(const check_result& result) {
    if (result.not_run) {
        return "FEEDWATCH UNKNOWN - " + printable(*result.not_run) + "\n";
    }
    std::string text = "FEEDWATCH " + std::string(state_name(result.state)) + " - " +
                       printable(summary_text(result));
    if (!result.performance.empty()) {
        text += " |";
        for (const auto& datum : result.performance) {
            // Appended apart: g++ 12 at -O3 warns falsely (-Wrestrict) on " " + string.
            text += ' ';
            text += perf_text(datum);
        }
    }
    text += "\n";
    for (const auto& problem : result.problems) {
        text +=
            std::string(state_name(problem.state)) + ": " + printable(problem_text(problem)) + "\n";
    }
    return text;
}

std::string readable_duration(std::int64_t seconds) {
    if (seconds < 0) {
        // The most negative value has no positive twin.
        std::string negative(1, '-');
        return negative.append(readable_duration(seconds == std::numeric_limits<std::int64_t>::min()
                                                     ? std::numeric_limits<std::int64_t>::max()
                                                     : -seconds));
    }
    if (seconds == 0) {
        return "0s";
    }
    std::string text;
    const std::array<std::pair<std::int64_t, char>, 4> units{
        {{SECONDS_PER_DAY, 'd'}, {SECONDS_PER_HOUR, 'h'}, {SECONDS_PER_MINUTE, 'm'}, {1, 's'}}};
    for (const auto& [size, letter] : units) {
        if (seconds >= size) {
            text += number_text(seconds / size) + letter;
            seconds %= size;
        }
    }
    return text;
}

} // namespace feedwatch
