/*
 * Turns the program's arguments into a plan for the run, a request for help or the version, or a
 * refusal with its reason. read_command_line first looks ahead for --check, then walks the
 * arguments in order: read_option_word splits each into an option and a glued value, and the
 * option's table row decides whether apply_flag or apply_value takes it. The first problem ends
 * the walk. Comparisons between options, and defaults that depend on other options, wait until the
 * walk is over, so they hold in whatever order the options were written.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "words/words.h"

#include "config/config.h"
#include "nntp/group_entry.h"
#include "nntp/probe.h"

namespace feedwatch {

namespace {

// The defaults and limits in this text are written by hand, not built from the constants, so a
// change to a limit, a default or a row of OPTIONS has to be made here too.
constexpr std::string_view USAGE =
    "Usage: feedwatch [options]\n"
    "\n"
    "Surveys the news servers listed in feedwatch.ini, in the current directory,\n"
    "over NNTP: whether each answers and allows posting, and for each newsgroup\n"
    "whether it is carried, its article count and the Date of its newest article.\n"
    "The dialogue is echoed on standard output; the table replaces news.txt, in\n"
    "the current directory, once it is complete.\n"
    "\n"
    "feedwatch.ini:\n"
    "  [Hosts]   up to 12 servers, one a line: name, name:port, an IPv4 address,\n"
    "            an IPv6 address ([address]:port to give a port), each optionally\n"
    "            after nntp:// (plain, port 119, the default) or nntps:// (TLS,\n"
    "            port 563); --max-hosts takes more\n"
    "  [Groups]  up to 5 newsgroups, one a line; --max-groups takes more\n"
    "\n"
    "A server that asks for a login gets the one ~/.netrc holds for its host,\n"
    "over nntps:// only; a server in transit mode is asked for MODE READER.\n"
    "\n"
    "Options (a value follows as the next argument or after '='):\n"
    "  -q, --quiet            no dialogue; only problems, on standard error (with\n"
    "                         --check: nothing at all when the check is OK)\n"
    "  -f, --config FILE      read the servers and groups from FILE\n"
    "                         (default: feedwatch.ini)\n"
    "  --expect FILE          judge each peer by the rules of FILE: a group it does\n"
    "                         not carry, its own lag limits or retention, or skip\n"
    "                         it (man feedwatch: Expectations)\n"
    "  -o, --output FILE      replace FILE with the report (default: news.txt)\n"
    "  --json                 standard output holds a JSON document of the results\n"
    "  --check                standard output holds one monitoring-check result\n"
    "                         only; the exit status is its state\n"
    "  -w, --warning TIME     with --check: a server more than TIME behind the\n"
    "                         other servers in a group is a warning (default: 1h)\n"
    "  -c, --critical TIME    ... more than TIME behind is critical (default: 6h)\n"
    "  --max-age TIME         with --check: a group whose freshest article on any\n"
    "                         server is older than TIME is critical (default: off)\n"
    "  --cert-warning TIME    with --check: a TLS server's certificate that expires\n"
    "                         within TIME is a warning (default: 21d)\n"
    "  --cert-critical TIME   ... within TIME is critical (default: 7d)\n"
    "  --time-warning TIME    with --check: a server whose greeting took longer\n"
    "                         than TIME is a warning (default: off)\n"
    "  --time-critical TIME   ... longer than TIME is critical (default: off)\n"
    "  -t, --timeout TIME     end the whole run after TIME, with what every server\n"
    "                         had answered by then (default: 50s with --check,\n"
    "                         none otherwise)\n"
    "  --prometheus FILE      also replace FILE with the results as metrics for\n"
    "                         Prometheus\n"
    "  --html FILE            also replace FILE with a status page of the results\n"
    "  --history FILE         add the run to the SQLite database FILE, made when\n"
    "                         missing\n"
    "  --keep TIME            with --history: delete the runs started more than\n"
    "                         TIME ago (default: 90d)\n"
    "  -j, --jobs N           survey N servers at once, 1 to 12 or --max-hosts\n"
    "                         (default: 1)\n"
    "  --nagios-results FILE  also write each server's passive result, as an\n"
    "                         external command, to FILE (an engine's command\n"
    "                         pipe, or a file)\n"
    "  --nagios-service NAME  the service of those results (default: news feed)\n"
    "  --max-hosts N          take up to N servers of [Hosts], 1 to 256 (default: 12)\n"
    "  --max-groups N         take up to N groups of [Groups], 1 to 64 (default: 5)\n"
    "  --articles N           read the overview of each group's N newest articles,\n"
    "                         0 to 100, and ask every server for the others'\n"
    "                         (default: 20 with --json, --check, --prometheus,\n"
    "                         --html or --history, else 0)\n"
    "  --grace TIME           articles younger than TIME are not asked about\n"
    "                         (default: 10m)\n"
    "  --missing-warning N    with --check: a server missing N of the others'\n"
    "                         articles is a warning (default: 1)\n"
    "  --missing-critical N   ... missing N is critical (default: 10)\n"
    "  --retention-warning TIME  with --check: a group whose oldest article is\n"
    "                         younger than TIME is a warning (default: off)\n"
    "  --completion-warning PERCENT  with --history and --check: a server that\n"
    "                         received less than PERCENT of a group's articles\n"
    "                         over a day or a week is a warning (default: off)\n"
    "  --completion-critical PERCENT  ... less than PERCENT is critical\n"
    "                         (default: off)\n"
    "  --probe GROUP          post a probe article to GROUP and time its arrival\n"
    "                         on every other server (nothing is posted without it)\n"
    "  --probe-via ENTRY      post it to this [Hosts] entry (default: the first\n"
    "                         server that allows posting)\n"
    "  --probe-from ADDRESS   the probe's From (default: feedwatch@ this machine's\n"
    "                         fully qualified name)\n"
    "  --probe-wait TIME      wait up to TIME for it (default: 5m, never past -t)\n"
    "  --delay-warning TIME   with --probe: a probe later than TIME is a warning\n"
    "                         (default: 2m)\n"
    "  --delay-critical TIME  ... later than TIME, or not arrived, is critical\n"
    "                         (default: 10m)\n"
    "  -h, --help             show this help and exit\n"
    "  --version              show the version and exit\n"
    "TIME is 90s, 30m, 6h, 2d, such parts together (1h30m, 2d12h) or a number of\n"
    "seconds. A warning threshold beyond its critical one is refused.\n"
    "\n"
    "Exit status:\n"
    "  0         the survey ran and news.txt was written\n"
    "  2         an unexpected argument or thresholds that contradict each other\n"
    "            (nothing read, written or contacted)\n"
    "  0, 1, 2, 3  with --check: OK, WARNING, CRITICAL, UNKNOWN (3 also for an\n"
    "            unexpected argument, a configuration not read or a report not\n"
    "            created)\n"
    "  10        feedwatch.ini could not be read, or news.txt not created\n"
    "  255       writing news.txt, the metrics file, the page or the history\n"
    "            failed; the previous one is kept\n"
    "  130, 143  interrupted by SIGINT or SIGTERM; the previous news.txt is kept\n"
    "  129, 131  ended by SIGHUP or SIGQUIT, as by SIGINT\n"
    "\n"
    "The report's cells and the console lines: man feedwatch\n";

// FEEDWATCH_VERSION has to be a macro that gives a string literal, since it is joined to its
// neighbours as adjacent literals.
constexpr std::string_view VERSION = "feedwatch " FEEDWATCH_VERSION "\n";

// More missing articles than all servers' overviews can show is a typing error.
// (checked once --max-hosts is known).
constexpr int MAX_MISSING = MAX_ARTICLES * static_cast<int>(MAX_HOSTS_LIMIT);

// The bound for the hosts actually allowed: with 100 articles and 12 hosts it is 1200, with
// --max-hosts 2 it is 200.
int most_missing(const list_limits& limits) {
    return MAX_ARTICLES * static_cast<int>(limits.hosts);
}

// For counts that parsed well but exceed a bound known only at the end. The number is printed, not
// the user's spelling: "-j 013" against 12 hosts is refused as '13'.
std::string count_refused(std::string_view written, int most, std::int64_t value) {
    return "option '" + std::string(written) + "' takes a number from 1 to " +
           std::to_string(most) + ", not '" + std::to_string(value) + "'";
}

constexpr std::string_view DURATION_FORMS = "90s, 30m, 6h, 2d, 1h30m or seconds";

// A new option needs an entry here, a row in OPTIONS and a case in apply_flag or apply_value,
// whichever its takes_value leads to.
enum class option_id {
    quiet,
    config,
    expect,
    output,
    json,
    check,
    warning,
    critical,
    max_age,
    cert_warning,
    cert_critical,
    time_warning,
    time_critical,
    timeout,
    prometheus,
    html,
    history,
    keep,
    jobs,
    nagios_results,
    nagios_service,
    max_hosts,
    max_groups,
    articles,
    grace,
    missing_warning,
    missing_critical,
    retention_warning,
    completion_warning,
    completion_critical,
    probe,
    probe_via,
    probe_from,
    probe_wait,
    delay_warning,
    delay_critical,
    help,
    version
};

// takes_value settles two things at once: whether the following argument is consumed, and which
// function receives the option. check_asked and read_command_line both rely on it, so that they
// agree on which arguments are values.
struct known_option {
    option_id id;
    char short_name; // '\0': long form only
    std::string_view long_name;
    bool takes_value;
};

// The size must equal the number of rows. One row too many does not compile; one too few leaves an
// empty entry with an empty long name, which "--=x" would then match.
constexpr std::array<known_option, 38> OPTIONS{{
    {option_id::quiet, 'q', "quiet", false},
    {option_id::config, 'f', "config", true},
    {option_id::expect, '\0', "expect", true},
    {option_id::output, 'o', "output", true},
    {option_id::json, '\0', "json", false},
    {option_id::check, '\0', "check", false},
    {option_id::warning, 'w', "warning", true},
    {option_id::critical, 'c', "critical", true},
    {option_id::max_age, '\0', "max-age", true},
    {option_id::cert_warning, '\0', "cert-warning", true},
    {option_id::cert_critical, '\0', "cert-critical", true},
    {option_id::time_warning, '\0', "time-warning", true},
    {option_id::time_critical, '\0', "time-critical", true},
    {option_id::timeout, 't', "timeout", true},
    {option_id::prometheus, '\0', "prometheus", true},
    {option_id::html, '\0', "html", true},
    {option_id::history, '\0', "history", true},
    {option_id::keep, '\0', "keep", true},
    {option_id::jobs, 'j', "jobs", true},
    {option_id::nagios_results, '\0', "nagios-results", true},
    {option_id::nagios_service, '\0', "nagios-service", true},
    {option_id::max_hosts, '\0', "max-hosts", true},
    {option_id::max_groups, '\0', "max-groups", true},
    {option_id::articles, '\0', "articles", true},
    {option_id::grace, '\0', "grace", true},
    {option_id::missing_warning, '\0', "missing-warning", true},
    {option_id::missing_critical, '\0', "missing-critical", true},
    {option_id::retention_warning, '\0', "retention-warning", true},
    {option_id::completion_warning, '\0', "completion-warning", true},
    {option_id::completion_critical, '\0', "completion-critical", true},
    {option_id::probe, '\0', "probe", true},
    {option_id::probe_via, '\0', "probe-via", true},
    {option_id::probe_from, '\0', "probe-from", true},
    {option_id::probe_wait, '\0', "probe-wait", true},
    {option_id::delay_warning, '\0', "delay-warning", true},
    {option_id::delay_critical, '\0', "delay-critical", true},
    {option_id::help, 'h', "help", false},
    {option_id::version, '\0', "version", false},
}};

// One argument read as an option: which, as written, and a value glued to it
// ("--config=FILE", "-fFILE").
struct option_word {
    // Null when the argument is no known option, or when letters are glued to a short flag;
    // callers test it before anything else.
    const known_option* option = nullptr;
    // This view and the glued one point into the argument itself, which must outlive them.
    std::string_view written;
    // None and empty differ: "--config=" has an empty glued value and is refused for want of one,
    // while "--config" takes the next argument.
    std::optional<std::string_view> glued;
};

// Names match in full only: "--conf" is not taken for "--config". The pointer leads into the
// constant table and stays valid for the whole run.
const known_option* find_long(std::string_view name) {
    const auto found = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                    [name](const known_option& o) { return o.long_name == name; });
    return found == OPTIONS.end() ? nullptr : &*found;
}

// A name of '\0' would match the first row that has only a long form. Arguments made from C
// strings cannot hold one, so the case does not arise.
const known_option* find_short(char name) {
    const auto found = std::find_if(OPTIONS.begin(), OPTIONS.end(),
                                    [name](const known_option& o) { return o.short_name == name; });
    return found == OPTIONS.end() ? nullptr : &*found;
}

// "--config=a=b" gives "--config" and "a=b", since only the first '=' splits; "-w2h" gives "-w"
// and "2h". A lone "-", a lone "--" and a plain word leave the option null, so there are no
// positional arguments and no end-of-options mark.
option_word read_option_word(std::string_view argument) {
    option_word word;
    if (argument.size() > 2 && argument.starts_with("--")) {
        const auto equals = argument.find('=');
        // Without a '=' the position is npos and the whole argument is kept.
        word.written = argument.substr(0, equals);
        word.option = find_long(word.written.substr(2));
        if (equals != std::string_view::npos) {
            word.glued = argument.substr(equals + 1);
        }
    } else if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-') {
        word.written = argument.substr(0, 2);
        word.option = find_short(argument[1]);
        if (argument.size() > 2) {
            word.glued = argument.substr(2);
            // Letters may not be bundled: "-qv" is not "-q -v".
            if (word.option != nullptr && !word.option->takes_value) {
                word.option = nullptr;
            }
        }
    }
    return word;
}

std::string quoted(std::string_view text) {
    // Appended, not "'" + string: g++ 12 at -O3 warns falsely (-Wrestrict) on that.
    std::string result(1, '\'');
    result.append(text).push_back('\'');
    return result;
}

// A decimal count from `least` to `most`.
std::optional<int> parse_count(std::string_view text, int least, int most) {
    // Six digits end at 999999, so the sum below cannot overflow an int. Leading zeros count
    // towards them: "0000005" is refused for its seven characters.
    constexpr std::size_t MAX_COUNT_DIGITS = 6;
    // Digits alone are let through, so a sign, a blank or a unit fails here: "+5", " 5" and "5x"
    // are all no count.
    if (text.empty() || text.size() > MAX_COUNT_DIGITS ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    if (value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

// "99.5", "90", "99.95%": a share from 0 to 100 in plain decimals.
std::optional<double> parse_percent(std::string_view text) {
    // Counted after one closing '%' is dropped, so "99.95%" uses five of the eight.
    constexpr std::size_t MAX_PERCENT_CHARS = 8;
    if (text.ends_with('%')) {
        text.remove_suffix(1);
    }
    // Keeps out spellings that from_chars would accept as a number, such as "1e2", "inf" and
    // "nan". A bare "%" is empty by now and fails too.
    if (text.empty() || text.size() > MAX_PERCENT_CHARS ||
        !std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must have been used: "1.2.3" reads as 1.2 and stops at the second point, so
    // it is refused and not cut short.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 100) {
        return std::nullopt;
    }
    return value;
}

// Up to --max-hosts, checked once every option is read.
std::optional<int> parse_jobs(std::string_view text) {
    // The highest --max-hosts can go is the bound here, because that option may still follow.
    return parse_count(text, 1, static_cast<int>(MAX_HOSTS_LIMIT));
}

// Stores the value (--articles in `articles`, settled once every option is
// read); empty when it was taken, else why not.
std::string apply_value(run_plan& options, std::optional<int>& articles_given,
                        const option_word& word, std::string_view value) {
    // Three inputs end up here: an empty glued value, an empty argument, and an option that stands
    // last with nothing behind it.
    if (value.empty()) {
        return "option " + quoted(word.written) + " needs a value";
    }
    // Writes the target only when the duration parses, and otherwise returns the message. Options
    // that are off by default pass a local first, so that their optional field is set by a good
    // value alone.
    const auto duration_into = [&](std::chrono::seconds& target) -> std::string {
        const auto duration = parse_duration(value);
        if (!duration) {
            return "option " + quoted(word.written) + " takes a duration (" +
                   std::string(DURATION_FORMS) + "), not " + quoted(value);
        }
        target = *duration;
        return {};
    };
    // The caller has already made sure that the option is not null and takes a value.
    switch (word.option->id) {
    case option_id::config:
        options.config_path = value;
        return {};
    case option_id::expect:
        options.expect_path = std::string(value);
        return {};
    case option_id::output:
        options.report_path = value;
        return {};
    case option_id::prometheus:
        options.metrics_path = std::string(value);
        return {};
    case option_id::html:
        options.page_path = std::string(value);
        return {};
    case option_id::history:
        options.history_path = std::string(value);
        return {};
    case option_id::keep:
        return duration_into(options.history_keep);
    case option_id::warning:
        return duration_into(options.lag_warning);
    case option_id::critical:
        return duration_into(options.lag_critical);
    case option_id::max_age: {
        // An empty max_age means the threshold is off, so the field is filled only after a good
        // parse.
        std::chrono::seconds age{};
        auto problem = duration_into(age);
        if (problem.empty()) {
            options.max_age = age;
        }
        return problem;
    }
    case option_id::cert_warning:
        return duration_into(options.cert_warning);
    case option_id::cert_critical:
        return duration_into(options.cert_critical);
    case option_id::time_warning:
    // Both thresholds share the parsing; only the field that receives the limit depends on the
    // option.
    case option_id::time_critical: {
        std::chrono::seconds limit{};
        auto problem = duration_into(limit);
        if (problem.empty()) {
            (word.option->id == option_id::time_warning ? options.time_warning
                                                        : options.time_critical) = limit;
        }
        return problem;
    }
    case option_id::timeout: {
        std::chrono::seconds limit{};
        auto problem = duration_into(limit);
        // Zero is tested only after a good parse, so "-t abc" gets the message about duration
        // forms and "-t 0" the one about being above 0s.
        if (problem.empty() && limit.count() == 0) {
            problem = "option " + quoted(word.written) + " takes a duration above 0s";
        }
        if (problem.empty()) {
            options.timeout = limit;
        }
        return problem;
    }
    case option_id::jobs:
        if (const auto jobs = parse_jobs(value)) {
            options.jobs = *jobs;
            return {};
        }
        // The bound named is the --max-hosts read so far.
        return "option " + quoted(word.written) + " takes a number from 1 to " +
               std::to_string(options.limits.hosts) + ", not " + quoted(value);
    case option_id::nagios_results:
        options.nagios_results_path = std::string(value);
        return {};
    case option_id::nagios_service:
        options.nagios_service = std::string(value);
        return {};
    case option_id::max_hosts:
    case option_id::max_groups: {
        const bool hosts = word.option->id == option_id::max_hosts;
        const auto most = static_cast<int>(hosts ? MAX_HOSTS_LIMIT : MAX_GROUPS_LIMIT);
        // The floor of 1 matters for the cast as well: no negative number can turn into a huge
        // size, and a run always has room for one host and one group.
        if (const auto limit = parse_count(value, 1, most)) {
            (hosts ? options.limits.hosts : options.limits.groups) =
                static_cast<std::size_t>(*limit);
            return {};
        }
        return "option " + quoted(word.written) + " takes a number from 1 to " +
               std::to_string(most) + ", not " + quoted(value);
    }
    case option_id::articles:
        // 0 is a real answer and not the same as leaving the option out: "--json --articles 0"
        // reads no overviews, while "--json" alone gets DEFAULT_ARTICLES.
        if (const auto articles = parse_count(value, 0, MAX_ARTICLES)) {
            articles_given = *articles;
            return {};
        }
        return "option " + quoted(word.written) + " takes a number from 0 to " +
               std::to_string(MAX_ARTICLES) + ", not " + quoted(value);
    case option_id::grace:
        return duration_into(options.grace);
    case option_id::missing_warning:
    case option_id::missing_critical:
        // Only the widest bound is tested here. With 100 articles and 256 hosts it is 25600, which
        // fits the digits parse_count takes; the bound for the hosts allowed follows in
        // read_command_line.
        if (const auto missing = parse_count(value, 1, MAX_MISSING)) {
            (word.option->id == option_id::missing_warning ? options.missing_warning
                                                           : options.missing_critical) = *missing;
            return {};
        }
        return "option " + quoted(word.written) + " takes a number from 1 to " +
               std::to_string(most_missing(options.limits)) + ", not " + quoted(value);
    case option_id::retention_warning: {
        std::chrono::seconds kept{};
        auto problem = duration_into(kept);
        if (problem.empty()) {
            options.retention_warning = kept;
        }
        return problem;
    }
    case option_id::completion_warning:
    case option_id::completion_critical:
        // Each share may be given alone; the two are compared only when both are there.
        if (const auto percent = parse_percent(value)) {
            (word.option->id == option_id::completion_warning ? options.completion_warning
                                                              : options.completion_critical) =
                *percent;
            return {};
        }
        return "option " + quoted(word.written) + " takes a percentage from 0 to 100, not " +
               quoted(value);
    case option_id::probe:
        // A fault found by group_entry_fault is reported first, and the comma's own text fills in
        // only when there was none. Either way a value such as "a.b,c.d" never becomes the probe's
        // group.
        if (auto fault = std::string(group_entry_fault(value));
            !fault.empty() || value.find(',') != std::string_view::npos) {
            if (fault.empty()) {
                fault = "a comma, which would post to two groups";
            }
            return "option " + quoted(word.written) + " takes a newsgroup name, not " +
                   quoted(value) + ": " + fault;
        }
        options.probe_group = std::string(value);
        return {};
    case option_id::probe_via:
        options.probe_via = std::string(value);
        return {};
    case option_id::probe_from:
        // This fault text follows "takes" in the message, so it has to say what is wanted; the one
        // for --probe comes after a colon and says what is wrong.
        if (const auto fault = probe_from_fault(value); !fault.empty()) {
            return "option " + quoted(word.written) + " takes " + std::string(fault) + ", not " +
                   quoted(value);
        }
        options.probe_from = std::string(value);
        return {};
    case option_id::probe_wait: {
        // The field has a default and no "off" state, so it is written directly. A zero does reach
        // the plan, but the problem returned makes the caller refuse the run.
        auto problem = duration_into(options.probe_wait);
        if (problem.empty() && options.probe_wait.count() == 0) {
            problem = "option " + quoted(word.written) + " takes a duration above 0s";
        }
        return problem;
    }
    case option_id::delay_warning:
        return duration_into(options.delay_warning);
    case option_id::delay_critical:
        return duration_into(options.delay_critical);
    // Flags do not come here, as the caller sends them to apply_flag. An option that takes a value
    // but has no case above would be accepted and its value dropped without a word.
    default:
        return {};
    }
}

// The flags that together choose the output mode.
struct output_flags {
    // Kept apart from the mode, so that "-q --json" and "--json -q" end in the same one.
    bool quiet = false;
    bool json = false;
    bool check = false;
};

// --check goes before --json. The pair is refused later, and that refusal then carries a check
// mode.
output_mode mode_of(output_flags flags) {
    if (flags.check) {
        return flags.quiet ? output_mode::quiet_check : output_mode::check;
    }
    if (flags.json) {
        return flags.quiet ? output_mode::quiet_json : output_mode::json;
    }
    return flags.quiet ? output_mode::quiet_report : output_mode::report;
}

// Help and version are noted but do not end the reading: "--help --bogus" is still refused for its
// second argument.
void apply_flag(command_line& result, output_flags& flags, option_id id) {
    switch (id) {
    case option_id::quiet:
        flags.quiet = true;
        break;
    case option_id::json:
        flags.json = true;
        break;
    case option_id::check:
        flags.check = true;
        break;
    case option_id::help:
        result.action = requested_action::show_help;
        break;
    case option_id::version:
        // Help wins over the version, whatever their order.
        if (result.action != requested_action::show_help) {
            result.action = requested_action::show_version;
        }
        break;
    default:
        break;
    }
}

// Whether --check stands among the options: a value, "-o --check", is none.
bool check_asked(std::span<const char* const> arguments) {
    // This walk must step over values just as read_command_line does; otherwise the two would
    // disagree on whether --check is an option or a file's name.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const option_word word = read_option_word(arguments[i]);
        // An unknown word does not end the search: in "--bogus --check" the refusal of the first
        // still has to be given as a check result.
        if (word.option == nullptr) {
            continue;
        }
        // "--check=yes" does not count, since the flag takes no value; the main walk refuses it.
        if (word.option->id == option_id::check && !word.glued) {
            return true;
        }
        // A glued value uses up no further argument, so in "-ofile --check" the next word is still
        // examined.
        if (word.option->takes_value && !word.glued) {
            ++i; // its value
        }
    }
    return false;
}

// Keeps whatever was read so far, the mode above all, and only sets the action and the reason.
// Callers move their result in and must return at once.
command_line refused(command_line result, std::string problem) {
    result.action = requested_action::refuse;
    result.problem = std::move(problem);
    return result;
}

} // namespace

// What the outputs asked for read of each group when --articles is not given.
int articles_for(const run_plan& plan) {
    // Any mode other than the two report ones counts as an output that measures, so a mode added
    // later would read articles by default.
    return default_articles(
        {plan.mode != output_mode::report && plan.mode != output_mode::quiet_report,
         plan.metrics_path.has_value(), plan.page_path.has_value(), plan.history_path.has_value()});
}

// The arguments come without the program's name, since every element is read as an option and a
// leading "feedwatch" would be refused. None of the pointers may be null.
command_line read_command_line(std::span<const char* const> arguments) {
    command_line result;
    output_flags flags;
    // A monitoring engine must read its UNKNOWN, whatever came before --check.
    flags.check = check_asked(arguments);
    // Set before the walk, so that a refusal at the very first argument already has the check
    // mode. Only --check is looked up ahead; -q counts from where it stands.
    result.plan.mode = mode_of(flags);
    // Stays empty until --articles is read; the last one given wins.
    std::optional<int> articles;
    // How the jobs option was written, for a count beyond --max-hosts.
    std::string_view jobs_written = "--jobs";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const option_word word = read_option_word(argument);
        // Values are consumed together with their option, so a word that arrives here and is no
        // option belongs to nothing.
        if (word.option == nullptr) {
            return refused(std::move(result), "unexpected argument " + quoted(argument));
        }
        if (!word.option->takes_value) {
            if (word.glued) {
                return refused(std::move(result),
                               "option " + quoted(word.written) + " takes no value");
            }
            apply_flag(result, flags, word.option->id);
            // Renewed after each flag, so a later refusal carries the flags before it: "-q
            // --bogus" is refused in the quiet report mode.
            result.plan.mode = mode_of(flags);
            continue;
        }
        // Stays empty when the option is the last argument; apply_value turns that into "needs a
        // value".
        std::string_view value;
        if (word.glued) {
            value = *word.glued;
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, so "-o --json" names a file
            // "--json". Moving i on keeps the loop from reading it again as an option.
            value = arguments[++i];
        }
        // The last spelling is kept, as the last value is: after "-j 3 --jobs=20" a refusal speaks
        // of '--jobs'.
        if (word.option->id == option_id::jobs) {
            jobs_written = word.written;
        }
        if (auto problem = apply_value(result.plan, articles, word, value); !problem.empty()) {
            return refused(std::move(result), std::move(problem));
        }
    }
    // Help and version skip the comparisons below, so "--help --check --json" shows the help.
    // Their plan is left without the settled timeout and article count.
    if (result.action != requested_action::survey) {
        return result;
    }
    if (flags.check && flags.json) {
        return refused(std::move(result),
                       "options '--check' and '--json' both want standard output");
    }
    // This refers into result, which the calls below move from while their messages are being
    // built, in no fixed order. The messages may therefore read numbers through it, and whether an
    // optional is set, but not a string's text.
    run_plan& options = result.plan;
    // Equal thresholds pass. One given alone is held against the other's default: "-w 7h" is
    // refused because critical stands at 6h.
    if (options.lag_warning > options.lag_critical) {
        return refused(std::move(result), "warning threshold " +
                                              readable_duration(options.lag_warning.count()) +
                                              " is beyond the critical one, " +
                                              readable_duration(options.lag_critical.count()));
    }
    // A certificate warns first, with more time left than when critical.
    if (options.cert_warning < options.cert_critical) {
        return refused(std::move(result), "certificate warning threshold " +
                                              readable_duration(options.cert_warning.count()) +
                                              " is beyond the critical one, " +
                                              readable_duration(options.cert_critical.count()));
    }
    // "-j 20 --max-hosts 30" passes, while "-j 20" alone fails against the default of 12. The cast
    // is sound because parse_jobs takes nothing below 1.
    if (static_cast<std::size_t>(options.jobs) > options.limits.hosts) {
        return refused(
            std::move(result),
            count_refused(jobs_written, static_cast<int>(options.limits.hosts), options.jobs));
    }
    // Now that the hosts are known, the narrower bound applies: with --max-hosts 2 it is 200, so
    // "--missing-critical 250" is refused here although apply_value took it.
    for (const auto& [written, missing] :
         {std::pair{"--missing-warning", options.missing_warning},
          std::pair{"--missing-critical", options.missing_critical}}) {
        if (missing > most_missing(options.limits)) {
            return refused(std::move(result),
                           count_refused(written, most_missing(options.limits), missing));
        }
    }
    // Both are off by default, so there is something to compare only when both were given.
    if (options.time_warning && options.time_critical &&
        *options.time_warning > *options.time_critical) {
        return refused(std::move(result), "greeting time warning threshold " +
                                              readable_duration(options.time_warning->count()) +
                                              " is beyond the critical one, " +
                                              readable_duration(options.time_critical->count()));
    }
    // Comes after the bounds, so a count that is too large is reported as such first.
    // "--missing-warning 20" alone fails against the default critical count of 10.
    if (options.missing_warning > options.missing_critical) {
        return refused(std::move(result), "missing warning threshold " +
                                              std::to_string(options.missing_warning) +
                                              " is beyond the critical one, " +
                                              std::to_string(options.missing_critical));
    }
    // Compared even without --probe: "--delay-warning 15m" alone is refused against the default of
    // 10m.
    if (options.delay_warning > options.delay_critical) {
        return refused(std::move(result), "probe delay warning threshold " +
                                              readable_duration(options.delay_warning.count()) +
                                              " is beyond the critical one, " +
                                              readable_duration(options.delay_critical.count()));
    }
    // Only these two can be seen to have been given, being empty otherwise. --probe-wait and the
    // delay thresholds always hold a value, so they pass without --probe. When both are there,
    // --probe-via is the one named.
    if (!options.probe_group && (options.probe_via || options.probe_from)) {
        return refused(std::move(result), std::string("option '") +
                                              (options.probe_via ? "--probe-via" : "--probe-from") +
                                              "' needs '--probe'");
    }
    // Completion warns first, at a higher share than when critical.
    if (options.completion_warning && options.completion_critical &&
        *options.completion_warning < *options.completion_critical) {
        return refused(std::move(result), "completion warning threshold " +
                                              percent_text(*options.completion_warning) +
                                              " is beyond the critical one, " +
                                              percent_text(*options.completion_critical));
    }
    // Fills in only what the user left open, so a -t written before or after --check stands.
    if (check_mode(options.mode) && !options.timeout) {
        options.timeout = DEFAULT_CHECK_TIMEOUT;
    }
    // Has to wait until here: the default depends on the mode and on the metrics, page and history
    // paths, and each of those may come from the last argument.
    options.articles = articles.value_or(articles_for(options));
    return result;
}

// A single output that measures is enough; with none, or an empty list, no overviews are read.
int default_articles(std::initializer_list<bool> measuring_outputs) {
    return std::any_of(measuring_outputs.begin(), measuring_outputs.end(),
                       [](bool asked) { return asked; })
               ? DEFAULT_ARTICLES
               : 0;
}

std::string_view usage_text() {
    return USAGE;
}

std::string_view version_text() {
    return VERSION;
}

} // namespace feedwatch
