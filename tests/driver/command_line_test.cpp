// The options, against the built program: each answers at once, on the right
// stream, and reads no configuration, touches no report, contacts no server.
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::run_survey;
using testing::survey_setup;

// One run of the real program: its arguments, exit status and what it writes. The status is 0 for
// help and version, 2 for a refusal in a plain run and 3 for a refusal under --check.
struct argument_case {
    std::vector<std::string> arguments;
    int status;
    std::string console_start; // the start of standard output
    std::string errors;        // all of standard error
};

// gtest names the case by its arguments, instead of dumping its bytes.
void PrintTo(const argument_case& c, std::ostream* out) {
    for (const auto& argument : c.arguments) {
        *out << "'" << argument << "' ";
    }
}

// Ends a refusal on standard error. Refusals under --check go without it, as they have to fit in
// one status line on standard output.
const std::string refused_hint = "Try 'feedwatch --help' for more information.\n";

class program_arguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(program_arguments, answer_without_touching_anything) {
    FEEDWATCH_NEEDS_NAMESPACES();
    const argument_case& expected = GetParam();
    survey_setup setup;
    // A configuration that would work, with a server ready to answer for it. If the program went
    // on to a survey by mistake, it would have something to contact and a report to overwrite, and
    // the checks below would show it.
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {
        {"127.0.0.2", testing::send_line("200 ready") + testing::answer("211 0 0 0 misc.test")}};
    setup.existing_report = "the last good report";
    setup.arguments = expected.arguments;
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, expected.status);
    // Compares just the beginning, so the help text may change further down. substr cuts to what
    // is there, so a console shorter than expected is a mismatch and not an exception.
    EXPECT_EQ(result.console.substr(0, expected.console_start.size()), expected.console_start);
    // An empty start matches any output, so silence has to be asked for separately.
    if (expected.console_start.empty()) {
        EXPECT_EQ(result.console, "");
    }
    EXPECT_EQ(result.errors, expected.errors);
    EXPECT_EQ(result.report, "the last good report");
    // The full list of files, so a leftover temporary or an extra output fails too.
    EXPECT_EQ(result.work_files, (std::vector<std::string>{"feedwatch.ini", "news.txt"}));
    // Fatal, because the next line indexes the first element.
    ASSERT_EQ(result.received.size(), 1u);
    EXPECT_EQ(result.received[0], "") << "a server was contacted";
}

