/*
 * Feeds hand-built survey outcomes through judging and rendering and compares state, exit status
 * and printed text with literals. An outcome goes with its thresholds to judge_survey, the
 * judgement goes with the data from check_performance to render_check, and helpers split the text
 * again into first line and problem lines. One table holds whole situations, another the passive
 * lines that must fit a single pipe write; separate tests cover what a table row can't show. A
 * small parser reads the performance data back, so that its syntax is tested apart from its
 * values.
 */
#include "report/check.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/survey_outcome_builder.h"

namespace feedwatch {
namespace {

using namespace std::chrono_literals;
using testing::absent_group;
using testing::carried;
using testing::down_server;
using testing::outcome_of;
using testing::server_with;

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The check as a run prints it.
std::string checked(const survey_outcome& outcome, const check_thresholds& thresholds) {
    return render_check(judge_survey(outcome, thresholds), check_performance(outcome, thresholds));
}

// Relies on each line, the last included, ending in a break: at moves one past it, and the loop
// ends when at equals the size. "A\nB\n" starts at 2, takes "B" up to 3 and stops at 4; "A\n"
// gives an empty result.
std::vector<std::string> problem_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct situation {
    const char* name;
    survey_outcome outcome;
    check_thresholds thresholds;
    check_state state;
    int exit_status;
    std::string summary; // the first line up to its performance data
    std::vector<std::string> problems;
};

// GoogleTest finds this through the argument's namespace and prints the case's name on a failure,
// where it would else dump the bytes of the struct.
void PrintTo(const situation& s, std::ostream* out) {
    *out << s.name;
}

// By the expected texts, a lag warns beyond 1h and is critical beyond 6h, a certificate warns
// below 21d and is critical below 7d, and missing articles warn from 1 and are critical from 10.
// Defined ahead of the table because its rows copy it, and objects of one file are initialised in
// the order they are written.
const check_thresholds defaults{};
check_thresholds with_lags(std::chrono::seconds warning, std::chrono::seconds critical,
                           std::optional<std::chrono::seconds> max_age = std::nullopt) {
    check_thresholds thresholds;
    thresholds.lag_warning = warning;
    thresholds.lag_critical = critical;
    thresholds.max_age = max_age;
    return thresholds;
}

const check_thresholds tight = with_lags(10min, 30min);
const check_thresholds max_age_1d = with_lags(1h, 6h, 24h);

// Two servers carrying two groups; b.test two hours behind on misc.test.
survey_outcome two_hours_behind() {
    // carried takes the group, its article count, the age of its newest article and its lag, both
    // in seconds. The numbers have to agree, a lag being the age less that of the freshest server:
    // 7260 - 60 = 7200. On alt.test the servers are level, so one cell alone is late.
    return outcome_of(
        {server_with("a.test", {carried("misc.test", 10, 60, 0), carried("alt.test", 5, 60, 0)}),
         server_with("b.test", {carried("misc.test", 9, 2 * HOUR + 60, 2 * HOUR),
                                carried("alt.test", 5, 60, 0)})});
}

// a.test fresh; b.test cut short by the run's limit after its first group.
survey_outcome cut_short() {
    auto outcome = outcome_of(
        {server_with("a.test", {carried("misc.test", 10, 60, 0), carried("alt.test", 5, 60, 0)}),
         server_with("b.test", {carried("misc.test", 10, 60, 0),
                                testing::group_of("alt.test", group_outcome::no_reply, 0)}),
         down_server("c.test")});
    // Marks the whole server as unfinished. The check is expected to tell that once for b.test and
    // to add no line for alt.test, which had no reply.
    outcome.servers[1].timed_out = true;
    outcome.servers[2].timed_out = true; // never reached
    return outcome;
}

survey_outcome with_certificate(std::int64_t seconds_left) {
    auto outcome = outcome_of({server_with("nntps://a.test", {carried("misc.test", 10, 60, 0)})});
    // The expiry is counted from the run's start and not from the clock, so the days left don't
    // depend on when the tests run. The rows use both sides of the limit: exactly 21 days left is
    // still ok, one second less is 1814399 seconds, shown as 20d23h, and warns.
    outcome.servers[0].certificate = tls_certificate{"CN=a.test", outcome.started + seconds_left};
    return outcome;
}

survey_outcome with_faults(std::vector<config_fault> faults) {
    auto outcome = outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)})});
    // Put in front of a fault that names no file of its own; a fault with a path, as those of the
    // rules file have, is told with that path instead. A line number of 0 is left out of the
    // message.
    outcome.config_path = "/etc/feedwatch.ini";
    outcome.config_faults = std::move(faults);
    return outcome;
}

