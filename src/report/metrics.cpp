#include "report/metrics.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "model/number_text.h"

namespace feedwatch {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct sample {
    std::string labels; // `{server="...",group="..."}`, or empty
    std::int64_t value = 0;
};

struct family {
    std::string_view name;
    std::string_view help;
    std::vector<sample> samples;
};

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is
// not one (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or cut short).
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's bounds
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string labels_of(const server_result& server, const group_result* group = nullptr) {
    std::string text = "{server=\"" + escaped_label_value(server.entry) + "\"";
    if (group != nullptr) {
        text += ",group=\"" + escaped_label_value(group->name) + "\"";
    }
    return text + "}";
}

// Which servers and groups get series. Two whose labels read the same as
// written (the same entry twice, or entries that differ only in bytes that
// are not UTF-8) would give the same series twice, which a scrape refuses:
// the first one stands.
struct series_choice {
    std::vector<bool> server_kept;
    std::vector<std::vector<bool>> group_kept; // per server, per group
    std::vector<collapsed_entry> collapsed;    // told once each
};

series_choice choose_series(const survey_outcome& outcome) {
    series_choice choice;
    std::map<std::string, std::string> servers_seen; // label value -> entry
    for (const auto& server : outcome.servers) {
        const auto [first, fresh] =
            servers_seen.try_emplace(escaped_label_value(server.entry), server.entry);
        choice.server_kept.push_back(fresh);
        if (!fresh && first->second != server.entry) {
            choice.collapsed.push_back({"server " + server.entry, "server " + first->second});
        }
        std::map<std::string, std::string> groups_seen;
        auto& kept = choice.group_kept.emplace_back();
        for (const auto& group : server.groups) {
            const auto [earlier, new_group] =
                groups_seen.try_emplace(escaped_label_value(group.name), group.name);
            kept.push_back(new_group);
            if (fresh && !new_group && earlier->second != group.name) {
                choice.collapsed.push_back({"group " + group.name, "group " + earlier->second});
            }
        }
    }
    // A group collapses on every server alike: told once.
    std::set<collapsed_entry> told;
    std::erase_if(choice.collapsed,
                  [&told](const collapsed_entry& entry) { return !told.insert(entry).second; });
    return choice;
}

void append_family(std::string& text, const family& metric) {
    if (metric.samples.empty()) {
        return;
    }
    text += "# HELP " + std::string(metric.name) + " " + std::string(metric.help) + "\n";
    text += "# TYPE " + std::string(metric.name) + " gauge\n";
    for (const auto& series : metric.samples) {
        text += std::string(metric.name) + series.labels + " " + number_text(series.value) + "\n";
    }
}

} // namespace

std::string escaped_label_value(std::string_view value) {
    std::string out;
    while (!value.empty()) {
        const std::size_t length = utf8_sequence_length(value);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            value.remove_prefix(1);
            continue;
        }
        const char c = value.front();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += value.substr(0, length);
        }
        value.remove_prefix(length);
    }
    return out;
}

std::vector<collapsed_entry> collapsed_series(const survey_outcome& outcome) {
    return choose_series(outcome).collapsed;
}

std::string render_metrics(const survey_outcome& outcome) {
    family up{"feedwatch_server_up",
              "1 when the news server greeted ready for readers, 0 when it did not answer, "
              "refused or sent no greeting.",
              {}};
    family posting{"feedwatch_server_posting_allowed",
                   "1 when the server's greeting allows posting, 0 when it does not.",
                   {}};
    family articles{
        "feedwatch_group_articles", "The article count of the server's GROUP reply.", {}};
    family newest{"feedwatch_group_newest_article_timestamp_seconds",
                  "The Date of the group's newest article on the server, in Unix seconds.",
                  {}};
    family lag{"feedwatch_group_lag_seconds",
               "How far the server's newest article of the group lies behind the freshest of "
               "all servers.",
               {}};

    const series_choice choice = choose_series(outcome);
    for (std::size_t index = 0; index < outcome.servers.size(); ++index) {
        const server_result& server = outcome.servers[index];
        if (!choice.server_kept[index]) {
            continue;
        }
        up.samples.push_back({labels_of(server), greeted(server) ? 1 : 0});
        if (!greeted(server)) {
            continue;
        }
        posting.samples.push_back(
            {labels_of(server), server.status == server_status::posting ? 1 : 0});
        for (std::size_t at = 0; at < server.groups.size(); ++at) {
            const group_result& group = server.groups[at];
            if (!choice.group_kept[index][at]) {
                continue;
            }
            const std::string labels = labels_of(server, &group);
            // A count a hostile server made of the password is not shown.
            if (const auto count = group.count.shown()) {
                articles.samples.push_back({labels, *count});
            }
            if (group.outcome != group_outcome::articles || !group.newest) {
                continue;
            }
            if (group.newest->utc) {
                newest.samples.push_back({labels, *group.newest->utc});
            }
            if (group.newest->lag_seconds) {
                lag.samples.push_back({labels, *group.newest->lag_seconds});
            }
        }
    }
    const family last_run{"feedwatch_last_run_timestamp_seconds",
                          "When the last survey ended, in Unix seconds.",
                          {{"", outcome.finished}}};
    const family duration{"feedwatch_run_duration_seconds",
                          "How long the last survey took.",
                          {{"", outcome.finished - outcome.started}}};

    std::string text;
    for (const family* metric : std::initializer_list<const family*>{
             &up, &posting, &articles, &newest, &lag, &last_run, &duration}) {
        append_family(text, *metric);
    }
    return text;
}

} // namespace feedwatch
