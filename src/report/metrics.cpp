/*
 * Writes a survey and its judgement as gauges in the Prometheus text format. render_metrics()
 * first lets choose_series() settle which servers and groups get series, then walks the outcome
 * once and adds samples to one family per metric, and at the end append_family() writes the
 * families in a fixed order. Labels go through escaped_label_value(), which is also the key by
 * which duplicates are found, so what is compared is what is written. A value that is not known
 * gives no sample.
 */
#include "report/metrics.h"

#include <array>
#include <charconv>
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

// Stands in for each byte that begins no valid UTF-8 sequence.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct sample {
    std::string labels; // `{server="...",group="..."}`, or empty
    std::string value;  // as written: number_text() or fraction_text()
};

// One metric with all its samples. They are gathered here because the format wants the lines of a
// metric together under one header, while the survey is walked server by server. The name and help
// are views, so they must refer to text that outlives the family, as the string literals below do.
struct family {
    std::string_view name;
    std::string_view help;
    std::vector<sample> samples;
};

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is
// not one (a stray continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or cut short).
std::size_t utf8_sequence_length(std::string_view text) {
    // Plain char may be signed, and a byte such as 0xE2 would then be negative and fail every
    // range test below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, since its first byte is read without a test. The loop in
    // escaped_label_value() sees to that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's bounds
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, so after E0 the second byte starts
        // at A0.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // ED A0 80 would spell U+D800, the first surrogate, so after ED the second byte ends at
        // 9F.
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 8F BF BF would spell U+FFFF, which fits in three bytes, so after F0 the second byte
        // starts at 90.
        low = lead == 0xF0 ? 0x90 : 0x80;
        // F4 90 80 80 would spell U+110000, one past the last code point, so after F4 the second
        // byte ends at 8F.
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, so the second byte is read only when it is there.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    // Only the second byte has special bounds. The third and fourth take the full continuation
    // range, and a two-byte sequence skips the loop.
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// The group is a pointer so that null means a series of the server alone, while an empty name
// would still give a group label. The result ends with the closing brace, and the completion
// samples rely on that.
std::string labels_of(const server_result& server, const std::string* group = nullptr) {
    std::string text = "{server=\"" + escaped_label_value(server.entry) + "\"";
    if (group != nullptr) {
        text += ",group=\"" + escaped_label_value(*group) + "\"";
    }
    return text + "}";
}

// The shortest text that reads back as the same number, in every locale.
std::string fraction_text(double value) {
    // The longest such text, for example -1.7976931348623157e+308, has 24 characters, so the
    // buffer is large enough and the error code need not be read.
    std::array<char, 32> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return std::string(digits.data(), end);
}

// An empty group counts as up: the server knows it and answered for it.
bool group_up(const group_result& group) {
    return group.outcome == group_outcome::articles || group.outcome == group_outcome::empty;
}

// Which servers and groups get series. Two whose labels read the same as
// written (the same entry twice, or entries that differ only in bytes that
// are not UTF-8) would give the same series twice, which a scrape refuses:
// the first one stands.
struct series_choice {
    // Runs parallel to outcome.servers: the same index means the same server.
    std::vector<bool> server_kept;
    // Filled for dropped servers too, so that the outer index stays in step with outcome.servers.
    std::vector<std::vector<bool>> group_kept; // per server, per group
    std::vector<collapsed_entry> collapsed;    // told once each
};

series_choice choose_series(const survey_outcome& outcome) {
    series_choice choice;
    std::map<std::string, std::string> servers_seen; // label value -> entry
    for (const auto& server : outcome.servers) {
        // try_emplace() leaves an entry that is already there alone, so the iterator points to the
        // first server with this label and the flag tells whether it is this one. Entries ending
        // in the bytes FF and FE both read as the same text with a replacement character: the
        // first is kept and the second dropped.
        const auto [first, fresh] =
            servers_seen.try_emplace(escaped_label_value(server.entry), server.entry);
        choice.server_kept.push_back(fresh);
        // The same entry given twice is dropped without a word. Only entries that differ as bytes
        // but read alike are reported.
        if (!fresh && first->second != server.entry) {
            choice.collapsed.push_back({"server " + server.entry, "server " + first->second});
        }
        // Starts anew for each server, as the same group on two servers gives two different label
        // sets.
        std::map<std::string, std::string> groups_seen;
        auto& kept = choice.group_kept.emplace_back();
        for (const auto& group : server.groups) {
            const auto [earlier, new_group] =
                groups_seen.try_emplace(escaped_label_value(group.name), group.name);
            kept.push_back(new_group);
            // Groups of a dropped server are not reported, since they get no series in any case.
            if (fresh && !new_group && earlier->second != group.name) {
                choice.collapsed.push_back({"group " + group.name, "group " + earlier->second});
            }
        }
    }
    // A group collapses on every server alike: told once.
    std::set<collapsed_entry> told;
    // insert() fails for an entry already told, and that one is erased. The set is captured by
    // reference because the algorithm may copy the predicate, and the copies must share what was
    // told.
    std::erase_if(choice.collapsed,
                  [&told](const collapsed_entry& entry) { return !told.insert(entry).second; });
    return choice;
}

// A family without samples is left out whole, header included, so a metric can be absent from the
// output. The help is written as it stands and must hold no line break or backslash.
void append_family(std::string& text, const family& metric) {
    if (metric.samples.empty()) {
        return;
    }
    text += "# HELP " + std::string(metric.name) + " " + std::string(metric.help) + "\n";
    text += "# TYPE " + std::string(metric.name) + " gauge\n";
    for (const auto& series : metric.samples) {
        text += std::string(metric.name) + series.labels + " " + series.value + "\n";
    }
}

} // namespace