// a.test greeted after `seconds`.
survey_outcome greeted_after(double seconds) {
    auto outcome = outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)})});
    // The limit itself still passes: with a warning of 2s a greeting after 2.0 seconds is ok, and
    // one after 2.05 warns, printed with three decimals as 2.050s.
    outcome.servers[0].greeting_seconds = seconds;
    return outcome;
}

check_thresholds greeting_within(std::chrono::seconds warning, std::chrono::seconds critical) {
    check_thresholds thresholds;
    thresholds.time_warning = warning;
    thresholds.time_critical = critical;
    return thresholds;
}

check_thresholds limited_to(std::chrono::seconds limit) {
    check_thresholds thresholds;
    thresholds.time_limit = limit;
    return thresholds;
}

survey_outcome three_days_quiet() {
    // Both servers are equally old, so their lag is 0 and comparing them finds nothing; it takes a
    // max age to bring the problem out. That is then one line for the group, not one for each
    // server.
    return outcome_of({server_with("a.test", {carried("misc.test", 10, 3 * DAY, 0)}),
                       server_with("b.test", {carried("misc.test", 10, 3 * DAY, 0)})});
}

// The rows pin boundaries and order as well as words. A lag of exactly 1h passes, since the
// threshold alerts beyond its value. Problems are sorted critical, warning, unknown and keep
// survey order within a state; the summary takes the first and counts the rest, so four problems
// read "and 3 more problems". The exit status is 0, 1, 2 or 3 for ok, warning, critical and
// unknown. Unknown has the highest number and yet ranks below a warning, so the worst state can't
// be found by comparing exit statuses.
const situation situations[] = {
    {"all fresh",
     outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}),
                 server_with("b.test", {carried("misc.test", 10, 90, 30)})}),
     defaults,
     check_state::ok,
     0,
     "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 30s",
     {}},
    {"two hours behind, defaults",
     two_hours_behind(),
     defaults,
     check_state::warning,
     1,
     "FEEDWATCH WARNING - b.test misc.test: 2h behind the freshest server (warning beyond 1h)",
     {"WARNING: b.test misc.test: 2h behind the freshest server (warning beyond 1h)"}},
    {"two hours behind, -w 10m -c 30m",
     two_hours_behind(),
     tight,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - b.test misc.test: 2h behind the freshest server (critical beyond 30m)",
     {"CRITICAL: b.test misc.test: 2h behind the freshest server (critical beyond 30m)"}},
    {"a lag just at the threshold is fine",
     outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}),
                 server_with("b.test", {carried("misc.test", 10, HOUR + 60, HOUR)})}),
     defaults,
     check_state::ok,
     0,
     "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 1h",
     {}},
    {"server down",
     outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}), down_server("b.test")}),
     defaults,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - b.test: no response",
     {"CRITICAL: b.test: no response"}},
    {"group absent",
     outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}),
                 server_with("b.test", {absent_group("misc.test")})}),
     defaults,
     check_state::warning,
     1,
     "FEEDWATCH WARNING - b.test misc.test: absent",
     {"WARNING: b.test misc.test: absent"}},
    {"quiet group, no max age",
     three_days_quiet(),
     defaults,
     check_state::ok,
     0,
     "FEEDWATCH OK - 2 of 2 servers reached, 1 group, largest lag 0s",
     {}},
    {"quiet group, max age 1d",
     three_days_quiet(),
     max_age_1d,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - misc.test: nothing newer than 3d on any server (max age 1d), freshest "
     "on a.test",
     {"CRITICAL: misc.test: nothing newer than 3d on any server (max age 1d), freshest on a.test"}},
    {"worst first, then in survey order; an unknown never hides a warning",
     outcome_of({server_with("a.test",
                             {carried("misc.test", 10, 60, 0), testing::dateless("alt.test", 3)}),
                 server_with("b.test", {absent_group("misc.test"), absent_group("alt.test")}),
                 down_server("c.test", server_status::refused, 502)}),
     defaults,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - c.test: service refused (502), and 3 more problems",
     {"CRITICAL: c.test: service refused (502)", "WARNING: b.test misc.test: absent",
      "WARNING: b.test alt.test: absent", "UNKNOWN: a.test alt.test: newest article has no Date"}},
    {"articles held by few",
     [] {
         auto outcome = outcome_of({server_with("127.0.0.2", {carried("misc.test", 10, 60, 0)}),
                                    server_with("127.0.0.3", {carried("misc.test", 8, 60, 0)})});
         // Nothing asked and nothing missing, so the two articles held alone are the sole cause of
         // the warning. This assignment must come first: the next line reaches through the
         // optional, which has to hold a value by then.
         outcome.servers[0].groups[0].propagation = testing::asked_of(0, 0);
         outcome.servers[0].groups[0].propagation->held_alone = 2;
         return outcome;
     }(),
     defaults,
     check_state::warning,
     1,
     "FEEDWATCH WARNING - 127.0.0.2 misc.test: 2 articles on this server alone (its outgoing "
     "feed?)",
     {"WARNING: 127.0.0.2 misc.test: 2 articles on this server alone (its outgoing feed?)"}},
    {"servers not connected say why",
     outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}),
                 [] {
                     auto down = down_server("b.test");
                     // Without this a down server reads "no response", as in the row "server
                     // down". With it the message is "not connected", followed by connect_error in
                     // parentheses.
                     down.not_connected = connect_failure::failed;
                     down.connect_error = "Network is unreachable";
                     return down;
                 }()}),
     defaults,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - b.test: not connected (Network is unreachable)",
     {"CRITICAL: b.test: not connected (Network is unreachable)"}},
    {"a greeting of no news server",
     outcome_of({server_with("a.test", {carried("misc.test", 10, 60, 0)}),
                 down_server("b.test", server_status::bad_greeting, 503),
                 down_server("c.test", server_status::bad_greeting, 0)}),
     defaults,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - b.test: bad greeting (503), and 1 more problem",
     {"CRITICAL: b.test: bad greeting (503)", "CRITICAL: c.test: bad greeting"}},
    {"a group refused",
     outcome_of({server_with("a.test", {[] {
                                 auto refused =
                                     testing::group_of("misc.test", group_outcome::refused, 0);
                                 // Shown in parentheses after "refused". The row of bad greetings
                                 // has the counterpart: 503 is shown, while a code of 0 is left
                                 // out together with its parentheses.
                                 refused.code = 502;
                                 return refused;
                             }()})}),
     defaults,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - a.test misc.test: refused (502)",
     {"CRITICAL: a.test misc.test: refused (502)"}},
    // Once per server, however many of its groups went unasked.
    {"servers cut short by the time limit",
     cut_short(),
     limited_to(50s),
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - b.test: not finished within 50s, and 1 more problem",
     {"CRITICAL: b.test: not finished within 50s", "CRITICAL: c.test: not finished within 50s"}},
    // The greeting's time, against thresholds given; none by default.
    {"a slow greeting without thresholds",
     greeted_after(30.0),
     defaults,
     check_state::ok,
     0,
     "FEEDWATCH OK - 1 of 1 server reached, 1 group, largest lag 0s",
     {}},
    {"a greeting at its warning threshold",
     greeted_after(2.0),
     greeting_within(2s, 5s),
     check_state::ok,
     0,
     "FEEDWATCH OK - 1 of 1 server reached, 1 group, largest lag 0s",
     {}},
    {"a greeting beyond its warning threshold",
     greeted_after(2.05),
     greeting_within(2s, 5s),
     check_state::warning,
     1,
     "FEEDWATCH WARNING - a.test: greeting after 2.050s (warning beyond 2s)",
     {"WARNING: a.test: greeting after 2.050s (warning beyond 2s)"}},
    {"a greeting beyond its critical threshold",
     greeted_after(7.5),
     greeting_within(2s, 5s),
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - a.test: greeting after 7.500s (critical beyond 5s)",
     {"CRITICAL: a.test: greeting after 7.500s (critical beyond 5s)"}},
    {"a certificate just beyond the warning",
     with_certificate(21 * DAY),
     defaults,
     check_state::ok,
     0,
     "FEEDWATCH OK - 1 of 1 server reached, 1 group, largest lag 0s",
     {}},
    {"a certificate within the warning",
     with_certificate(21 * DAY - 1),
     defaults,
     check_state::warning,
     1,
     "FEEDWATCH WARNING - nntps://a.test: certificate expires in 20d23h (warning below 21d)",
     {"WARNING: nntps://a.test: certificate expires in 20d23h (warning below 21d)"}},
    {"a certificate within the critical",
     with_certificate(2 * DAY),
     defaults,
     check_state::critical,
     2,
     "FEEDWATCH CRITICAL - nntps://a.test: certificate expires in 2d (critical below 7d)",
     {"CRITICAL: nntps://a.test: certificate expires in 2d (critical below 7d)"}},
    {"faults of the configuration, by line",
     with_faults({{config_fault_kind::before_header, 1, {}},
                  {config_fault_kind::malformed_entry, 4, "empty host"},
                  {config_fault_kind::too_long, 7, {}},
                  {config_fault_kind::extra_group, 12, {}},
                  {config_fault_kind::no_group, 0, {}}}),
     defaults,
     check_state::unknown,
     3,
     "FEEDWATCH UNKNOWN - /etc/feedwatch.ini:1: line ignored, not under [Hosts] or [Groups], "
     "and 4 more problems",
     {"UNKNOWN: /etc/feedwatch.ini:1: line ignored, not under [Hosts] or [Groups]",
      "UNKNOWN: /etc/feedwatch.ini:4: malformed server entry: empty host",
      "UNKNOWN: /etc/feedwatch.ini:7: line ignored, too long",
      "UNKNOWN: /etc/feedwatch.ini:12: group entry ignored, too many groups",
      "UNKNOWN: /etc/feedwatch.ini: no group under [Groups]"}},
    {"lines of the expectations file that are no rule, by file and line",
     with_faults({{config_fault_kind::unknown_rule, 2, "carried", "/etc/peers.rules"},
                  {config_fault_kind::malformed_rule, 5, "skip takes a host", "/etc/peers.rules"}}),
     defaults,
     check_state::unknown,
     3,
     "FEEDWATCH UNKNOWN - /etc/peers.rules:2: unknown rule 'carried', and 1 more problem",
     {"UNKNOWN: /etc/peers.rules:2: unknown rule 'carried'",
      "UNKNOWN: /etc/peers.rules:5: malformed rule: skip takes a host"}},
    {"an unknown date alone",
     outcome_of({server_with("a.test", {testing::dateless("misc.test", 3)})}),
     defaults,
     check_state::unknown,
     3,
     "FEEDWATCH UNKNOWN - a.test misc.test: newest article has no Date",
     {"UNKNOWN: a.test misc.test: newest article has no Date"}},
};

