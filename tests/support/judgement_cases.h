// The judgement's rules as a table of surveys and the states they give: the
// model's tests check the judgement against it, the renderers' that each of
// them shows the same states.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "model/judgement.h"
#include "support/survey_outcome_builder.h"

namespace feedwatch::testing {

using state_row = std::vector<check_state>;

// Builds a table of surveys, each paired with the states and problems its judgement should give.
// Most cases start from two healthy servers, a.test and b.test, both carrying misc.test and
// alt.test, and change just what the rule under test looks at, so a state other than OK can be
// traced to that change. The expected values are written out by hand at four levels: run, server,
// cell (one group on one server) and problem list. Cases that depend on an expectations file are
// built separately and appended at the end. A problem matches only if kind, subject and state are
// all equal.
struct expected_problem {
    problem_kind kind;
    subject_kind subject;
    check_state state;

    bool operator==(const expected_problem&) const = default;
};

// The cases are filled by position, so adding or reordering a field here shifts the meaning of the
// braces below. Rows follow the order of the outcome's servers, and the cells in a row follow the
// order of its groups.
struct judgement_case {
    // Only the pointer is kept, so give it a string literal. Names that differ just in punctuation
    // become equal under by_case_name, which turns each such character into an underscore.
    const char* name;
    survey_outcome outcome;
    check_thresholds thresholds;
    // Not simply the worst server: a configuration fault makes the run UNKNOWN while the servers
    // stay OK.
    check_state run;
    // Not simply the worst cell of the row either: a certificate near its end warns on the server
    // while its cells stay OK.
    state_row servers;
    std::vector<state_row> cells; // [server][group]
    // One entry for each problem told, not for each cell affected: a server that is down turns two
    // cells CRITICAL but is listed once.
    std::vector<expected_problem> problems;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
inline void PrintTo(const judgement_case& c, std::ostream* out) {
    *out << c.name;
}

// Short names keep the tables of expected states below readable as grids.
inline constexpr check_state OK = check_state::ok;
inline constexpr check_state WARNING = check_state::warning;
inline constexpr check_state CRITICAL = check_state::critical;
inline constexpr check_state UNKNOWN = check_state::unknown;

// Plain seconds, for the ages and lags given to the outcome builders; the thresholds take chrono
// durations instead.
inline constexpr std::int64_t CASE_HOUR = 3600;
inline constexpr std::int64_t CASE_DAY = 86400;

// The baseline for the cases. The newest misc.test article is 60 seconds old on a.test and 90 on
// b.test, hence b.test's lag of 30; alt.test is level on both. Under the default thresholds all of
// this is OK, which the first case in judgement_cases checks, so new limits must leave these small
// values room.
inline survey_outcome two_fresh_servers() {
    return outcome_of(
        {server_with("a.test", {carried("misc.test", 10, 60, 0), carried("alt.test", 5, 60, 0)}),
         server_with("b.test", {carried("misc.test", 10, 90, 30), carried("alt.test", 5, 60, 0)})});
}

// Only b.test's misc.test falls behind, which is row 1, cell 0 in the expected states. Age and lag
// must agree: a.test's newest article is 60 seconds old, so a lag of 7200 makes b.test's 7260.
inline survey_outcome with_lag(std::int64_t lag) {
    auto outcome = two_fresh_servers();
    outcome.servers[1].groups[0] = carried("misc.test", 9, 60 + lag, lag);
    return outcome;
}

// The other limits keep their defaults, so a case using this differs from the rest only in the age
// allowed.
inline check_thresholds max_age_of(std::chrono::seconds age) {
    check_thresholds thresholds;
    thresholds.max_age = age;
    return thresholds;
}

// Each server's host as its entry, for the rules that name hosts.
inline survey_outcome with_hosts(survey_outcome outcome) {
    // The entry is cut at its first colon, so "c.test:1119" gives "c.test"; without a colon, find
    // returns npos and substr keeps the whole entry. Servers added after this call get no host
    // from it, so add them first.
    for (auto& server : outcome.servers) {
        server.host = server.entry.substr(0, server.entry.find(':'));
    }
    return outcome;
}

// Rules are put straight into the thresholds, with no file read; the path is only a name for the
// file they would come from.
inline check_thresholds expecting(std::vector<expect_rule> rules) {
    check_thresholds thresholds;
    thresholds.expectations.path = "expect.rules";
    thresholds.expectations.rules = std::move(rules);
    return thresholds;
}

// An empty group leaves the rule on the whole host, as the lag, retention and skip cases use it.
// The two durations serve by kind: a lag rule gives its warning and critical limits, a retention
// rule only the first, and the other kinds leave both at zero.
inline expect_rule rule_of(expect_kind kind, std::string host, std::string group = {},
                           std::chrono::seconds first = {}, std::chrono::seconds second = {}) {
    return {kind, 1, std::move(host), std::move(group), first, second};
}

// The cases of the rules in an expectations file.
inline void add_expectation_cases(std::vector<judgement_case>& cases) {
    using namespace std::chrono_literals;
    {
        auto outcome = with_hosts(two_fresh_servers());
        outcome.servers[1].groups[1] = absent_group("alt.test");
        // Without the rule the absent group would be a WARNING. The host is written in capitals on
        // purpose: "B.TEST" has to match b.test.
        cases.push_back({"expected not carried and absent: OK",
                         std::move(outcome),
                         expecting({rule_of(expect_kind::not_carried, "B.TEST", "alt.test")}),
                         OK,
                         {OK, OK},
                         {{OK, OK}, {OK, OK}},
                         {}});
    }
    {
        auto outcome = with_hosts(two_fresh_servers());
        outcome.servers[1].groups[1] = absent_group("alt.test");
        // The rule names a.test, but the group is absent on b.test, so the warning on b.test
        // stays. That a.test carries the group against the rule changes no state.
        cases.push_back({"expected not carried elsewhere: still absent here",
                         std::move(outcome),
                         expecting({rule_of(expect_kind::not_carried, "a.test", "alt.test")}),
                         WARNING,
                         {OK, WARNING},
                         {{OK, OK}, {OK, WARNING}},
                         {{problem_kind::absent, subject_kind::cell, WARNING}}});
    }
    // A group carried against the rule raises neither a state nor a problem, so the expected list
    // is empty.
    cases.push_back({"expected not carried and carried: a notice, OK",
                     with_hosts(two_fresh_servers()),
                     expecting({rule_of(expect_kind::not_carried, "a.test", "misc.test")}),
                     OK,
                     {OK, OK},
                     {{OK, OK}, {OK, OK}},
                     {}});
    // The 2 hour lag is only a WARNING under the default limits, but it passes this host's
    // critical limit of 90 minutes.
    cases.push_back({"a peer's own lag limits, lower than the run's",
                     with_hosts(with_lag(2 * CASE_HOUR)),
                     expecting({rule_of(expect_kind::lag, "b.test", {}, 30min, 90min)}),
                     CRITICAL,
                     {OK, CRITICAL},
                     {{OK, OK}, {CRITICAL, OK}},
                     {{problem_kind::lag, subject_kind::cell, CRITICAL}}});
    // The 7 hour lag is CRITICAL by default; here it lies between the host's 6 and 8 hours, so it
    // only warns.
    cases.push_back({"a peer's own lag limits, higher than the run's",
                     with_hosts(with_lag(7 * CASE_HOUR)),
                     expecting({rule_of(expect_kind::lag, "b.test", {}, 6h, 8h)}),
                     WARNING,
                     {OK, WARNING},
                     {{OK, OK}, {WARNING, OK}},
                     {{problem_kind::lag, subject_kind::cell, WARNING}}});
    // The 6 and 8 hour limits belong to a.test, so b.test's 2 hours are still judged by the
    // defaults and warn.
    cases.push_back({"another peer's lag limits leave this one's",
                     with_hosts(with_lag(2 * CASE_HOUR)),
                     expecting({rule_of(expect_kind::lag, "a.test", {}, 6h, 8h)}),
                     WARNING,
                     {OK, WARNING},
                     {{OK, OK}, {WARNING, OK}},
                     {{problem_kind::lag, subject_kind::cell, WARNING}}});
    {
        auto outcome = with_hosts(two_fresh_servers());
        for (auto& server : outcome.servers) {
            for (auto& group : server.groups) {
                // Both servers get the same 7 days, so only the rule can make their states differ.
                group.retention = group_retention{SURVEY_STARTED - 7 * CASE_DAY, 7 * CASE_DAY};
            }
        }
        // The rule names no group, so both of a.test's cells fall short of 14 days and each is a
        // problem of its own. b.test keeps just as little but has no rule, and stays OK.
        cases.push_back({"a peer's own retention: 7 days kept, 14 expected",
                         std::move(outcome),
                         expecting({rule_of(expect_kind::retention, "a.test", {}, 14 * 24h)}),
                         WARNING,
                         {WARNING, OK},
                         {{WARNING, WARNING}, {OK, OK}},
                         {{problem_kind::retention, subject_kind::cell, WARNING},
                          {problem_kind::retention, subject_kind::cell, WARNING}}});
    }
    {
        // Two entries of one host, on different ports: the rule is of both.
        auto outcome = two_fresh_servers();
        outcome.servers.push_back(down_server("c.test"));
        outcome.servers.push_back(down_server("c.test:1119"));
        // Hosts are filled in only after both c.test entries are added; done earlier, the skip
        // rule would have no host to match on them.
        outcome = with_hosts(std::move(outcome));
        auto thresholds = expecting({rule_of(expect_kind::skip, "c.test")});
        // The articles on a.test and b.test are 60 or 90 seconds old, so a limit of 30 seconds
        // stops both groups. The skipped entries stay OK even so, whereas an unskipped server
        // would take the state of a stopped group in its cells.
        thresholds.max_age = 30s;
        cases.push_back({"skipped: down and in a stopped feed, every entry of the host OK",
                         std::move(outcome),
                         std::move(thresholds),
                         CRITICAL,
                         {CRITICAL, CRITICAL, OK, OK},
                         {{CRITICAL, CRITICAL}, {CRITICAL, CRITICAL}, {OK, OK}, {OK, OK}},
                         {{problem_kind::feed_stopped, subject_kind::group, CRITICAL},
                          {problem_kind::feed_stopped, subject_kind::group, CRITICAL}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.servers.push_back(down_server("c.test"));
        // The skip rule alone makes the difference: a server that is down and not skipped is
        // CRITICAL in the cases below, and makes the run so too.
        cases.push_back({"skipped, down: OK",
                         with_hosts(std::move(outcome)),
                         expecting({rule_of(expect_kind::skip, "c.test")}),
                         OK,
                         {OK, OK, OK},
                         {{OK, OK}, {OK, OK}, {OK, OK}},
                         {}});
    }
}

inline std::vector<judgement_case> judgement_cases() {
    using namespace std::chrono_literals;
    std::vector<judgement_case> cases;
    // Empty braces for the thresholds mean the defaults, here and in the cases below.
    cases.push_back({"all fresh", two_fresh_servers(), {}, OK, {OK, OK}, {{OK, OK}, {OK, OK}}, {}});
    // With the next case this brackets the default limits: 2 hours passes the warning but not the
    // critical one, and 7 hours passes both.
    cases.push_back({"a lag over the warning",
                     with_lag(2 * CASE_HOUR),
                     {},
                     WARNING,
                     {OK, WARNING},
                     {{OK, OK}, {WARNING, OK}},
                     {{problem_kind::lag, subject_kind::cell, WARNING}}});
    cases.push_back({"a lag over the critical",
                     with_lag(7 * CASE_HOUR),
                     {},
                     CRITICAL,
                     {OK, CRITICAL},
                     {{OK, OK}, {CRITICAL, OK}},
                     {{problem_kind::lag, subject_kind::cell, CRITICAL}}});
    {
        auto outcome = two_fresh_servers();
        outcome.servers[1].groups[1] = absent_group("alt.test");
        // The two faults sit on different servers and different groups, so a state that leaked
        // along a row or a column would show. The run takes the worse of the two, CRITICAL.
        outcome.servers[0].groups[0].propagation = asked_of(20, 10);
        cases.push_back({"absent and missing on their own cells",
                         std::move(outcome),
                         {},
                         CRITICAL,
                         {CRITICAL, WARNING},
                         {{CRITICAL, OK}, {OK, WARNING}},
                         {{problem_kind::missing, subject_kind::cell, CRITICAL},
                          {problem_kind::absent, subject_kind::cell, WARNING}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.servers.push_back(down_server("c.test"));
        // A refusal weighs as much as silence but is told as a problem of its own kind. Both
        // servers still get a cell for each group of the survey.
        outcome.servers.push_back(down_server("d.test", server_status::refused, 502));
        cases.push_back({"a server that did not answer or refused: all its cells",
                         std::move(outcome),
                         {},
                         CRITICAL,
                         {OK, OK, CRITICAL, CRITICAL},
                         {{OK, OK}, {OK, OK}, {CRITICAL, CRITICAL}, {CRITICAL, CRITICAL}},
                         {{problem_kind::no_response, subject_kind::server, CRITICAL},
                          {problem_kind::refused, subject_kind::server, CRITICAL}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.servers[0].groups[0].propagation = asked_of(0, 0);
        // The propagation has to be assigned before this line can reach into it. b.test gets the
        // same counts without an article held alone, so its cell must stay OK.
        outcome.servers[0].groups[0].propagation->held_alone = 1;
        outcome.servers[1].groups[0].propagation = asked_of(0, 0);
        cases.push_back({"articles on one server alone: its cell warns, not the others'",
                         std::move(outcome),
                         {},
                         WARNING,
                         {WARNING, OK},
                         {{WARNING, OK}, {OK, OK}},
                         {{problem_kind::held_alone, subject_kind::cell, WARNING}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.servers.push_back(down_server("c.test"));
        // The reason for the failed connection replaces the general no_response, so each server
        // still has exactly one problem. The states are the same as for a server that did not
        // answer.
        outcome.servers.back().not_connected = connect_failure::name_not_found;
        outcome.servers.push_back(down_server("d.test"));
        outcome.servers.back().not_connected = connect_failure::failed;
        outcome.servers.back().connect_error = "Network is unreachable";
        cases.push_back({"a server not connected: told why",
                         std::move(outcome),
                         {},
                         CRITICAL,
                         {OK, OK, CRITICAL, CRITICAL},
                         {{OK, OK}, {OK, OK}, {CRITICAL, CRITICAL}, {CRITICAL, CRITICAL}},
                         {{problem_kind::name_not_found, subject_kind::server, CRITICAL},
                          {problem_kind::connect_failed, subject_kind::server, CRITICAL}}});
    }
    {
        // Every server's newest article three days old: lag sees nothing.
        auto outcome = two_fresh_servers();
        // Both lags are 0, because lag compares the servers with each other. Only the age limit of
        // 24 hours, passed by articles 72 hours old, can notice this.
        outcome.servers[0].groups[0] = carried("misc.test", 10, 3 * CASE_DAY, 0);
        outcome.servers[1].groups[0] = carried("misc.test", 10, 3 * CASE_DAY, 0);
        outcome.servers.push_back(down_server("c.test"));
        // The stopped feed is one problem of the group, not one for each server. alt.test, 60
        // seconds old, keeps its cells OK on a.test and b.test; on c.test they are CRITICAL
        // because the server is down.
        cases.push_back({"a feed stopped on every server: every cell of its group",
                         std::move(outcome),
                         max_age_of(24h),
                         CRITICAL,
                         {CRITICAL, CRITICAL, CRITICAL},
                         {{CRITICAL, OK}, {CRITICAL, OK}, {CRITICAL, CRITICAL}},
                         {{problem_kind::feed_stopped, subject_kind::group, CRITICAL},
                          {problem_kind::no_response, subject_kind::server, CRITICAL}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.config_path = "feedwatch.ini";
        outcome.config_faults = {{config_fault_kind::too_long, 7, {}}};
        // The fault reaches no server or cell, so the run is UNKNOWN above rows that are all OK.
        cases.push_back({"a fault of the configuration is the run's alone",
                         std::move(outcome),
                         {},
                         UNKNOWN,
                         {OK, OK},
                         {{OK, OK}, {OK, OK}},
                         {{problem_kind::config_fault, subject_kind::run, UNKNOWN}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.config_path = "feedwatch.ini";
        outcome.config_faults = {{config_fault_kind::malformed_entry, 2, "empty host"}};
        server_result unread;
        unread.entry = "nntp://";
        // Inserted at the front, so the unreadable entry is row 0 and a.test and b.test move to
        // rows 1 and 2. Its row is UNKNOWN, yet the only problem told is the run's configuration
        // fault.
        outcome.servers.insert(outcome.servers.begin(), unread);
        cases.push_back({"an entry that cannot be read: its server and cells unknown",
                         std::move(outcome),
                         {},
                         UNKNOWN,
                         {UNKNOWN, OK, OK},
                         {{UNKNOWN, UNKNOWN}, {OK, OK}, {OK, OK}},
                         {{problem_kind::config_fault, subject_kind::run, UNKNOWN}}});
    }
    {
        auto outcome = two_fresh_servers();
        for (auto& server : outcome.servers) {
            server.groups[1] = group_of("bad group", group_outcome::malformed);
        }
        // The survey's own list of groups is renamed too, so that it keeps the same names in the
        // same order as the servers' groups.
        outcome.group_list[1] = "bad group";
        outcome.servers.push_back(down_server("c.test"));
        // The bad entry is one problem of the group, however many cells it makes UNKNOWN. c.test
        // is down, so its cell there is CRITICAL instead, and CRITICAL outranks UNKNOWN for the
        // run as well.
        cases.push_back({"a malformed group entry: its cell on every server, told once",
                         std::move(outcome),
                         {},
                         CRITICAL,
                         {UNKNOWN, UNKNOWN, CRITICAL},
                         {{OK, UNKNOWN}, {OK, UNKNOWN}, {CRITICAL, CRITICAL}},
                         {{problem_kind::no_response, subject_kind::server, CRITICAL},
                          {problem_kind::malformed_group, subject_kind::group, UNKNOWN}}});
    }
    {
        // b.test cut after its first group, c.test never reached.
        auto outcome = two_fresh_servers();
        outcome.servers[1].groups[1] = group_of("alt.test", group_outcome::no_reply);
        outcome.servers[1].timed_out = true;
        outcome.servers.push_back(down_server("c.test"));
        // Marked as timed out, a server that was never reached is told as timed_out and not as
        // no_response.
        outcome.servers[2].timed_out = true;
        check_thresholds limited;
        limited.time_limit = 50s;
        // b.test's first group was answered before the cut and stays OK; only the unanswered cell
        // turns CRITICAL. The problems stand on the two servers, with none added for the cell.
        cases.push_back({"servers cut by the time limit: the groups not answered",
                         std::move(outcome),
                         limited,
                         CRITICAL,
                         {OK, CRITICAL, CRITICAL},
                         {{OK, OK}, {OK, CRITICAL}, {CRITICAL, CRITICAL}},
                         {{problem_kind::timed_out, subject_kind::server, CRITICAL},
                          {problem_kind::timed_out, subject_kind::server, CRITICAL}}});
    }
    {
        auto outcome = two_fresh_servers();
        // The end is counted from the survey's own start, not from the clock, so the 10 days left
        // do not depend on when the test runs.
        outcome.servers[0].certificate =
            tls_certificate{"CN=a.test", outcome.started + 10 * CASE_DAY};
        cases.push_back({"a certificate near its end: the server, not its cells",
                         std::move(outcome),
                         {},
                         WARNING,
                         {WARNING, OK},
                         {{OK, OK}, {OK, OK}},
                         {{problem_kind::certificate, subject_kind::server, WARNING}}});
    }
    {
        auto outcome = two_fresh_servers();
        outcome.servers[0].groups[1] = dateless("alt.test", 5);
        // A missing date is no proof of a late feed, so the cell is UNKNOWN instead of WARNING or
        // CRITICAL, and server and run follow it.
        cases.push_back({"no date: unknown, and it hides no warning",
                         std::move(outcome),
                         {},
                         UNKNOWN,
                         {UNKNOWN, OK},
                         {{OK, UNKNOWN}, {OK, OK}},
                         {{problem_kind::no_date, subject_kind::cell, UNKNOWN}}});
    }
    {
        // b.test's connection dropped, on a new one too; a.test refused some.
        auto outcome = two_fresh_servers();
        // The two cells differ in counts and in the reason for not asking, but both must come out
        // as the same kind of problem and the same state.
        outcome.servers[1].groups[0].propagation =
            stat_counts(20, 16, 8, 8, 0, 12, unasked_reason::connection_lost);
        outcome.servers[0].groups[1].propagation =
            stat_counts(2, 2, 2, 1, 0, 1, unasked_reason::refused);
        cases.push_back({"articles that could not be asked: unknown, never OK",
                         std::move(outcome),
                         {},
                         UNKNOWN,
                         {UNKNOWN, UNKNOWN},
                         {{OK, UNKNOWN}, {UNKNOWN, OK}},
                         {{problem_kind::unasked, subject_kind::cell, UNKNOWN},
                          {problem_kind::unasked, subject_kind::cell, UNKNOWN}}});
    }
    {
        // The time limit came while b.test was being asked.
        auto outcome = two_fresh_servers();
        // Same counts as b.test in the case before; the reason and the timed_out mark below are
        // what change the result from UNKNOWN to CRITICAL.
        outcome.servers[1].groups[0].propagation =
            stat_counts(20, 16, 8, 8, 0, 12, unasked_reason::time_limit);
        outcome.servers[1].timed_out = true;
        check_thresholds limited;
        limited.time_limit = 50s;
        // The articles left unasked are not told a second time: the server's timed_out is the only
        // problem, though the cell turns CRITICAL with it.
        cases.push_back({"articles the time limit left: critical, the server timed out",
                         std::move(outcome),
                         limited,
                         CRITICAL,
                         {OK, CRITICAL},
                         {{OK, OK}, {CRITICAL, OK}},
                         {{problem_kind::timed_out, subject_kind::server, CRITICAL}}});
    }
    {
        // Articles read, and no date among them could be read.
        auto outcome = two_fresh_servers();
        auto& group = outcome.servers[0].groups[1];
        // A fresh, default value drops whatever the builder had put there, so only the count of
        // articles read is set afterwards.
        group.freshness = group_freshness{};
        group.freshness->articles_read = 3;
        // Told apart from the no_date case: here articles were read for their dates, and the
        // problem says that none was usable. The state is UNKNOWN in both.
        cases.push_back({"dates unreadable: unknown, never OK",
                         std::move(outcome),
                         {},
                         UNKNOWN,
                         {UNKNOWN, OK},
                         {{OK, UNKNOWN}, {OK, OK}},
                         {{problem_kind::dates_unreadable, subject_kind::cell, UNKNOWN}}});
    }
    // Appended last, so the cases above keep their places in the table when rules are added there.
    add_expectation_cases(cases);
    return cases;
}

} // namespace feedwatch::testing
