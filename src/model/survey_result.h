// What a survey found, as a value: one result per server, one per group. The
// survey fills it as the dialogue goes; news.txt, the JSON document and the
// alerts are all rendered from it afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/probe.h"
#include "model/withheld_number.h"

namespace feedwatch {

// `bad_greeting`: a greeting other than 200, 201, 400 or 502, which no news
// server ready for readers sends (503, an SSH banner): not asked any group.
enum class server_status { posting, no_posting, refused, no_response, no_greeting, bad_greeting };

// Why no connection was made, for a server with no response. `failed`: every
// address failed otherwise than refused (the system's words in
// `connect_error`).
enum class connect_failure { none, name_not_found, refused, timed_out, failed, tls };

enum class group_outcome {
    articles,
    absent,
    empty,
    no_reply,
    reading_refused,
    login_required,
    login_refused,
    // GROUP answered with a code other than 211 and 411 (500, 502...): the
    // group may well be there, but this server does not let it be read.
    refused,
    malformed // the [Groups] entry can be no GROUP argument: never sent
};

// What failed after GROUP answered with articles. `head_refused`: HEAD
// answered with another code than 221 (its code in the group's `code`).
enum class group_failure {
    none,
    article_not_retrieved,
    header_not_retrieved,
    head_refused,
    no_date
};

enum class login_outcome { not_asked, logged_in, required, refused };

struct newest_article {
    withheld_number number; // the group's last, as the GROUP reply gave it
    // The Date line's value as received, behind "Date:" (its leading blank
    // included): what the report's date cell shows. None without a Date line.
    std::optional<std::string> date_as_received;
    std::optional<std::int64_t> utc; // Unix seconds, when the date could be read
    // Filled once every server is done: the run's start less `utc`, and the
    // freshest `utc` of this group over all servers less this one.
    std::optional<std::int64_t> age_seconds;
    std::optional<std::int64_t> lag_seconds;
};

// One line of a group's overview as kept: the fields the measures use.
struct overview_article {
    std::int64_t number = 0;
    std::string date;                // the Date field as received
    std::string message_id;          // as received, well formed or not
    std::optional<std::int64_t> utc; // the Date read, when it could be
};

enum class freshness_source { overview, newest_article };

// How fresh a group's feed is on a server, from every article read.
struct group_freshness {
    // The latest Date among the articles read, dates ahead set aside.
    std::optional<std::int64_t> utc;
    std::optional<std::int64_t> age_seconds; // the run's start less `utc`
    // How far this server is behind the others (see fill_lag); without an
    // overview read on the others, the group's freshest `utc` over all
    // servers less this one.
    std::optional<std::int64_t> lag_seconds;
    freshness_source from = freshness_source::newest_article;
    std::int64_t articles_read = 0; // each article once
    std::int64_t future_dated = 0;  // dated later than the run's start and the allowance
};

// The articles that arrived in a group since the previous run: how far its
// last number rose.
struct group_arrivals {
    std::optional<std::int64_t> count; // none on a first run, or renumbered
    bool renumbered = false;           // the number fell: counted anew from here
};

// The share of the articles a server received, over the last day and week;
// none without enough history.
struct group_completion {
    std::optional<double> day; // carried / (carried + missing), 0 to 1
    std::optional<double> week;
    std::optional<std::int64_t> arrivals_day; // its last number's rise over the day
    std::optional<std::int64_t> expected_day; // the most any server's rose
};

// How far back a server keeps a group: the date of its lowest article.
struct group_retention {
    std::int64_t oldest_utc = 0;  // Unix seconds
    std::int64_t age_seconds = 0; // the run's start less `oldest_utc`
};

// Why articles planned to be asked got no answer that counts.
enum class unasked_reason {
    none,
    connection_lost, // the connection dropped, on a new one too, or none was made
    refused,         // answered, but neither 223 naming the article nor 430
    time_limit,      // the run's time limit came first
    reply_bound      // a reply did not arrive whole within the reply bound
};

// What this server was asked of the articles other servers showed. Every
// planned article is carried, missing or unasked.
struct group_propagation {
    std::int64_t planned = 0;  // the Message-IDs worth asking it
    std::int64_t asked = 0;    // of those, sent (each once, however often)
    std::int64_t answered = 0; // of those, with a reply read
    std::int64_t carried = 0;  // 223 naming the article
    std::int64_t missing = 0;  // 430
    std::int64_t unasked = 0;  // planned, and neither carried nor missing
    unasked_reason unasked_because = unasked_reason::none;
    std::vector<std::string> missing_ids; // every one, in the order asked
    // Message-IDs this server showed that are not fit to send to anyone.
    std::int64_t malformed = 0;
    // Others' articles dated before this server's oldest: gone by its
    // retention, never asked.
    std::int64_t expired = 0;
    // Not found, but not counted missing yet: the article may still be on
    // its way (first seen by the history less than the grace ago).
    std::int64_t pending = 0;
    std::vector<std::string> pending_ids;
    // Those this server answered 223 for: what it carries beyond its overview.
    std::vector<std::string> carried_ids;
    // Articles of the group this server holds with fewer than half of the
    // servers that carry the group (three or more): blamed here, not missing
    // on the others.
    std::int64_t held_alone = 0;
    std::vector<std::string> held_alone_ids;
};

struct group_result {
    std::string name;
    group_outcome outcome = group_outcome::no_reply;
    // From a 211 reply; the count also when it is 0 or less. A number that
    // would show the password is held withheld.
    withheld_number count;
    withheld_number first;
    withheld_number last;
    // The GROUP reply's code, for `refused`, and the HEAD reply's, for a
    // `head_refused` failure; none when it would show the password.
    std::optional<std::int64_t> code;
    group_failure failure = group_failure::none;
    std::optional<newest_article> newest; // only for `articles`
    // The overview of the newest articles, as far as it was read.
    std::vector<overview_article> overview;
    std::optional<group_freshness> freshness;
    std::optional<group_propagation> propagation;
    // The group's lowest article as read, by overview line or HEAD: number,
    // Date and Message-ID (the last two empty when HEAD gave them).
    std::optional<overview_article> lowest;
    // From `lowest`, once its date is read and not ahead of the run.
    std::optional<group_retention> retention;
    // With a history: the articles that arrived since the cell's previous
    // run, and its completion over a day and a week.
    std::optional<group_arrivals> arrivals;
    std::optional<group_completion> completion;
};

// The server's own clock, from its DATE reply.
struct server_clock {
    std::int64_t utc = 0;            // what the server said, in Unix seconds
    std::int64_t offset_seconds = 0; // the server's clock less ours
};

// Which command gives a server's overview; learnt once a server.
enum class overview_command { over, xover, none };

// A console line printed beside the dialogue, kept with its server.
struct server_note {
    bool failure = true; // false: information only (how TLS was set up)
    std::string text;
};

// The certificate a TLS server showed, once verified.
struct tls_certificate {
    std::string subject;        // one line, RFC 2253: "CN=news.example.org,O=Example"
    std::int64_t not_after = 0; // Unix seconds
};

struct server_result {
    std::string entry; // as written in [Hosts]
    // As read from the entry; empty when it could not be read.
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string address; // the address that answered, "192.0.2.1:119"
    std::string tls_protocol;
    std::string tls_cipher;
    std::optional<tls_certificate> certificate;
    std::optional<std::int64_t> greeting_code;
    // From the connection made (after the TLS handshake, for nntps) to the
    // whole greeting line received.
    std::optional<double> greeting_seconds;
    std::string greeting_text; // without its line end
    server_status status = server_status::no_response;
    connect_failure not_connected = connect_failure::none;
    std::string connect_error;
    bool reader_mode_asked = false;
    std::optional<std::int64_t> reader_mode_code;
    login_outcome login = login_outcome::not_asked;
    std::vector<group_result> groups; // in [Groups] order; empty unless greeted
    std::optional<server_clock> clock;
    overview_command overview_by = overview_command::over;
    // The run's time limit passed while this server was being surveyed, or
    // before it was reached: what it had answered by then stands.
    bool timed_out = false;
    std::vector<server_note> notes;
};

// A server that greeted ready for readers: the one whose groups were asked.
inline bool greeted(const server_result& server) {
    return server.status == server_status::posting || server.status == server_status::no_posting;
}

// What is wrong with the configuration, as read once: a line not taken, an
// entry that cannot be read, or a section with no entry at all (line 0).
enum class config_fault_kind {
    no_server,
    no_group,
    malformed_entry, // `detail`: why the entry cannot be read
    extra_host,
    extra_group,
    before_header,
    too_long,
    // A group entry that is never sent (`detail`: why); its column stays, and
    // the check tells it by the group's own outcome.
    malformed_group,
    // A line of the expectations file (`file`) that is no rule (`detail`: its
    // first word), or a rule that cannot be read (`detail`: why).
    unknown_rule,
    malformed_rule
};

struct config_fault {
    config_fault_kind kind = config_fault_kind::no_server;
    std::size_t line = 0;
    std::string detail;
    // The file, when it is not the configuration itself (an initializer of
    // its own, so that the configuration's faults need not name it).
    std::string file = {};
};

struct survey_outcome {
    std::int64_t started = 0;  // Unix seconds
    std::int64_t finished = 0; // Unix seconds
    std::vector<std::string> group_list;
    std::string config_path; // as given
    std::vector<config_fault> config_faults;
    std::vector<server_result> servers; // in [Hosts] order
    // The run's own console lines, not of any server (configuration lines
    // ignored).
    std::vector<server_note> notes;
    // With --probe: what was posted, and when each server had it.
    std::optional<probe_result> probe;
};

} // namespace feedwatch