class check_situation : public ::testing::TestWithParam<situation> {};

TEST_P(check_situation, state_exit_status_and_lines) {
    const auto& s = GetParam();
    // Judged once, so that the state, the exit status and the text checked below belong to one
    // judgement.
    const auto judgement = judge_survey(s.outcome, s.thresholds);
    const auto text = render_check(judgement, check_performance(s.outcome, s.thresholds));
    EXPECT_EQ(judgement.state, s.state);
    EXPECT_EQ(exit_status_of(judgement.state), s.exit_status);
    // Cuts off the performance data, which the rows don't list. Should there be no " | ", find
    // gives npos and the line is compared whole.
    EXPECT_EQ(first_line(text).substr(0, first_line(text).find(" | ")), s.summary) << text;
    EXPECT_EQ(problem_lines(text), s.problems) << text;
}

// GoogleTest wants test names that are unique and made of letters, digits and underscores, while
// the rows' names hold blanks and commas; by_case_name supplies the names. Two rows must not share
// one.
INSTANTIATE_TEST_SUITE_P(situations, check_situation, ::testing::ValuesIn(situations),
                         testing::by_case_name{});

TEST(check, the_whole_output_of_a_warning) {
    auto outcome = two_hours_behind();
    outcome.finished = outcome.started + 4;
    // A lag of 7200 lies between 3600 and 21600 and so is a warning. The fields after a value are
    // warning, critical, minimum and maximum, which is why "servers reached" has two empty ones
    // before its 0 and 2. The 4s are the difference set just above.
    EXPECT_EQ(checked(outcome, defaults),
              "FEEDWATCH WARNING - b.test misc.test: 2h behind the freshest server (warning "
              "beyond 1h) | 'a.test misc.test lag'=0s;3600;21600;0 'a.test misc.test articles'=10 "
              "'a.test alt.test lag'=0s;3600;21600;0 'a.test alt.test articles'=5 "
              "'b.test misc.test lag'=7200s;3600;21600;0 'b.test misc.test articles'=9 "
              "'b.test alt.test lag'=0s;3600;21600;0 'b.test alt.test articles'=5 "
              "'servers reached'=2;;;0;2 'duration'=4s;;;0\n"
              "WARNING: b.test misc.test: 2h behind the freshest server (warning beyond 1h)\n");
}