// A refusal beats --help, as "--help -v" shows, and --help beats --version. "--" is not taken as
// an end of options but refused like any unknown word. The whole line is read before a refusal is
// worded, so --check counts even when it comes after the faulty argument. Certificate thresholds
// run the other way from lag: they are time left, so a warning of 3d under a critical 7d is the
// contradiction.
INSTANTIATE_TEST_SUITE_P(
    table, program_arguments,
    ::testing::Values(
        argument_case{{"--help"}, 0, "Usage: feedwatch [options]\n\n", ""},
        argument_case{{"-h"}, 0, "Usage: feedwatch [options]\n\n", ""},
        argument_case{{"--check", "--help"}, 0, "Usage: feedwatch [options]\n\n", ""},
        argument_case{{"--version", "--help"}, 0, "Usage: feedwatch", ""},
        argument_case{{"--version"}, 0, "feedwatch " FEEDWATCH_VERSION "\n", ""},
        argument_case{
            {"--verbose"}, 2, "", "feedwatch: unexpected argument '--verbose'\n" + refused_hint},
        argument_case{{"feedwatch.ini"},
                      2,
                      "",
                      "feedwatch: unexpected argument 'feedwatch.ini'\n" + refused_hint},
        argument_case{{""}, 2, "", "feedwatch: unexpected argument ''\n" + refused_hint},
        argument_case{
            {"--help", "-v"}, 2, "", "feedwatch: unexpected argument '-v'\n" + refused_hint},
        argument_case{
            {"--", "--help"}, 2, "", "feedwatch: unexpected argument '--'\n" + refused_hint},
        argument_case{{"-j", "13"},
                      2,
                      "",
                      "feedwatch: option '-j' takes a number from 1 to 12, not '13'\n" +
                          refused_hint},
        argument_case{
            {"--config"}, 2, "", "feedwatch: option '--config' needs a value\n" + refused_hint},
        // A monitoring engine reads UNKNOWN on standard output, wherever --check stands.
        argument_case{{"--warning=soon", "--check"},
                      3,
                      "FEEDWATCH UNKNOWN - option '--warning' takes a duration (90s, 30m, 6h, "
                      "2d, 1h30m or seconds), not 'soon'\n",
                      ""},
        argument_case{{"--check", "-v"}, 3, "FEEDWATCH UNKNOWN - unexpected argument '-v'\n", ""},
        // Thresholds that contradict each other are refused before anything is read.
        argument_case{{"-w", "6h", "-c", "1h"},
                      2,
                      "",
                      "feedwatch: warning threshold 6h is beyond the critical one, 1h\n" +
                          refused_hint},
        argument_case{{"--check", "--cert-warning=3d"},
                      3,
                      "FEEDWATCH UNKNOWN - certificate warning threshold 3d is beyond the "
                      "critical one, 7d\n",
                      ""},
        argument_case{{"--json", "--check"},
                      3,
                      "FEEDWATCH UNKNOWN - options '--check' and '--json' both want standard "
                      "output\n",
                      ""},
        argument_case{{"--missing-warning", "5", "--missing-critical", "1"},
                      2,
                      "",
                      "feedwatch: missing warning threshold 5 is beyond the critical one, 1\n" +
                          refused_hint},
        argument_case{{"--check", "--missing-warning=5", "--missing-critical=1"},
                      3,
                      "FEEDWATCH UNKNOWN - missing warning threshold 5 is beyond the critical "
                      "one, 1\n",
                      ""},
        // An option's value is never an option: no check, and the refusal is
        // told as a plain run's.
        argument_case{{"-o", "--check", "-v"},
                      2,
                      "",
                      "feedwatch: unexpected argument '-v'\n" + refused_hint}));

