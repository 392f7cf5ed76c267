/*
 * Turns a survey's outcome and the judgement made of it into monitoring text, without deciding any
 * state itself. check_performance() first collects numbers from the outcome into perf_datum
 * values; render_check() and render_passive_results() then take that list beside the judgement and
 * write it out through perf_text(). Problems become sentences in problem_text(), which the
 * summary, the per-problem lines and the per-server lines share. The functions keep no state
 * between calls, so the caller carries the performance list from one step to the next. Text from
 * outside is cleaned piece by piece, before the separators the format needs are added around it.
 */
#include "report/check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "model/number_text.h"
#include "words/words.h"

namespace feedwatch {

namespace {

constexpr std::int64_t SECONDS_PER_MINUTE = 60;
constexpr std::int64_t SECONDS_PER_HOUR = 3600;
constexpr std::int64_t SECONDS_PER_DAY = 86400;
// A probe is timed to its polls, a second apart at best.
constexpr int PROBE_DECIMALS = 1;
// Where a passive result's output is cut: U+2026, the horizontal ellipsis.
constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";

// Names come from the configuration: no line breaks or bars that would end
// the status line or start performance data early.
std::string printable(std::string_view text) {
    // Each offending byte is replaced by one '?', so the length stays the same: "a|b" and a line
    // break become "a?b?". Bytes from 0x80 up pass unchanged, which keeps UTF-8 names whole. The
    // cast to unsigned char matters for that: where char is signed, 0xE2 would be negative,
    // compare below 0x20 and be replaced.
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '|') {
            c = '?';
        }
    }
    return out;
}

// Ranges, minimum and maximum start out unset, and perf_text() writes an unset one as an empty or
// dropped field. A caller adds just those that apply to its measure.
perf_datum make_datum(std::string label, std::int64_t value, std::string unit = {}) {
    perf_datum datum;
    datum.label = std::move(label);
    datum.value = value;
    datum.unit = std::move(unit);
    return datum;
}

// The check's own words for a fault of the configuration.
std::string fault_text(const config_fault& fault) {
    switch (fault.kind) {
    case config_fault_kind::no_server:
        return "no server under [Hosts]";
    case config_fault_kind::no_group:
        return "no group under [Groups]";
    case config_fault_kind::malformed_entry:
        return "malformed server entry: " + fault.detail;
    case config_fault_kind::extra_host:
        return "host entry ignored, too many servers";
    case config_fault_kind::extra_group:
        return "group entry ignored, too many groups";
    case config_fault_kind::before_header:
        return "line ignored, not under [Hosts] or [Groups]";
    case config_fault_kind::too_long:
        return "line ignored, too long";
    case config_fault_kind::unknown_rule:
        return "unknown rule '" + fault.detail + "'";
    case config_fault_kind::malformed_rule:
        return "malformed rule: " + fault.detail;
    case config_fault_kind::malformed_group:
        break; // told by the group's own outcome
    }
    return "fault";
}

// Every label made here begins with the server's entry and a blank. render_passive_results() picks
// a server's own data by that prefix, so a change of the label's start must be made there too.
std::string perf_label(const server_result& server, const group_result& group,
                       std::string_view what) {
    return server.entry + " " + group.name + " " + std::string(what);
}

void add_group_performance(const server_result& server, const check_thresholds& thresholds,
                           std::vector<perf_datum>& performance) {
    for (const auto& group : server.groups) {
        // A group without a judged lag gives no lag datum at all, rather than a zero that would
        // read as a server fully up to date.
        if (const auto lag = judged_lag(group)) {
            auto datum = make_datum(perf_label(server, group, "lag"), *lag, "s");
            // A lag beyond the threshold alerts: the threshold is the range's end.
            datum.warn = number_text(thresholds.lag_warning.count());
            datum.crit = number_text(thresholds.lag_critical.count());
            datum.min = 0;
            performance.push_back(std::move(datum));
        }
        // A count a hostile server made of the password is withheld.
        if (const auto count = group.count.shown()) {
            performance.push_back(make_datum(perf_label(server, group, "articles"), *count));
        }
        // A missing count has a meaning just where the group yielded articles and propagation was
        // compared; otherwise the datum is left out.
        if (group.outcome == group_outcome::articles && group.propagation) {
            auto datum =
                make_datum(perf_label(server, group, "missing"), group.propagation->missing);
            // A count at the threshold alerts already.
            datum.warn = alert_from(thresholds.missing_warning);
            datum.crit = alert_from(thresholds.missing_critical);
            datum.min = 0;
            performance.push_back(std::move(datum));
        }
    }
}