TEST(check, each_server_and_group_is_judged_in_its_order) {
    auto outcome = two_hours_behind();
    outcome.servers.push_back(down_server("c.test"));
    // Gives a.test its warning in the second group, while b.test has it in the first, so that
    // states put under the wrong server or group would show.
    outcome.servers[0].groups[1] = absent_group("alt.test");
    const auto judgement = judge_survey(outcome, defaults);
    ASSERT_EQ(judgement.servers.size(), 3u);
    EXPECT_EQ(judgement.servers[0].state, check_state::warning);
    EXPECT_EQ(judgement.servers[0].groups,
              (std::vector<check_state>{check_state::ok, check_state::warning}));
    EXPECT_EQ(judgement.servers[1].state, check_state::warning);
    EXPECT_EQ(judgement.servers[1].groups,
              (std::vector<check_state>{check_state::warning, check_state::ok}));
    EXPECT_EQ(judgement.servers[2].state, check_state::critical);
    // The down server has a state for both groups of the survey, critical like its own, so its
    // list is as long as the others.
    EXPECT_EQ(judgement.servers[2].groups,
              (std::vector<check_state>{check_state::critical, check_state::critical}));
    EXPECT_EQ(judgement.state, check_state::critical);
}

TEST(check, a_check_that_cannot_run) {
    // There is no outcome to judge, so the message becomes a judgement directly. Rendered without
    // performance data it has neither a bar nor problem lines.
    const auto result = judgement_not_run("configuration feedwatch.ini not readable");
    EXPECT_EQ(exit_status_of(result.state), 3);
    EXPECT_EQ(render_check(result),
              "FEEDWATCH UNKNOWN - configuration feedwatch.ini not readable\n");
}

