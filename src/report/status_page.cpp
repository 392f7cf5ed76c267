#include "report/status_page.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "model/feed_values.h"
#include "model/number_text.h"
#include "report/check.h"
#include "report/json.h"
#include "words/words.h"

namespace feedwatch {

namespace {

// What a value the survey does not know reads as.
constexpr std::string_view UNKNOWN_VALUE = "&#8212;";
// U+FFFD in UTF-8: what a NUL or a byte that is not UTF-8 is written as.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
// Room above and below the drawn line, so that a stroke at 0 or at the top
// shows whole.
constexpr int SPARKLINE_MARGIN = 2;
// A run that missed articles: a mark at the foot of the drawing.
constexpr int MISSING_MARK_WIDTH = 3;
constexpr int MISSING_MARK_HEIGHT = 4;

constexpr std::string_view PAGE_STYLE = R"(
body{font-family:system-ui,sans-serif;margin:1rem;color:#1f2328;background:#fff}
h1{font-size:1.3rem;margin:0 0 .3rem}
p{margin:.2rem 0}
.scroll{overflow-x:auto;-webkit-overflow-scrolling:touch;margin-top:1rem}
table{border-collapse:separate;border-spacing:0;min-width:100%}
th,td{border:1px solid #d0d7de;padding:.35rem .5rem;vertical-align:top;text-align:left;
white-space:nowrap;font-size:.9rem}
thead th{background:#f6f8fa}
th:first-child{position:sticky;left:0;z-index:1;background:#f6f8fa}
th[scope=row]{font-weight:normal;min-width:9rem;max-width:13rem;white-space:normal}
.entry{font-weight:bold;overflow-wrap:anywhere}
.detail{display:block;color:#57606a;font-size:.8rem;overflow-wrap:anywhere}
td{min-width:9rem}
.word{font-weight:bold;text-transform:uppercase}
.since{display:block;font-size:.8rem;white-space:normal;max-width:12rem}
.value{display:block;font-size:.8rem}
ul.ids{margin:.1rem 0;padding:0;list-style:none;font-size:.75rem;font-family:monospace}
svg.history{display:block;margin-top:.2rem}
svg.history path{fill:none;stroke:currentColor;stroke-width:1.5}
svg.history rect.missing{fill:#cf222e}
.axis{display:flex;justify-content:space-between;font-size:.7rem;color:#57606a}
.state-ok{background:#dafbe1;color:#116329}
.state-warning{background:#fff8c5;color:#7d4e00}
.state-critical{background:#ffebe9;color:#a40e26}
.state-unknown{background:#eaeef2;color:#424a53}
)";
// Only on a page with the probe column. Its room comes from the headings,
// which may wrap there: five long group names and it still fit a laptop.
constexpr std::string_view PROBE_STYLE =
    "thead th{white-space:normal;overflow-wrap:anywhere}\nsvg.history rect.late{fill:#bf8700}\n";

// "2026-12-24 14:00 UTC" or, with seconds, "2026-12-24 14:00:05 UTC".
std::string utc_text(std::int64_t unix_seconds, bool seconds) {
    auto iso = iso8601_utc(unix_seconds); // 2026-12-24T14:00:05Z
    if (!iso) {
        return number_text(unix_seconds);
    }
    iso->pop_back();
    (*iso)[iso->find('T')] = ' ';
    if (!seconds) {
        iso->resize(iso->size() - 3);
    }
    return *iso + " UTC";
}

std::string state_class(check_state state) {
    return "state-" + std::string(state_word(state));
}

std::string duration_or_unknown(const std::optional<std::int64_t>& seconds) {
    return seconds ? readable_duration(*seconds) : std::string(UNKNOWN_VALUE);
}

std::string number_or_unknown(const std::optional<std::int64_t>& value) {
    return value ? number_text(*value) : std::string(UNKNOWN_VALUE);
}

// "12-24 14:00": a run's start, short enough for the time axis.
std::string axis_time(std::int64_t unix_seconds) {
    constexpr std::size_t MONTH_AT = 5; // in "2026-12-24 14:00 UTC"
    constexpr std::size_t MONTH_TO_MINUTE = 11;
    const std::string full = utc_text(unix_seconds, false);
    return full.size() >= MONTH_AT + MONTH_TO_MINUTE ? full.substr(MONTH_AT, MONTH_TO_MINUTE)
                                                     : full;
}

// One run of a drawing: its value, none for a gap; the class of its mark at
// the foot, none for no mark.
struct drawn_run {
    std::optional<double> value;
    std::string_view mark;
};

// The values as a line, oldest left; a run without one leaves a gap. The
// scale is the largest value drawn. A marked run has a mark at the foot,
// beside its value. Below, the time axis: the oldest run drawn at its left,
// this run at its right.
std::string sparkline(const std::vector<drawn_run>& runs, std::string_view title,
                      const std::optional<std::int64_t>& drawn_from) {
    double largest = 0;
    for (const auto& run : runs) {
        largest = std::max(largest, run.value.value_or(0));
    }
    const double step = runs.size() > 1 ? static_cast<double>(SPARKLINE_WIDTH - 1) /
                                              static_cast<double>(runs.size() - 1)
                                        : 0.0;
    const double drawn_height = SPARKLINE_HEIGHT - 2 * SPARKLINE_MARGIN;
    const auto x_of = [&](std::size_t i) {
        return static_cast<int>(static_cast<double>(i) * step + 0.5);
    };
    std::string path;
    std::string marks;
    bool pen_down = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].mark.empty()) {
            marks += "<rect class=\"" + std::string(runs[i].mark) + "\" x=\"" +
                     number_text(std::max(0, x_of(i) - MISSING_MARK_WIDTH / 2)) + "\" y=\"" +
                     number_text(SPARKLINE_HEIGHT - MISSING_MARK_HEIGHT) + "\" width=\"" +
                     number_text(MISSING_MARK_WIDTH) + "\" height=\"" +
                     number_text(MISSING_MARK_HEIGHT) + "\"/>";
        }
        if (!runs[i].value) {
            pen_down = false;
            continue;
        }
        const double share = largest > 0 ? std::max(*runs[i].value, 0.0) / largest : 0.0;
        const auto x = x_of(i);
        const auto y = static_cast<int>(SPARKLINE_MARGIN + drawn_height * (1.0 - share) + 0.5);
        path += (pen_down ? "L" : "M") + number_text(x) + " " + number_text(y);
        // A lone point shows as a short dash.
        if (!pen_down && (i + 1 >= runs.size() || !runs[i + 1].value)) {
            path += "h1";
        }
        pen_down = true;
    }
    std::string svg = "<svg class=\"history\" width=\"" + number_text(SPARKLINE_WIDTH) +
                      "\" height=\"" + number_text(SPARKLINE_HEIGHT) + "\" viewBox=\"0 0 " +
                      number_text(SPARKLINE_WIDTH) + " " + number_text(SPARKLINE_HEIGHT) +
                      "\" role=\"img\"><title>" + std::string(title) + "</title>";
    if (!path.empty()) {
        svg += "<path d=\"" + path + "\"/>";
    }
    svg += marks + "</svg>";
    if (drawn_from) {
        svg += "<span class=\"axis\" style=\"width:" + number_text(SPARKLINE_WIDTH) +
               "px\"><span>" + axis_time(*drawn_from) + "</span><span>now</span></span>";
    }
    return svg;
}

std::string runs_text(std::size_t runs) {
    return number_text(static_cast<std::int64_t>(runs));
}

// A cell's lags; a run whose server missed articles others carry is marked.
std::string lag_sparkline(const cell_history& history) {
    std::vector<drawn_run> runs;
    std::int64_t largest = 0;
    std::int64_t runs_missing = 0;
    for (std::size_t i = 0; i < history.lags.size(); ++i) {
        const auto& lag = history.lags[i];
        largest = std::max(largest, lag.value_or(0));
        const bool missing = i < history.missing.size() && history.missing[i].value_or(0) > 0;
        runs_missing += missing ? 1 : 0;
        runs.push_back({lag ? std::optional(static_cast<double>(*lag)) : std::nullopt,
                        missing ? "missing" : ""});
    }
    return sparkline(runs,
                     "lag over the last " + runs_text(runs.size()) + " runs, largest " +
                         readable_duration(largest) + "; articles missing in " +
                         number_text(runs_missing) + " of them",
                     history.drawn_from);
}

// The delay of a probe as the page writes it: to the second, as the check.
std::string delay_text(double seconds) {
    return readable_duration(static_cast<std::int64_t>(seconds));
}

// A server's probe delays; a run whose probe had not arrived within its
// wait is marked, differently where a later run found it.
std::string probe_sparkline(const probe_history& history) {
    std::vector<drawn_run> runs;
    double largest = 0;
    std::int64_t not_arrived = 0;
    std::int64_t late = 0;
    for (const auto& sight : history.runs) {
        largest = std::max(largest, sight.seconds.value_or(0));
        not_arrived += sight.not_arrived ? 1 : 0;
        late += sight.late ? 1 : 0;
        runs.push_back({sight.seconds, sight.late ? "late" : sight.not_arrived ? "missing" : ""});
    }
    return sparkline(runs,
                     "probe delay over the last " + runs_text(runs.size()) + " runs, largest " +
                         delay_text(largest) + "; not arrived in " + number_text(not_arrived) +
                         " of them, late in " + number_text(late),
                     history.drawn_from);
}

std::string value_line(std::string_view label, const std::string& value) {
    return "<span class=\"value\">" + std::string(label) + " " + value + "</span>";
}

// "90.91% (1d), 93% (7d)": each window's share where the history tells it.
std::string completion_text(const group_completion& completion) {
    std::string text;
    for (const auto& [share, window] :
         {std::pair{completion.day, "1d"}, std::pair{completion.week, "7d"}}) {
        if (share) {
            text += (text.empty() ? "" : ", ") + percent_text(*share * 100.0) + " (" + window + ")";
        }
    }
    return text.empty() ? std::string(UNKNOWN_VALUE) : text;
}

// The first Message-IDs the server lacks, one a line.
std::string missing_ids(const group_result& group) {
    if (!group.propagation || group.propagation->missing_ids.empty()) {
        return {};
    }
    const auto& ids = group.propagation->missing_ids;
    std::string text = "<ul class=\"ids\">";
    for (std::size_t i = 0; i < ids.size() && i < MISSING_IDS_SHOWN; ++i) {
        text += "<li>" + escaped_html(ids[i]) + "</li>";
    }
    return text + "</ul>";
}

// What a cell says besides its state: the group's outcome where it has no
// articles, and its numbers.
std::string cell_values(const server_result& server, const group_result* group) {
    if (!greeted(server)) {
        return value_line("server", escaped_html(status_word(server.status)));
    }
    if (group == nullptr) {
        return value_line("group", "not asked");
    }
    std::string text;
    if (group->outcome != group_outcome::articles) {
        text += value_line("group", escaped_html(outcome_word(group->outcome)));
    }
    const freshness_values freshness = freshness_of(*group);
    const propagation_values propagation = propagation_of(*group);
    text += value_line("count", number_or_unknown(group->count.shown()));
    text += value_line("age", duration_or_unknown(freshness.age_seconds));
    text += value_line("lag", duration_or_unknown(freshness.lag_seconds));
    text += value_line("missing", number_or_unknown(propagation.missing));
    if (group->completion) {
        text += value_line("completion", completion_text(*group->completion));
    }
    if (propagation.pending.value_or(0) > 0) {
        text += value_line("pending", number_or_unknown(propagation.pending));
    }
    return text + missing_ids(*group);
}

// How far back the server keeps the group, as the cell's title.
std::string retention_title(const group_result* group) {
    if (group == nullptr || !group->retention) {
        return {};
    }
    return " title=\"oldest article " + utc_text(group->retention->oldest_utc, false) + ", kept " +
           readable_duration(retention_kept(group->retention->age_seconds)) + "\"";
}

std::string cell(const server_result& server, std::size_t index, const std::string& group_name,
                 check_state state, const cell_history* history) {
    const group_result* group = index < server.groups.size() ? &server.groups[index] : nullptr;
    std::string text = "<td class=\"" + state_class(state) + "\" data-server=\"" +
                       escaped_html(server.entry) + "\" data-group=\"" + escaped_html(group_name) +
                       "\"" + retention_title(group) + "><span class=\"word\">" +
                       std::string(state_word(state)) + "</span>";
    if (history != nullptr && history->state_since) {
        text += "<span class=\"since\">" + std::string(state_word(state)) + " since " +
                utc_text(*history->state_since, false) + "</span>";
    }
    text += cell_values(server, group);
    if (history != nullptr && !history->lags.empty()) {
        text += lag_sparkline(*history);
    }
    return text + "</td>";
}

// The probe's sight on one server this run: its delay, "0s" on the server
// posted to; an earlier run's probe found there late besides.
std::string probe_values(const probe_result& probe, std::size_t index,
                         const server_result& server) {
    if (!greeted(server)) {
        return value_line("server", escaped_html(status_word(server.status)));
    }
    std::string text;
    const auto arrival = std::find_if(probe.arrivals.begin(), probe.arrivals.end(),
                                      [&](const probe_arrival& a) { return a.position == index; });
    if (arrival == probe.arrivals.end()) {
        text = value_line("delay", probe_posted(probe) || probe.via != server.entry
                                       ? std::string(UNKNOWN_VALUE)
                                       : std::string("not posted"));
    } else if (arrival->seconds) {
        text = value_line("delay", delay_text(*arrival->seconds));
    } else {
        text = "<span class=\"value\">not arrived</span>";
    }
    for (const auto& asked : probe.earlier) {
        if (asked.position == index && asked.arrived) {
            text += "<span class=\"value\">earlier probe late</span>";
            break;
        }
    }
    return text;
}

// The probe column's cell of a server: its state as the judgement has it
// (a server not asked, its own), or without a probe this run none.
std::string probe_cell(const survey_outcome& outcome, const survey_judgement& judgement,
                       std::size_t index, const probe_history* history) {
    const server_result& server = outcome.servers[index];
    std::string text;
    if (outcome.probe) {
        const check_state state =
            greeted(server) ? probe_state(judgement, index) : server_state(judgement, index);
        text = "<td class=\"" + state_class(state) + "\" data-server=\"" +
               escaped_html(server.entry) + "\" data-probe=\"" +
               escaped_html(outcome.probe->group) + "\"><span class=\"word\">" +
               std::string(state_word(state)) + "</span>" +
               probe_values(*outcome.probe, index, server);
    } else {
        text = "<td data-server=\"" + escaped_html(server.entry) +
               "\" data-probe=\"\"><span class=\"word\">no probe</span>";
    }
    if (history != nullptr && !history->runs.empty()) {
        text += probe_sparkline(*history);
    }
    return text + "</td>";
}

std::string detail(std::string_view label, std::string_view value) {
    return "<span class=\"detail\">" + std::string(label) + " " + escaped_html(value) + "</span>";
}

std::string server_heading(const server_result& server, bool skipped) {
    std::string text =
        "<th scope=\"row\"><span class=\"entry\">" + escaped_html(server.entry) + "</span>";
    if (skipped) {
        // Its cells read OK because no one judged them.
        text += "<span class=\"detail skipped\">skipped, not judged</span>";
    }
    text += detail("status", status_word(server.status));
    if (!server.address.empty()) {
        text += detail("address", server.address);
    }
    text += detail("TLS", server.tls_protocol.empty()
                              ? std::string("none")
                              : server.tls_protocol +
                                    (server.tls_cipher.empty() ? "" : " " + server.tls_cipher));
    if (server.greeting_code) {
        text += detail("greeting", server.greeting_text); // its code first
    }
    return text + "</th>";
}

} // namespace

std::string escaped_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // HTML has no NUL: it and what is not UTF-8 read as the JSON document
    // writes them.
    for (const char c : as_utf8(text)) {
        switch (c) {
        case '\0':
            out += REPLACEMENT_CHARACTER;
            break;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string render_status_page(const survey_outcome& outcome, const survey_judgement& judgement,
                               const run_history* history, const run_probe_history* probes) {
    const bool probe_column = outcome.probe || (probes != nullptr && !probes->empty());
    const std::string overall = state_name(judgement.state);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>feedwatch " +
                       overall + "</title>\n<style>" + std::string(PAGE_STYLE) +
                       (probe_column ? std::string(PROBE_STYLE) : std::string()) +
                       "</style>\n</head>\n<body>\n";
    page += "<h1>feedwatch <span class=\"" + state_class(judgement.state) + "\">" + overall +
            "</span></h1>\n";
    page += "<p id=\"summary\">" + escaped_html(check_summary(judgement)) + "</p>\n";
    page += "<p id=\"run\">Run of " + utc_text(outcome.started, true) + ", " +
            readable_duration(std::max<std::int64_t>(0, outcome.finished - outcome.started)) +
            ", by feedwatch " + escaped_html(FEEDWATCH_VERSION) + "</p>\n";
    page +=
        "<div class=\"scroll\">\n<table id=\"feeds\">\n<thead><tr><th scope=\"col\">Server</th>";
    for (const auto& group : outcome.group_list) {
        page += "<th scope=\"col\">" + escaped_html(group) + "</th>";
    }
    if (probe_column) {
        page += "<th scope=\"col\">probe" +
                (outcome.probe ? " " + escaped_html(outcome.probe->group) : std::string()) +
                "</th>";
    }
    page += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < outcome.servers.size(); ++i) {
        const server_result& server = outcome.servers[i];
        page += "<tr>" + server_heading(server, i < judgement.servers.size() &&
                                                    judgement.servers[i].skipped);
        for (std::size_t j = 0; j < outcome.group_list.size(); ++j) {
            const cell_history* kept = nullptr;
            if (history != nullptr && i < history->size() && j < (*history)[i].size()) {
                kept = &(*history)[i][j];
            }
            page += cell(server, j, outcome.group_list[j], cell_state(judgement, i, j), kept);
        }
        if (probe_column) {
            const bool drawn = probes != nullptr && i < probes->size();
            page += probe_cell(outcome, judgement, i, drawn ? &(*probes)[i] : nullptr);
        }
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n</div>\n</body>\n</html>\n";
    return page;
}

} // namespace feedwatch