// A refused argument under --check is written as every outside text of a
// check is: one status line, and nothing in it a monitoring engine would read
// as performance data.
TEST(program_arguments_of_a_check, a_refused_argument_stays_one_status_line) {
    struct refusal_case {
        std::string argument;
        std::string line;
    };
    const refusal_case cases[] = {
        {"x|y=1", "FEEDWATCH UNKNOWN - unexpected argument 'x?y=1'\n"},
        {"o'neil", "FEEDWATCH UNKNOWN - unexpected argument 'o'neil'\n"},
        {"a\nb=2|'c'=3", "FEEDWATCH UNKNOWN - unexpected argument 'a?b=2?'c'=3'\n"},
        {"cr\rlf\r\n", "FEEDWATCH UNKNOWN - unexpected argument 'cr?lf?"
                       "?'\n"},
        {"tab\tdel\x7f", "FEEDWATCH UNKNOWN - unexpected argument 'tab?del?'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        survey_setup setup;
        // This test does not ask for namespaces as the table above does, so isolation is switched
        // off. It sets up no servers either: the argument is to be refused before any would
        // matter.
        setup.isolated = false;
        setup.arguments = {"--check", c.argument};
        const auto result = run_survey(setup);
        EXPECT_EQ(result.exit_status, 3);
        // Compared whole, so a second line or anything after the status line fails.
        EXPECT_EQ(result.console, c.line);
        EXPECT_EQ(result.errors, "");
    }
}

// What each argument does to the run's options, without running anything.
struct parse_case {
    // A case holds either the plan the arguments should give or the refusal they should meet. A
    // refused case leaves its plan as {}, since that is not looked at.
    const char* name;
    std::vector<const char*> arguments;
    run_plan expected; // compared when `problem` is empty
    // Empty means that the arguments are accepted; otherwise it is the exact text of the refusal,
    // without the "feedwatch: " that the program puts before it.
    std::string problem;
};

void PrintTo(const parse_case& c, std::ostream* out) {
    *out << c.name;
}

// Starts from the default plan, so a case spells out only what its arguments change, and every
// other field is checked to have stayed at its default. The parameter is a plain function pointer:
// a lambda without captures converts to it, one with captures would not compile.
run_plan with(void (*change)(run_plan&)) {
    run_plan options;
    change(options);
    return options;
}

using std::chrono::seconds;

// Options are named in messages as they were typed, '-j' in one and '--jobs' in another. A value
// may be separate, glued with = or, for a short option, glued directly, as in "-fx.ini". Flags
// cannot be bundled, so "-qh" is unknown as a whole.
const parse_case parse_cases[] = {
    {"no arguments", {}, {}, ""},
    {"quiet", {"-q"}, with([](run_plan& o) { o.mode = output_mode::quiet_report; }), ""},
    {"quiet long", {"--quiet"}, with([](run_plan& o) { o.mode = output_mode::quiet_report; }), ""},
    {"config separate",
     {"-f", "/etc/f.ini"},
     with([](run_plan& o) { o.config_path = "/etc/f.ini"; }),
     ""},
    {"config glued",
     {"--config=/etc/f.ini"},
     with([](run_plan& o) { o.config_path = "/etc/f.ini"; }),
     ""},
    {"config short glued", {"-fx.ini"}, with([](run_plan& o) { o.config_path = "x.ini"; }), ""},
    {"expect",
     {"--expect", "peers.rules"},
     with([](run_plan& o) { o.expect_path = "peers.rules"; }),
     ""},
    {"expect glued",
     {"--expect=/etc/peers.rules"},
     with([](run_plan& o) { o.expect_path = "/etc/peers.rules"; }),
     ""},
    {"expect without its file", {"--expect"}, {}, "option '--expect' needs a value"},
    {"output",
     {"--output", "out/r.txt"},
     with([](run_plan& o) { o.report_path = "out/r.txt"; }),
     ""},
    {"output short", {"-o", "r.txt"}, with([](run_plan& o) { o.report_path = "r.txt"; }), ""},
    // An output that measures feeds reads 20 articles a group unless told.
    {"json",
     {"--json"},
     with([](run_plan& o) {
         o.mode = output_mode::json;
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    {"quiet json",
     {"--json", "-q"},
     with([](run_plan& o) {
         // Quiet is no field of its own but part of the mode, so the parser has to combine -q with
         // the output chosen. It comes last here and first in the quiet check below, and both
         // orders must work.
         o.mode = output_mode::quiet_json;
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    {"quiet check",
     {"-q", "--check"},
     with([](run_plan& o) {
         o.mode = output_mode::quiet_check;
         o.timeout = seconds{50};
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    // A check is bounded under the 60 s a monitoring engine allows by default.
    {"check",
     {"--check"},
     with([](run_plan& o) {
         o.mode = output_mode::check;
         o.timeout = seconds{50};
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    {"check with its own bound",
     {"--check", "-t", "8"},
     with([](run_plan& o) {
         o.mode = output_mode::check;
         // A given time replaces the 50 s that --check would set, rather than being the smaller or
         // larger of the two.
         o.timeout = seconds{8};
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    {"timeout without check",
     {"--timeout=1m"},
     with([](run_plan& o) { o.timeout = seconds{60}; }),
     ""},
    {"timeout zero", {"-t", "0"}, {}, "option '-t' takes a duration above 0s"},
    {"compound durations, as the check prints them",
     {"-w", "1h30m", "-c", "2d12h", "--max-age", "1d2h3m4s"},
     with([](run_plan& o) {
         // The parts add up: 1h30m is 3600 + 1800 = 5400, 2d12h is 172800 + 43200 = 216000, and
         // 1d2h3m4s is 86400 + 7200 + 180 + 4 = 93784. Units must go from large to small, each at
         // most once, which is why 30m1h and 1h1h are refused further down.
         o.lag_warning = seconds{5400};
         o.lag_critical = seconds{216000};
         o.max_age = seconds{93784};
     }),
     ""},
    {"certificate thresholds",
     {"--cert-warning", "30d", "--cert-critical=2d"},
     with([](run_plan& o) {
         // The warning is the longer time here, as it is the time left that counts: 30 days comes
         // before 2 days.
         o.cert_warning = seconds{30 * 86400};
         o.cert_critical = seconds{2 * 86400};
     }),
     ""},
    // A peering's scale: more servers and groups, and as many at once.
    {"more servers and groups",
     {"--max-hosts", "64", "--max-groups=16", "--jobs", "64"},
     with([](run_plan& o) {
         // Hosts first, then groups. 64 jobs would be refused under the default limit of 12
         // servers; they pass because --max-hosts raises that limit as well.
         o.limits = {64, 16};
         o.jobs = 64;
     }),
     ""},
    {"jobs before the servers' limit",
     {"-j", "256", "--max-hosts", "256", "--missing-critical", "25600"},
     with([](run_plan& o) {
         // -j stands before the option that makes 256 allowable, so its range can be checked only
         // once all arguments are read. The same holds for the missing threshold: 25600 is far
         // over the 1200 allowed with 12 servers, and is 100 for each of 256 just as 1200 is for
         // each of 12.
         o.limits.hosts = 256;
         o.jobs = 256;
         o.missing_critical = 25600;
     }),
     ""},
    {"jobs beyond the servers' limit",
     {"-j", "20", "--max-hosts", "16"},
     {},
     "option '-j' takes a number from 1 to 16, not '20'"},
    {"servers beyond 256",
     {"--max-hosts", "257"},
     {},
     "option '--max-hosts' takes a number from 1 to 256, not '257'"},
    {"groups beyond 64",
     {"--max-groups", "65"},
     {},
     "option '--max-groups' takes a number from 1 to 64, not '65'"},
    {"no groups",
     {"--max-groups", "0"},
     {},
     "option '--max-groups' takes a number from 1 to 64, not '0'"},
    {"greeting time thresholds",
     {"--time-warning", "2s", "--time-critical=10s"},
     with([](run_plan& o) {
         // Unlike the certificate thresholds these measure time taken, so the warning has to be
         // the smaller one.
         o.time_warning = seconds{2};
         o.time_critical = seconds{10};
     }),
     ""},
    {"greeting time warning beyond critical",
     {"--time-warning", "10s", "--time-critical", "5s"},
     {},
     "greeting time warning threshold 10s is beyond the critical one, 5s"},
    {"greeting time not a duration",
     {"--time-warning", "fast"},
     {},
     "option '--time-warning' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not 'fast'"},
    {"thresholds alike",
     {"-w", "1h", "-c", "60m"},
     with([](run_plan& o) { o.lag_critical = seconds{3600}; }),
     ""},
    {"warning beyond critical",
     {"-w", "6h", "-c", "1h"},
     {},
     "warning threshold 6h is beyond the critical one, 1h"},
    {"missing warning beyond critical",
     {"--missing-warning", "11"},
     {},
     "missing warning threshold 11 is beyond the critical one, 10"},
    {"missing thresholds alike",
     {"--missing-warning", "3", "--missing-critical", "3"},
     with([](run_plan& o) {
         // Equal thresholds are allowed; a refusal takes a warning strictly greater than the
         // critical value, as 11 against the default 10 is.
         o.missing_warning = 3;
         o.missing_critical = 3;
     }),
     ""},
    {"a value that reads as an option is the value",
     {"-o", "--check"},
     with([](run_plan& o) { o.report_path = "--check"; }),
     ""},
    {"certificate warning beyond critical",
     {"--cert-warning", "3d"},
     {},
     "certificate warning threshold 3d is beyond the critical one, 7d"},
    // Both would own standard output.
    {"json and check",
     {"--json", "--check"},
     {},
     "options '--check' and '--json' both want standard output"},
    {"thresholds in every unit",
     {"-w", "90s", "--critical=2d", "--max-age", "30m"},
     with([](run_plan& o) {
         o.lag_warning = seconds{90};
         o.lag_critical = seconds{2 * 24 * 3600};
         o.max_age = seconds{1800};
     }),
     ""},
    {"plain seconds and hours",
     {"--warning", "600", "-c", "6h"},
     with([](run_plan& o) {
         // A number without a unit is in seconds. That goes for a bare number alone: 1h30, with
         // its last part lacking a unit, is refused below.
         o.lag_warning = seconds{600};
         o.lag_critical = seconds{6 * 3600};
     }),
     ""},
    {"prometheus",
     {"--prometheus", "/var/lib/m.prom"},
     with([](run_plan& o) {
         // The mode stays that of a plain run, since the metrics go to a file of their own; the
         // article count rises all the same.
         o.metrics_path = "/var/lib/m.prom";
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    {"page and history",
     {"--html", "www/feeds.html", "--history=h.db", "--keep", "30d"},
     with([](run_plan& o) {
         o.page_path = "www/feeds.html";
         o.history_path = "h.db";
         // 30 days instead of the default 90.
         o.history_keep = seconds{30 * 24 * 3600};
         o.articles = DEFAULT_ARTICLES;
     }),
     ""},
    {"keep not a duration",
     {"--keep", "forever"},
     {},
     "option '--keep' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not 'forever'"},
    {"jobs limits", {"-j", "1", "--jobs=12"}, with([](run_plan& o) { o.jobs = 12; }), ""},
    {"jobs glued", {"-j4"}, with([](run_plan& o) { o.jobs = 4; }), ""},
    {"a later value wins",
     {"-f", "a.ini", "-f", "b.ini"},
     with([](run_plan& o) { o.config_path = "b.ini"; }),
     ""},
    {"a value that looks like an option",
     {"--config", "-q"},
     with([](run_plan& o) { o.config_path = "-q"; }),
     ""},
    {"jobs zero", {"-j", "0"}, {}, "option '-j' takes a number from 1 to 12, not '0'"},
    {"jobs too many", {"--jobs=13"}, {}, "option '--jobs' takes a number from 1 to 12, not '13'"},
    {"jobs not a number",
     {"--jobs", "4x"},
     {},
     "option '--jobs' takes a number from 1 to 12, not '4x'"},
    {"jobs negative", {"-j", "-1"}, {}, "option '-j' takes a number from 1 to 12, not '-1'"},
    {"articles limits",
     {"--articles", "0", "--articles=100"},
     with([](run_plan& o) { o.articles = 100; }),
     ""},
    {"articles too many",
     {"--articles", "101"},
     {},
     "option '--articles' takes a number from 0 to 100, not '101'"},
    {"articles not a number",
     {"--articles=-1"},
     {},
     "option '--articles' takes a number from 0 to 100, not '-1'"},
    {"grace and missing thresholds",
     {"--grace", "1h30m", "--missing-warning", "3", "--missing-critical=1200"},
     with([](run_plan& o) {
         // 1h30m is 5400 s. 1200 is the top of the range with the default limits and still
         // accepted; 1201 is refused below.
         o.grace = std::chrono::seconds{5400};
         o.missing_warning = 3;
         o.missing_critical = 1200;
     }),
     ""},
    {"missing zero",
     {"--missing-warning", "0"},
     {},
     "option '--missing-warning' takes a number from 1 to 1200, not '0'"},
    {"missing too many",
     {"--missing-critical", "1201"},
     {},
     "option '--missing-critical' takes a number from 1 to 1200, not '1201'"},
    {"probe and its settings",
     {"--probe", "local.feedwatch", "--probe-via=nntps://news.example", "--probe-from",
      "ops@news.example", "--probe-wait", "90s", "--delay-warning", "30s", "--delay-critical",
      "1m"},
     with([](run_plan& o) {
         // The separate and the glued spelling are mixed on purpose in one line, so each value
         // must land in its own field whichever way the one before it was written.
         o.probe_group = "local.feedwatch";
         o.probe_via = "nntps://news.example";
         o.probe_from = "ops@news.example";
         o.probe_wait = std::chrono::seconds{90};
         o.delay_warning = std::chrono::seconds{30};
         // One minute. The delay pair is held to the same order as lag: on its own, a warning of
         // 11m crosses the default critical 10m and is refused even without --probe.
         o.delay_critical = std::chrono::seconds{60};
     }),
     ""},
    {"probe group with a blank",
     {"--probe", "a b"},
     {},
     "option '--probe' takes a newsgroup name, not 'a b': a blank inside the group"},
    {"probe to two groups",
     {"--probe", "a.b,c.d"},
     {},
     "option '--probe' takes a newsgroup name, not 'a.b,c.d': a comma, which would post to "
     "two groups"},
    {"probe from without an at",
     {"--probe", "x.y", "--probe-from", "ops"},
     {},
     "option '--probe-from' takes an address with an @, not 'ops'"},
    {"probe from with a line break",
     {"--probe", "x.y", "--probe-from", "a@b\r\nX: y"},
     {},
     "option '--probe-from' takes no blank or control character, not 'a@b\r\nX: y'"},
    {"probe wait of nothing",
     {"--probe", "x.y", "--probe-wait", "0"},
     {},
     "option '--probe-wait' takes a duration above 0s"},
    {"probe via without a probe",
     {"--probe-via", "127.0.0.1"},
     {},
     "option '--probe-via' needs '--probe'"},
    {"probe delay thresholds crossed",
     {"--delay-warning", "11m"},
     {},
     "probe delay warning threshold 11m is beyond the critical one, 10m"},
    {"missing value at the end", {"-q", "-o"}, {}, "option '-o' needs a value"},
    {"empty glued value", {"--output="}, {}, "option '--output' needs a value"},
    {"empty value", {"--config", ""}, {}, "option '--config' needs a value"},
    {"flag with a value", {"--quiet=yes"}, {}, "option '--quiet' takes no value"},
    {"bundled letters", {"-qh"}, {}, "unexpected argument '-qh'"},
    {"unknown long", {"--config-file", "x"}, {}, "unexpected argument '--config-file'"},
    {"reserved letters stay free", {"-v"}, {}, "unexpected argument '-v'"},
    {"compound parts out of order",
     {"-w", "30m1h"},
     {},
     "option '-w' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '30m1h'"},
    {"compound part twice",
     {"-w", "1h1h"},
     {},
     "option '-w' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '1h1h'"},
    {"compound ending without a unit",
     {"-c", "1h30"},
     {},
     "option '-c' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '1h30'"},
    {"compound too long",
     {"-c", "3650d1s"},
     {},
     "option '-c' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '3650d1s'"},
    {"duration with a unit only",
     {"-w", "h"},
     {},
     "option '-w' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not 'h'"},
    {"duration with a fraction",
     {"-c", "1.5h"},
     {},
     "option '-c' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '1.5h'"},
    {"duration with an unknown unit",
     {"--max-age", "2w"},
     {},
     "option '--max-age' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '2w'"},
    {"duration too long",
     {"--max-age", "99999999999999d"},
     {},
     "option '--max-age' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not "
     "'99999999999999d'"},
    {"negative duration",
     {"-w", "-5m"},
     {},
     "option '-w' takes a duration (90s, 30m, 6h, 2d, 1h30m or seconds), not '-5m'"},
};

class command_line_options : public ::testing::TestWithParam<parse_case> {};

TEST_P(command_line_options, are_read_into_the_run) {
    const parse_case& c = GetParam();
    const auto read = read_command_line(c.arguments);
    // A refusal ends here: the plan that comes with it is not compared.
    if (!c.problem.empty()) {
        EXPECT_EQ(read.action, requested_action::refuse);
        EXPECT_EQ(read.problem, c.problem);
        return;
    }
    // Fatal, as the plan of refused arguments would only add a string of misleading failures. The
    // streamed problem tells why they were refused.
    ASSERT_EQ(read.action, requested_action::survey) << read.problem;
    const run_plan& o = read.plan;
    const run_plan& e = c.expected;
    // Compared field by field, so a mismatch names the option it belongs to. The price is that a
    // field of run_plan absent from this list goes unchecked: a new option needs a line here
    // besides its cases.
    EXPECT_EQ(o.config_path, e.config_path);
    EXPECT_EQ(o.expect_path, e.expect_path);
    EXPECT_EQ(o.report_path, e.report_path);
    EXPECT_EQ(o.mode, e.mode);
    EXPECT_EQ(o.lag_warning, e.lag_warning);
    EXPECT_EQ(o.lag_critical, e.lag_critical);
    EXPECT_EQ(o.max_age, e.max_age);
    EXPECT_EQ(o.metrics_path, e.metrics_path);
    EXPECT_EQ(o.page_path, e.page_path);
    EXPECT_EQ(o.history_path, e.history_path);
    EXPECT_EQ(o.history_keep, e.history_keep);
    EXPECT_EQ(o.jobs, e.jobs);
    EXPECT_EQ(o.timeout, e.timeout);
    EXPECT_EQ(o.cert_warning, e.cert_warning);
    EXPECT_EQ(o.cert_critical, e.cert_critical);
    EXPECT_EQ(o.time_warning, e.time_warning);
    EXPECT_EQ(o.limits.hosts, e.limits.hosts);
    EXPECT_EQ(o.limits.groups, e.limits.groups);
    EXPECT_EQ(o.time_critical, e.time_critical);
    EXPECT_EQ(o.articles, e.articles);
    EXPECT_EQ(o.grace, e.grace);
    EXPECT_EQ(o.missing_warning, e.missing_warning);
    EXPECT_EQ(o.missing_critical, e.missing_critical);
    EXPECT_EQ(o.probe_group, e.probe_group);
    EXPECT_EQ(o.probe_via, e.probe_via);
    EXPECT_EQ(o.probe_from, e.probe_from);
    EXPECT_EQ(o.probe_wait, e.probe_wait);
    EXPECT_EQ(o.delay_warning, e.delay_warning);
    EXPECT_EQ(o.delay_critical, e.delay_critical);
}

INSTANTIATE_TEST_SUITE_P(table, command_line_options, ::testing::ValuesIn(parse_cases),
                         testing::by_case_name{});

// The values are written out because the table cannot catch a changed default: with() starts from
// the same run_plan, so both sides would change together.
TEST(command_line_defaults, are_a_plain_run) {
    const run_plan o = read_command_line({}).plan;
    EXPECT_EQ(o.config_path, "feedwatch.ini");
    EXPECT_EQ(o.report_path, "news.txt");
    EXPECT_EQ(o.lag_warning, seconds{3600});
    EXPECT_EQ(o.lag_critical, seconds{6 * 3600});
    // No age limit unless asked for, which is different from a limit of zero.
    EXPECT_FALSE(o.max_age.has_value());
    EXPECT_EQ(o.history_keep, seconds{90 * 24 * 3600});
    EXPECT_EQ(o.jobs, 1);
    EXPECT_EQ(o.grace, seconds{600});
    EXPECT_EQ(o.missing_warning, 1);
    EXPECT_EQ(o.missing_critical, 10);
    EXPECT_FALSE(o.probe_group.has_value());
    EXPECT_EQ(o.probe_wait, seconds{300});
    EXPECT_EQ(o.delay_warning, seconds{120});
    EXPECT_EQ(o.delay_critical, seconds{600});
}

TEST(articles_read, twenty_where_an_output_measures_feeds_unless_given) {
    // Pairs of arguments and the article count they should lead to. An explicit count stands even
    // when it is 0, so "--json --articles 0" must not be mistaken for a count left out and raised
    // to the default.
    const struct {
        std::vector<const char*> arguments;
        int articles;
    } cases[] = {
        {{}, 0},
        {{"-q"}, 0},
        {{"--json"}, DEFAULT_ARTICLES},
        {{"--check"}, DEFAULT_ARTICLES},
        {{"--prometheus", "m.prom"}, DEFAULT_ARTICLES},
        {{"--html", "feeds.html"}, DEFAULT_ARTICLES},
        {{"--history", "h.db"}, DEFAULT_ARTICLES},
        {{"--json", "--articles", "0"}, 0},
        {{"--articles", "5"}, 5},
    };
    for (const auto& c : cases) {
        // The label takes the first argument, and the empty case is kept from indexing an empty
        // vector.
        EXPECT_EQ(read_command_line(c.arguments).plan.articles, c.articles)
            << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    }
    // Asks the rule directly, without the parser: each flag tells whether one output measures
    // feeds, and a single true among them is enough.
    EXPECT_EQ(default_articles({false, false}), 0);
    EXPECT_EQ(default_articles({false, true}), DEFAULT_ARTICLES) << "any output that measures";
}

} // namespace
} // namespace feedwatch