TEST(check, a_hidden_count_and_an_unknown_lag_have_no_performance_data) {
    auto hidden = carried("misc.test", 123456, 60, 0);
    hidden.count = withheld_number::withheld(6);
    auto no_lag = carried("alt.test", 7, 60, 0);
    // carried stores the lag in two places, with the newest article and with the freshness. Both
    // are cleared, since a lag left in either could still be printed.
    no_lag.newest->lag_seconds.reset();
    no_lag.freshness->lag_seconds.reset();
    const auto text = checked(outcome_of({server_with("a.test", {hidden, no_lag})}), {});
    EXPECT_EQ(text.find("123456"), std::string::npos) << text;
    EXPECT_EQ(text.find("alt.test lag"), std::string::npos) << text;
    // An unknown lag takes just its own datum away; the article count stays. The blank after the 7
    // keeps a longer number such as 70 from matching.
    EXPECT_NE(text.find("'a.test alt.test articles'=7 "), std::string::npos) << text;
}

// The guidelines' grammar: 'label'=value[UOM];[warn];[crit];[min];[max], a
// blank between data, a quote inside a quoted label doubled, no equals sign.
struct parsed_datum {
    std::string label;
    std::string value;
    std::string unit;
    // The fields after the value, in order: warning, critical, minimum, maximum. Empty ones
    // between semicolons are kept as empty strings; trailing ones that aren't written are absent.
    std::vector<std::string> rest;
};