// Walks the text one sequence at a time and escapes the three characters the format reserves
// inside a quoted label: a"b becomes a\"b. Those are single bytes, and the lead byte of a longer
// sequence cannot equal one of them, so testing the front is enough.
std::string escaped_label_value(std::string_view value) {
    std::string out;
    while (!value.empty()) {
        const std::size_t length = utf8_sequence_length(value);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            // Skips only the one byte, so what follows is looked at afresh. A sequence cut short
            // after E2 82 gives two replacement characters, and a quote after a broken lead byte
            // is still escaped.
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

// Uses the same choice as render_metrics(), so what is told here is what the metrics leave out.
std::vector<collapsed_entry> collapsed_series(const survey_outcome& outcome) {
    return choose_series(outcome).collapsed;
}

// The families start empty and are filled in the loops below. Which of them end up in the text
// depends on the survey, except for the three of the run itself, which get their one sample where
// they are declared.
std::string render_metrics(const survey_outcome& outcome, const survey_judgement& judgement) {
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
               "How far the server is behind the others in the group: the age of the oldest "
               "article they carry and it lacks, past the grace; without their overviews, how "
               "far its freshest article lies behind the freshest of all servers.",
               {}};
    family freshest{"feedwatch_group_freshest_article_timestamp_seconds",
                    "The latest Date among the group's articles read on the server, dates ahead "
                    "left out, in Unix seconds.",
                    {}};
    family oldest{"feedwatch_group_oldest_article_timestamp_seconds",
                  "The Date of the group's lowest article on the server, in Unix seconds: how "
                  "far back it keeps the group.",
                  {}};
    family completion{"feedwatch_group_completion_ratio",
                      "The share of the group's articles the server received over the window "
                      "(1d, 7d), from the history: those it showed or had when asked, against "
                      "those and the ones it lacked.",
                      {}};
    family future_dated{"feedwatch_group_future_dated_articles",
                        "The group's articles read on the server dated more than 15 minutes "
                        "ahead.",
                        {}};
    family asked{"feedwatch_group_asked_articles",
                 "Articles other servers showed for the group that the server was asked about.",
                 {}};
    family missing{"feedwatch_group_missing_articles",
                   "Articles other servers showed for the group that the server lacks.",
                   {}};
    family held_alone{"feedwatch_group_held_alone_articles",
                      "Articles of the group the server holds with fewer than half of the "
                      "servers that carry it, three or more: not missing on the others.",
                      {}};
    family clock_offset{"feedwatch_server_clock_offset_seconds",
                        "The server's clock less ours, from its DATE reply.",
                        {}};
    family server_state{"feedwatch_server_state",
                        "The check's judgement of the server and its groups: 0 OK, 1 WARNING, "
                        "2 CRITICAL, 3 UNKNOWN.",
                        {}};
    // Not named group_up, since that would hide the function of the same name, which is called
    // below to set the sample.
    family group_up_family{"feedwatch_group_up",
                           "1 when the server answered GROUP for the group with its articles or "
                           "as empty, 0 for anything else (absent, refused, not asked).",
                           {}};
    family group_state{"feedwatch_group_state",
                       "The check's judgement of the group on the server: 0 OK, 1 WARNING, "
                       "2 CRITICAL, 3 UNKNOWN.",
                       {}};
    family certificate{"feedwatch_server_tls_certificate_expiry_timestamp_seconds",
                       "When the TLS server's verified certificate ends, in Unix seconds.",
                       {}};
    family greeting{"feedwatch_server_greeting_seconds",
                    "From the connection made to the server's whole greeting line.",
                    {}};

    family probe_arrived{"feedwatch_probe_arrived",
                         "1 when the probe article posted in this run reached the server within "
                         "the wait, 0 when it did not.",
                         {}};
    family probe_delay{"feedwatch_probe_delay_seconds",
                       "From the probe's posting to its first sight on the server (0 on the "
                       "server posted to); only where it arrived.",
                       {}};

    // Settled before any sample is added, so the probe's series and the servers' series leave out
    // the same servers.
    const series_choice choice = choose_series(outcome);
    if (outcome.probe) {
        for (const auto& arrival : outcome.probe->arrivals) {
            // The position is checked against the server list first; only then may it index
            // server_kept, which has the same length.
            if (arrival.position >= outcome.servers.size() ||
                !choice.server_kept[arrival.position]) {
                continue;
            }
            const std::string labels = labels_of(outcome.servers[arrival.position]);
            probe_arrived.samples.push_back({labels, arrival.seconds ? "1" : "0"});
            // The delay has no value for a probe that did not arrive, so no sample is given. A 0
            // there would read as an arrival at once.
            if (arrival.seconds) {
                probe_delay.samples.push_back({labels, fraction_text(*arrival.seconds)});
            }
        }
    }
    for (std::size_t index = 0; index < outcome.servers.size(); ++index) {
        const server_result& server = outcome.servers[index];
        if (!choice.server_kept[index]) {
            continue;
        }
        up.samples.push_back({labels_of(server), greeted(server) ? "1" : "0"});
        // Every server and every group of the configuration, whatever
        // happened: an alert on these fires for a server that never answered.
        server_state.samples.push_back(
            {labels_of(server),
             number_text(state_number(feedwatch::server_state(judgement, index)))});
        std::set<std::string> configured_seen; // as label values, as choose_series() keeps them
        for (std::size_t g = 0; g < outcome.group_list.size(); ++g) {
            const std::string& name = outcome.group_list[g];
            if (!configured_seen.insert(escaped_label_value(name)).second) {
                continue;
            }
            // The server's groups are matched to the configured ones by position, so both must be
            // in the same order. A server that stopped short has fewer results, and the groups
            // past its end are written as 0.
            const bool answered = greeted(server) && g < server.groups.size();
            group_up_family.samples.push_back(
                {labels_of(server, &name), answered && group_up(server.groups[g]) ? "1" : "0"});
            group_state.samples.push_back(
                {labels_of(server, &name),
                 number_text(state_number(cell_state(judgement, index, g)))});
        }
        // The certificate and the greeting time come before the test for a greeting, so a server
        // that was reached but refused still gives them.
        if (server.certificate) {
            certificate.samples.push_back(
                {labels_of(server), number_text(server.certificate->not_after)});
        }
        if (server.greeting_seconds) {
            greeting.samples.push_back(
                {labels_of(server), fraction_text(*server.greeting_seconds)});
        }
        // From here on come values only a greeted server can give. For the others the series are
        // missing, not 0, and feedwatch_server_up tells why.
        if (!greeted(server)) {
            continue;
        }
        posting.samples.push_back(
            {labels_of(server), server.status == server_status::posting ? "1" : "0"});
        if (server.clock) {
            clock_offset.samples.push_back(
                {labels_of(server), number_text(server.clock->offset_seconds)});
        }
        for (std::size_t at = 0; at < server.groups.size(); ++at) {
            const group_result& group = server.groups[at];
            // Both indexes follow the outcome's own lists, from which choose_series() built the
            // flags.
            if (!choice.group_kept[index][at]) {
                continue;
            }
            const std::string labels = labels_of(server, &group.name);
            // A count a hostile server made of the password is not shown.
            if (const auto count = group.count.shown()) {
                articles.samples.push_back({labels, number_text(*count)});
            }
            // The article count above is given for other outcomes too, such as an empty group; the
            // series below need a group with articles.
            if (group.outcome != group_outcome::articles) {
                continue;
            }
            if (group.newest && group.newest->utc) {
                newest.samples.push_back({labels, number_text(*group.newest->utc)});
            }
            // The future count stands outside the two tests above it because it is known even when
            // no usable date was found, for example when all the articles read were dated ahead.
            if (group.freshness) {
                if (group.freshness->utc) {
                    freshest.samples.push_back({labels, number_text(*group.freshness->utc)});
                }
                if (group.freshness->lag_seconds) {
                    lag.samples.push_back({labels, number_text(*group.freshness->lag_seconds)});
                }
                future_dated.samples.push_back(
                    {labels, number_text(group.freshness->future_dated)});
            }
            if (group.completion) {
                // Both windows share one metric and are told apart by a label. A window without a
                // share gives no sample.
                for (const auto& [window, share] : {std::pair{"1d", group.completion->day},
                                                    std::pair{"7d", group.completion->week}}) {
                    if (share) {
                        // Cuts the closing brace off and adds the window before a new one:
                        // {server="a",group="b"} becomes {server="a",group="b",window="1d"}.
                        completion.samples.push_back(
                            {labels.substr(0, labels.size() - 1) + ",window=\"" + window + "\"}",
                             fraction_text(*share)});
                    }
                }
            }
            if (group.retention) {
                oldest.samples.push_back({labels, number_text(group.retention->oldest_utc)});
            }
            if (group.propagation) {
                asked.samples.push_back({labels, number_text(group.propagation->asked)});
                missing.samples.push_back({labels, number_text(group.propagation->missing)});
                held_alone.samples.push_back({labels, number_text(group.propagation->held_alone)});
            }
        }
    }
    // The run's own metrics have no labels and one sample each, so they are written even when the
    // survey holds no servers.
    const family run_state{"feedwatch_run_state",
                           "The check's judgement of the whole run, every server and group and "
                           "the run's own problems: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.",
                           {{"", number_text(state_number(judgement.state))}}};
    const family last_run{"feedwatch_last_run_timestamp_seconds",
                          "When the last survey ended, in Unix seconds.",
                          {{"", number_text(outcome.finished)}}};
    // Taken from the same two times the outcome carries, in whole seconds.
    const family duration{"feedwatch_run_duration_seconds",
                          "How long the last survey took.",
                          {{"", number_text(outcome.finished - outcome.started)}}};

    std::string text;
    // This list sets the order of the output, and a new family must be added here or it is not
    // written. Pointers spare copying the samples. The element type is spelled out because the
    // last three families are const and the others are not, so it could not be deduced.
    for (const family* metric : std::initializer_list<const family*>{
             &up,          &posting,       &clock_offset,    &server_state,
             &certificate, &greeting,      &group_up_family, &group_state,
             &articles,    &newest,        &freshest,        &lag,
             &oldest,      &future_dated,  &asked,           &missing,
             &held_alone,  &probe_arrived, &probe_delay,     &completion,
             &run_state,   &last_run,      &duration}) {
        append_family(text, *metric);
    }
    return text;
}

} // namespace feedwatch