// Declared ahead because problem_text() uses it before its definition further down. The unnamed
// namespaces of one source file are the same namespace, so both name one function.
std::string counted(std::int64_t count, std::string_view one, std::string_view many);

// `none` shares the closing text with a value outside the enumeration, so the sentence built
// around it in problem_text() is complete in either case.
std::string_view unasked_reason_text(unasked_reason reason) {
    switch (reason) {
    case unasked_reason::none:
        break;
    case unasked_reason::connection_lost:
        return "connection lost";
    case unasked_reason::refused:
        return "refused";
    case unasked_reason::time_limit:
        return "time limit";
    case unasked_reason::reply_bound:
        return "reply timed out";
    }
    return "not answered";
}
// What is left of a certificate, to the hour (to the minute within one).
std::int64_t coarse(std::int64_t seconds) {
    // Rounds down, so the time left is never overstated: 7500 seconds become 7200 (two hours),
    // 1510 become 1500 (25 minutes), and anything from 1 to 59 becomes 0. Zero and negative
    // values, a certificate already at its end, are passed on as they are.
    const std::int64_t unit = seconds >= SECONDS_PER_HOUR ? SECONDS_PER_HOUR : SECONDS_PER_MINUTE;
    return seconds > 0 ? seconds - seconds % unit : seconds;
}

// "3.204s": a time measured in milliseconds.
std::string milliseconds_text(std::int64_t milliseconds) {
    constexpr std::int64_t MS_PER_SECOND = 1000;
    // The remainder loses its leading zeros as a number, so they are put back: 3004 leaves "4",
    // which is padded to "004" and gives "3.004s" instead of "3.4s". The std::min keeps the
    // unsigned subtraction from wrapping should the text be longer than three characters.
    std::string fraction = number_text(milliseconds % MS_PER_SECOND);
    fraction.insert(0, 3 - std::min<std::size_t>(3, fraction.size()), '0');
    return number_text(milliseconds / MS_PER_SECOND) + "." + fraction + "s";
}

} // namespace