std::vector<parsed_datum> parse_performance_data(const std::string& text) {
    // Static, so the pattern is compiled once. Group 2 is a quoted label without its quotes, 3 an
    // unquoted one, 4 the number or U for an undetermined value, 5 the unit, and 6 up to four
    // fields with their semicolons in front.
    static const std::regex datum(
        R"(('((?:[^'=]|'')+)'|([^' =]+))=(-?[0-9]+(?:\.[0-9]+)?|U)(s|ms|us|%|B|KB|MB|TB|c)?)"
        R"(((?:;[-0-9.:~@]*){0,4}))");
    std::vector<parsed_datum> parsed;
    std::size_t at = 0;
    while (at < text.size()) {
        std::smatch match;
        const std::string rest = text.substr(at);
        // match_continuous ties the match to the first character; without it the search would skip
        // over malformed text to the next datum. The match holds iterators into rest, which
        // therefore has to be a named string that outlives it.
        if (!std::regex_search(rest, match, datum, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "not performance data: " << rest;
            break;
        }
        parsed_datum d;
        d.label = match[2].matched ? std::regex_replace(match[2].str(), std::regex("''"), "'")
                                   : match[3].str();
        d.value = match[4];
        d.unit = match[5];
        const std::string fields = match[6];
        // f is the start of a field, the character after a semicolon. For ";;;0;2" it takes 1, 2,
        // 3 and 5 and gives "", "", "0" and "2". Without fields the size is 0 and the loop isn't
        // entered.
        for (std::size_t f = 1; f <= fields.size(); f = fields.find(';', f) + 1) {
            d.rest.push_back(fields.substr(f, fields.find(';', f) - f));
            // The last field has no semicolon after it. find gives npos there, and npos + 1 is 0,
            // so without the break the loop would start again from the front.
            if (fields.find(';', f) == std::string::npos) {
                break;
            }
        }
        parsed.push_back(d);
        at += static_cast<std::size_t>(match.length());
        // A blank is due wherever text follows a datum. With EXPECT a wrong separator is reported
        // and stepped over, and the reading goes on.
        if (at < text.size()) {
            EXPECT_EQ(text[at], ' ') << text.substr(at);
            ++at;
        }
    }
    return parsed;
}

TEST(check, performance_data_reads_back_by_the_grammar) {
    // The names hold the two characters the grammar treats specially: a quote, which is written
    // doubled and must read back single, and an equals sign, which a label can't contain and which
    // comes out as an underscore.
    auto outcome = outcome_of({server_with("nntps://o'neil.test:563", {carried("a=b", 4, 60, 0)}),
                               server_with("b.test", {carried("a=b", 4, 2 * HOUR + 60, 2 * HOUR)}),
                               down_server("c.test")});
    outcome.finished = outcome.started + 17;
    const auto line = first_line(checked(outcome, tight));
    const auto bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos);
    const auto data = parse_performance_data(line.substr(bar + 3));
    // Lag and articles for both servers that answered, then "servers reached" and "duration": 2 *
    // 2 + 2 = 6. c.test has no data of its own but counts in the maximum of 3.
    ASSERT_EQ(data.size(), 6u) << line;
    EXPECT_EQ(data[0].label, "nntps://o'neil.test:563 a_b lag");
    EXPECT_EQ(data[2].label, "b.test a_b lag");
    EXPECT_EQ(data[2].value, "7200");
    EXPECT_EQ(data[2].unit, "s");
    EXPECT_EQ(data[2].rest, (std::vector<std::string>{"600", "1800", "0"}));
    EXPECT_EQ(data[3].label, "b.test a_b articles");
    EXPECT_EQ(data[3].rest, std::vector<std::string>{});
    EXPECT_EQ(data[4].label, "servers reached");
    EXPECT_EQ(data[4].value, "2");
    EXPECT_EQ(data[4].rest, (std::vector<std::string>{"", "", "0", "3"}));
    EXPECT_EQ(data[5].label, "duration");
    EXPECT_EQ(data[5].value, "17");
    EXPECT_EQ(data[5].unit, "s");
}

// Under the plugins' range rules "N" alerts above N: one missing article
// warns, ten are critical.
TEST(check, thresholds_are_written_as_the_ranges_they_mean) {
    auto outcome = outcome_of({server_with("a.test", {carried("misc.test", 4, 60, 0)})});
    auto& propagation = outcome.servers[0].groups[0].propagation.emplace();
    propagation.asked = 5;
    propagation.missing = 1;
    // "From 1" is written as 0 and "from 10" as 9: the counts are whole numbers, so being above 9
    // and being at least 10 are the same. With both limits at 1, as in strict, the two ranges are
    // both 0.
    EXPECT_TRUE(
        checked(outcome, defaults)
            .starts_with(
                "FEEDWATCH WARNING - a.test misc.test: 1 article missing that other servers carry "
                "(warning from 1) | 'a.test misc.test lag'=0s;3600;21600;0 'a.test misc.test "
                "articles'=4 'a.test misc.test missing'=1;0;9;0 "));
    check_thresholds strict;
    strict.missing_warning = 1;
    strict.missing_critical = 1;
    EXPECT_NE(checked(outcome, strict).find("'a.test misc.test missing'=1;0;0;0 "),
              std::string::npos);
    EXPECT_EQ(alert_from(10), "9");
    EXPECT_EQ(alert_from(1), "0");
    // One below 0 is -1, but a bare number N stands for the range 0 to N. The tilde makes the
    // range start at minus infinity instead, so that it alerts above -1, which is from 0 on.
    EXPECT_EQ(alert_from(0), "~:-1");
}

TEST(check, names_cannot_break_the_lines) {
    // A bar would start the performance data early, and a carriage return could break the line.
    // Both come out as a question mark, in the summary and in the problem line alike.
    auto outcome = outcome_of({down_server("bad|name\rx")});
    const auto text = checked(outcome, {});
    EXPECT_EQ(text, "FEEDWATCH CRITICAL - bad?name?x: no response | 'servers reached'=0;;;0;1 "
                    "'duration'=0s;;;0\nCRITICAL: bad?name?x: no response\n");
}