// The numeric fields change meaning with the kind: `count` holds milliseconds for slow_greeting,
// articles for missing and hundredths of a percent for completion, while `limit` is a duration for
// lag, an article count for missing and the total asked about for unasked. Whoever fills in a
// check_problem must keep to the reading used here. The text is returned uncleaned; render_check()
// and render_passive_results() pass it through printable().
std::string problem_text(const check_problem& problem) {
    std::string subject = problem.server;
    if (!problem.group.empty()) {
        subject += " " + problem.group;
    }
    // There is no default label, so a compiler that warns of unhandled enumerators can point at a
    // newly added kind. Until it has a case, such a problem is written as its bare subject.
    switch (problem.kind) {
    case problem_kind::no_response:
        return subject + ": no response";
    case problem_kind::name_not_found:
        return subject + ": name not found";
    case problem_kind::connection_refused:
        return subject + ": connection refused";
    case problem_kind::connect_timed_out:
        return subject + ": timed out connecting";
    case problem_kind::connect_failed:
        return subject + ": not connected" +
               (problem.detail.empty() ? "" : " (" + problem.detail + ")");
    case problem_kind::tls_failed:
        return subject + ": TLS not set up";
    case problem_kind::refused:
        return subject + ": service refused" +
               (problem.detail.empty() ? "" : " (" + problem.detail + ")");
    case problem_kind::no_greeting:
        return subject + ": no greeting";
    case problem_kind::bad_greeting:
        return subject + ": bad greeting" +
               (problem.detail.empty() ? "" : " (" + problem.detail + ")");
    case problem_kind::timed_out:
        return subject + ": not finished within " + readable_duration(problem.limit);
    case problem_kind::certificate:
        return subject + ": certificate expires in " + readable_duration(coarse(problem.seconds)) +
               " (" + (problem.state == check_state::critical ? "critical" : "warning") +
               " below " + readable_duration(problem.limit) + ")";
    case problem_kind::slow_greeting:
        return subject + ": greeting after " + milliseconds_text(problem.count) + " (" +
               (problem.state == check_state::critical ? "critical" : "warning") + " beyond " +
               readable_duration(problem.limit) + ")";
    case problem_kind::group_refused:
        return subject + ": refused" + (problem.detail.empty() ? "" : " (" + problem.detail + ")");
    case problem_kind::config_fault: {
        std::string where = problem.detail;
        if (problem.fault && problem.fault->line > 0) {
            where += ":" + number_text(static_cast<std::int64_t>(problem.fault->line));
        }
        return where + ": " + (problem.fault ? fault_text(*problem.fault) : "fault");
    }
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
    case problem_kind::head_refused:
        return subject + ": header of the newest article refused" +
               (problem.detail.empty() ? "" : " (" + problem.detail + ")");
    case problem_kind::no_date:
        return subject + ": newest article has no Date";
    case problem_kind::date_unreadable:
        return subject + ": date of the newest article not readable";
    case problem_kind::dates_unreadable:
        return subject + ": dates unreadable";
    case problem_kind::lag:
        return subject + ": " + readable_duration(problem.seconds) +
               " behind the freshest server (" +
               (problem.state == check_state::critical ? "critical" : "warning") + " beyond " +
               readable_duration(problem.limit) + ")";
    // The subject is the group alone, since the feed stopped on all servers; `detail` names the
    // server that was freshest.
    case problem_kind::feed_stopped:
        return problem.group + ": nothing newer than " + readable_duration(problem.seconds) +
               " on any server (max age " + readable_duration(problem.limit) + "), freshest on " +
               problem.detail;
    // "from" and not "beyond": a count equal to the limit is already a problem, whereas a lag must
    // pass its limit. The ranges in add_group_performance() draw the same distinction.
    case problem_kind::missing:
        return subject + ": " + counted(problem.count, "article", "articles") +
               " missing that other servers carry (" +
               (problem.state == check_state::critical ? "critical" : "warning") + " from " +
               number_text(problem.limit) + ")";
    case problem_kind::held_alone:
        return subject + ": " + counted(problem.count, "article", "articles") +
               " on this server alone (its outgoing feed?)";
    case problem_kind::unasked:
        return subject + ": could not ask " + number_text(problem.count) + " of " +
               counted(problem.limit, "article", "articles") + ": " +
               std::string(unasked_reason_text(problem.reason));
    case problem_kind::cannot_run:
        return problem.detail;
    case problem_kind::output_not_written:
        return problem.detail + " not written";
    case problem_kind::malformed_group:
        return "group entry " + problem.group + " malformed, never sent";
    // Both the measured share and its limit are held in hundredths of a percent and converted
    // alike, so the two figures in the sentence can be compared directly.
    case problem_kind::completion:
        return subject + ": completion " + percent_text(hundredths_percent(problem.count)) +
               " over " + readable_duration(problem.seconds) + " (" +
               (problem.state == check_state::critical ? "critical" : "warning") + " below " +
               percent_text(hundredths_percent(problem.limit)) + ")";
    case problem_kind::retention:
        return subject + ": keeps " + readable_duration(retention_kept(problem.seconds)) +
               ", expected " + readable_duration(problem.limit);
    // A posting failure need not belong to one server; with no subject the leading ": " is left
    // out as well.
    case problem_kind::probe_not_posted:
        return (subject.empty() ? "" : subject + ": ") + "probe not posted: " + problem.detail;
    case problem_kind::probe_delay:
        return subject + ": probe arrived after " + readable_duration(problem.seconds) + " (" +
               (problem.state == check_state::critical ? "critical" : "warning") + " beyond " +
               readable_duration(problem.limit) + ")";
    case problem_kind::probe_not_arrived:
        return subject + ": probe not arrived within " + readable_duration(problem.limit);
    case problem_kind::carried:
        return subject + ": carried, expected not carried";
    case problem_kind::no_such_host:
        return problem.detail + ": no [Hosts] entry of " + problem.server;
    }
    return subject;
}

namespace {

std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    return number_text(count) + " " + std::string(count == 1 ? one : many);
}