// A group's problem is each server's that has it: a state is never told
// without the problem that makes it.
TEST(check, a_passive_result_names_the_problem_of_its_state) {
    auto outcome = three_days_quiet();
    for (auto& server : outcome.servers) {
        server.host = server.entry;
    }
    const auto judgement = judge_survey(outcome, max_age_1d);
    // 7 becomes the time in brackets and "news feed" the service. The 2 in the expected lines is
    // the exit status of critical, and b.test's line names a.test as the freshest because the
    // problem is the group's.
    const std::string results = render_passive_results(outcome, judgement, {}, 7, "news feed");
    const std::string problem = "FEEDWATCH CRITICAL - misc.test: nothing newer than 3d on any "
                                "server (max age 1d), freshest on a.test\n";
    EXPECT_EQ(results, "[7] PROCESS_SERVICE_CHECK_RESULT;a.test;news feed;2;" + problem +
                           "[7] PROCESS_SERVICE_CHECK_RESULT;b.test;news feed;2;" + problem);
}

// A passive result is one pipe write: its line, break included, within
// PASSIVE_LINE_LIMIT, the head whole and the output before the data.
struct fitted_line_case {
    const char* name;
    std::string head;
    std::string output;
    std::vector<std::string> performance;
    std::string line;
};

void PrintTo(const fitted_line_case& c, std::ostream* out) {
    *out << c.name;
}

std::string letters(std::size_t n) {
    return std::string(n, 'a');
}

// Head 2, output 4093 and break 1 fill the 4096 bytes, leaving nothing for a bar. Where the output
// is cut, the mark takes three bytes itself: 2 + 4087 + 3 + 3 + 1 = 4096 with the euro sign kept,
// 2 + 4089 + 3 + 1 = 4095 with it dropped. A head of 4093 leaves 2 bytes besides the break, fewer
// than "out" or the mark needs, and the result is empty.
const std::vector<fitted_line_case> fitted_line_cases{
    {"all fits", "H;", "out", {"a=1", "b=2"}, "H;out|a=1 b=2\n"},
    // 2 + 4089 + 4 + 1 = 4096: " b=2" would pass it.
    {"the data that pass are left out",
     "H;",
     letters(4089),
     {"a=1", "b=2"},
     "H;" + letters(4089) + "|a=1\n"},
    {"an output that fills the line, no data",
     "H;",
     letters(4093),
     {"a=1"},
     "H;" + letters(4093) + "\n"},
    // Room for 4093 bytes, 4090 before the mark: the euro sign's three bytes
    // straddle the cut, none of them is kept; or end just before it.
    {"cut before a UTF-8 character",
     "H;",
     letters(4089) + "\u20ac" + "bbb",
     {"a=1"},
     "H;" + letters(4089) + "\u2026\n"},
    {"cut after a UTF-8 character",
     "H;",
     letters(4087) + "\u20ac" + "bbbb",
     {},
     "H;" + letters(4087) + "\u20ac\u2026\n"},
    {"a head that leaves no room", letters(4093), "out", {}, ""},
};

class fitted_lines : public ::testing::TestWithParam<fitted_line_case> {};

TEST_P(fitted_lines, stay_within_one_pipe_write) {
    const auto& given = GetParam();
    const std::string line = fitted_passive_line(given.head, given.output, given.performance);
    EXPECT_EQ(line, given.line);
    // Checked apart from the text, so that a row whose expected line was itself counted wrongly
    // fails as well.
    EXPECT_LE(line.size(), PASSIVE_LINE_LIMIT);
}

INSTANTIATE_TEST_SUITE_P(table, fitted_lines, ::testing::ValuesIn(fitted_line_cases),
                         testing::by_case_name());

} // namespace
} // namespace feedwatch