// Relies on the judgement's problems being ordered worst first, since just the front one is told
// in full. With three problems the text is the first one's followed by ", and 2 more problems".
// The no-problem form leaves out the lag when none was judged.
std::string summary_text(const survey_judgement& judgement) {
    if (judgement.problems.empty()) {
        std::string text = number_text(judgement.servers_reached) + " of " +
                           counted(judgement.servers_surveyed, "server", "servers") + " reached, " +
                           counted(judgement.groups, "group", "groups");
        if (judgement.largest_lag) {
            text += ", largest lag " + readable_duration(*judgement.largest_lag);
        }
        return text;
    }
    std::string text = problem_text(judgement.problems.front());
    if (const auto more = judgement.problems.size() - 1; more > 0) {
        text +=
            ", and " + counted(static_cast<std::int64_t>(more), "more problem", "more problems");
    }
    return text;
}

// Single quotes always; a quote inside is doubled, and an equals sign, which
// no label may hold, becomes an underscore.
std::string quoted_label(std::string_view label) {
    // printable() runs first, so bars and control bytes are gone before the quoting rules apply:
    // it's=a|b becomes 'it''s_a?b'.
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

// Fixed decimals, the same in every locale.
std::string seconds_text(double seconds, int decimals) {
    std::array<char, 32> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), seconds,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    return std::string(digits.data(), end);
}

// Writes a measured time from `seconds` when that is set, and `value` otherwise; the unit is
// attached to the value alone, not to the ranges or bounds.
std::string perf_text(const perf_datum& datum) {
    std::array<std::string, 5> fields{
        (datum.seconds ? seconds_text(*datum.seconds, datum.decimals) : number_text(datum.value)) +
        datum.unit};
    const std::array<std::optional<std::string>, 4> rest{
        datum.warn, datum.crit, datum.min ? std::optional(number_text(*datum.min)) : std::nullopt,
        datum.max ? std::optional(number_text(*datum.max)) : std::nullopt};
    // `used` ends one past the last field that is set, so trailing empty fields are dropped while
    // empty ones in between keep their semicolons, because the format goes by position. Two of
    // three servers reached, with a minimum of 0 and no ranges, gives 'servers reached'=2;;;0;3,
    // and a bare article count has no semicolon.
    std::size_t used = 1;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i]) {
            fields[i + 1] = *rest[i];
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

std::vector<perf_datum> check_performance(const survey_outcome& outcome,
                                          const check_thresholds& thresholds) {
    std::vector<perf_datum> performance;
    int reached = 0;
    for (const auto& server : outcome.servers) {
        // A skipped server is counted, never named.
        const bool skipped = skipped_server(thresholds, server.host);
        if (greeted(server)) {
            ++reached;
        }
        if (skipped) {
            continue;
        }
        if (greeted(server)) {
            // The thresholds are narrowed to this server before its groups are measured, so the
            // ranges written out can differ from one server to the next.
            add_group_performance(server, thresholds_for_server(thresholds, server.host),
                                  performance);
        }
        if (server.greeting_seconds) {
            // The 0 is a placeholder that perf_text() never writes once `seconds` is set. A time
            // threshold that was not given leaves its range empty, and the time is then shown
            // without one.
            auto time = make_datum(server.entry + " time", 0, "s");
            time.seconds = *server.greeting_seconds;
            time.min = 0;
            if (thresholds.time_warning) {
                time.warn = number_text(thresholds.time_warning->count());
            }
            if (thresholds.time_critical) {
                time.crit = number_text(thresholds.time_critical->count());
            }
            performance.push_back(std::move(time));
        }
    }
    if (outcome.probe) {
        for (const auto& arrival : outcome.probe->arrivals) {
            // `position` is an index into the outcome's servers. The bound is tested first, and an
            // arrival outside the list counts as not skipped.
            const bool skipped = arrival.position < outcome.servers.size() &&
                                 skipped_server(thresholds, outcome.servers[arrival.position].host);
            // A probe that has not arrived has no delay to chart; problem_text() has a sentence of
            // its own for that.
            if (!arrival.seconds || skipped) {
                continue;
            }
            auto delay = make_datum(arrival.entry + " probe", 0, "s");
            delay.seconds = *arrival.seconds;
            delay.decimals = PROBE_DECIMALS;
            delay.warn = number_text(thresholds.delay_warning.count());
            delay.crit = number_text(thresholds.delay_critical.count());
            delay.min = 0;
            performance.push_back(std::move(delay));
        }
    }
    auto servers_reached = make_datum("servers reached", reached);
    servers_reached.min = 0;
    servers_reached.max = static_cast<std::int64_t>(outcome.servers.size());
    performance.push_back(std::move(servers_reached));
    // Held at zero because the end can lie before the start if the clock was set back meanwhile:
    // started at 105 and finished at 100 gives 0, not -5, which would contradict the minimum of 0.
    auto duration =
        make_datum("duration", std::max<std::int64_t>(0, outcome.finished - outcome.started), "s");
    duration.min = 0;
    performance.push_back(std::move(duration));
    return performance;
}

std::string render_check(const survey_judgement& judgement,
                         std::span<const perf_datum> performance) {
    // A check that did not run has nothing measured, so performance data passed along is ignored
    // and no problem or notice lines follow.
    if (judgement.not_run) {
        return "FEEDWATCH UNKNOWN - " + printable(*judgement.not_run) + "\n";
    }
    // Only the summary is cleaned, not the finished line: printable() would otherwise turn the "
    // |" and the line breaks added below into question marks.
    std::string text =
        "FEEDWATCH " + state_name(judgement.state) + " - " + printable(summary_text(judgement));
    if (!performance.empty()) {
        text += " |";
        for (const auto& datum : performance) {
            // Appended apart: g++ 12 at -O3 warns falsely (-Wrestrict) on " " + string.
            text += ' ';
            text += perf_text(datum);
        }
    }
    text += "\n";
    // The first problem appears again here although the summary holds it, so that this list is
    // complete by itself.
    for (const auto& problem : judgement.problems) {
        text += state_name(problem.state) + ": " + printable(problem_text(problem)) + "\n";
    }
    for (const auto& notice : judgement.notices) {
        text += "NOTICE: " + printable(problem_text(notice)) + "\n";
    }
    return text;
}

std::string alert_from(std::int64_t least) {
    // "N" alerts above N; "~:N" alerts above N however low it is.
    return least >= 1 ? number_text(least - 1) : "~:" + number_text(least - 1);
}

namespace {

// A field of the external command: no separator, no line break.
std::string command_field(std::string_view text) {
    // For the host and service fields, where a semicolon would shift all that follows. The output
    // comes last in the command and is cleaned by printable() alone, so the semicolons inside
    // performance data survive.
    std::string out = printable(text);
    std::replace(out.begin(), out.end(), ';', '?');
    return out;
}

// The problems that make the server's state, worst first, as the check's
// summary reads: its own, and those of a group it has (a feed stopped on
// every server is stopped on this one).
std::string server_summary(const survey_judgement& judgement, std::size_t index,
                           std::size_t groups) {
    // Holds pointers into judgement.problems, which stays untouched during the call, and keeps its
    // order, so the front is this server's worst problem. Problems of the whole run, such as a
    // configuration fault with no server, cell or group as subject, are not picked.
    std::vector<const check_problem*> own;
    for (const auto& problem : judgement.problems) {
        const problem_subject& subject = problem.subject;
        const bool of_server =
            ((subject.kind == subject_kind::server || subject.kind == subject_kind::cell) &&
             subject.server == index) ||
            (subject.kind == subject_kind::group && index < judgement.servers.size() &&
             subject.group < judgement.servers[index].groups.size());
        if (of_server) {
            own.push_back(&problem);
        }
    }
    if (own.empty()) {
        // `groups` is the number of groups in the survey, as the caller passes it, not the number
        // found on this server.
        return "reached, " + counted(static_cast<std::int64_t>(groups), "group", "groups");
    }
    std::string text = problem_text(*own.front());
    if (const auto more = own.size() - 1; more > 0) {
        text +=
            ", and " + counted(static_cast<std::int64_t>(more), "more problem", "more problems");
    }
    return text;
}

} // namespace

std::string fitted_passive_line(std::string_view head, std::string_view output,
                                std::span<const std::string> performance) {
    // The head and its line break are never cut.
    if (head.size() + CUT_MARK.size() + 1 > PASSIVE_LINE_LIMIT) {
        return {};
    }
    const std::size_t room = PASSIVE_LINE_LIMIT - head.size() - 1;
    std::string line(head);
    if (output.size() > room) {
        // With a head of 60 bytes `room` is 4096 - 60 - 1 = 4035. An output of 5000 bytes then
        // keeps 4032, and 60 + 4032 + 3 for the mark + 1 for the line break make exactly 4096.
        // output[keep] is a valid index because the output is longer than `room`.
        std::size_t keep = room - CUT_MARK.size();
        // Never within a UTF-8 sequence: back to the byte that starts one.
        while (keep > 0 && (static_cast<unsigned char>(output[keep]) & 0xC0U) == 0x80U) {
            --keep;
        }
        line.append(output.substr(0, keep)).append(CUT_MARK);
        return line + "\n";
    }
    line.append(output);
    char separator = '|';
    for (const auto& datum : performance) {
        // Counts the separator before the datum and the line break after it, so a line of exactly
        // PASSIVE_LINE_LIMIT bytes still fits. A shorter datum further on is not tried.
        if (line.size() + 1 + datum.size() + 1 > PASSIVE_LINE_LIMIT) {
            break; // the data that follow are left out with it
        }
        line.append(1, separator).append(datum);
        // The bar goes before the first datum only; a second one would not separate data. If no
        // datum fits, the line has no bar at all.
        separator = ' ';
    }
    return line + "\n";
}

// The outcome's and the judgement's servers are matched by index, so both must come from the same
// survey in the same order. `performance` is the whole run's list, from which each server takes
// its share.
std::string render_passive_results(const survey_outcome& outcome, const survey_judgement& judgement,
                                   std::span<const perf_datum> performance, std::int64_t now,
                                   std::string_view service) {
    std::string text;
    for (std::size_t i = 0; i < outcome.servers.size(); ++i) {
        const server_result& server = outcome.servers[i];
        if (server.host.empty()) {
            continue;
        }
        // A server the judgement does not reach is reported as unknown rather than passed over, so
        // the monitoring service still gets a result for it.
        const check_state state =
            i < judgement.servers.size() ? judgement.servers[i].state : check_state::unknown;
        const std::string head = "[" + number_text(now) + "] PROCESS_SERVICE_CHECK_RESULT;" +
                                 command_field(server.host) + ";" + command_field(service) + ";" +
                                 number_text(exit_status_of(state)) + ";";
        if (i < judgement.servers.size() && judgement.servers[i].skipped) {
            // The engine's service stays fresh, and says why it is not judged.
            text += fitted_passive_line(head, "FEEDWATCH " + state_name(state) + " - skipped", {});
            continue;
        }
        const std::string output =
            "FEEDWATCH " + state_name(state) + " - " +
            printable(server_summary(judgement, i, outcome.group_list.size()));
        // The blank at the end keeps an entry from claiming the data of another that merely starts
        // alike: "a.test " does not match "a.test2 time".
        const std::string own = server.entry + " ";
        std::vector<std::string> data;
        for (const auto& datum : performance) {
            if (datum.label.starts_with(own)) {
                data.push_back(perf_text(datum));
            }
        }
        text += fitted_passive_line(head, output, data);
    }
    return text;
}

std::string check_summary(const survey_judgement& judgement) {
    return summary_text(judgement);
}

std::int64_t retention_kept(std::int64_t seconds) {
    // Unlike coarse(), this also rounds to whole days: 200000 seconds become 172800 (two days) and
    // 5000 become 3600. Rounding down means a server is never said to keep articles longer than it
    // does.
    const std::int64_t unit = seconds >= SECONDS_PER_DAY    ? SECONDS_PER_DAY
                              : seconds >= SECONDS_PER_HOUR ? SECONDS_PER_HOUR
                                                            : SECONDS_PER_MINUTE;
    return seconds > 0 ? seconds - seconds % unit : seconds;
}

double hundredths_percent(std::int64_t hundredths) {
    // The division is by a floating-point 100, so the fraction survives: 9091 gives 90.91, where
    // integer division would give 90.
    return static_cast<double>(hundredths) / 100.0;
}

} // namespace feedwatch
