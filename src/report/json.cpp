/*
 * Builds the JSON report of a survey as one tree of values and writes it out as text.
 * render_json() makes the top level and calls down through server_value() and group_value() to the
 * helpers for single records, while judgement_value() sets the states and problems beside the raw
 * results. The tree is an ordered_json, so keys come out in the order they are assigned, and
 * moving an assignment moves its key. A record or number that is not there is mostly written as
 * null, which keeps its key in place for readers.
 */
#include "report/json.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "model/feed_values.h"
#include "model/news_date.h"
#include "report/check.h"
#include "words/words.h"

namespace feedwatch {

namespace {

using document = nlohmann::ordered_json;

constexpr int JSON_INDENT = 2;
constexpr std::int64_t SECONDS_PER_DAY = 86400;

// The words are part of the document's format, so changing one changes what readers must match.
// The switch has no default, which lets a compiler that checks enum switches point out a new kind
// that has no word yet. The results are string literals, so the views problem_kind_word() makes of
// them stay valid for the whole program.
const char* problem_kind_name(problem_kind kind) {
    switch (kind) {
    case problem_kind::no_response:
        return "no_response";
    case problem_kind::name_not_found:
        return "name_not_found";
    case problem_kind::connection_refused:
        return "connection_refused";
    case problem_kind::connect_timed_out:
        return "connect_timed_out";
    case problem_kind::connect_failed:
        return "connect_failed";
    case problem_kind::tls_failed:
        return "tls_failed";
    case problem_kind::refused:
        return "refused";
    case problem_kind::no_greeting:
        return "no_greeting";
    case problem_kind::bad_greeting:
        return "bad_greeting";
    case problem_kind::timed_out:
        return "timed_out";
    case problem_kind::certificate:
        return "certificate";
    case problem_kind::slow_greeting:
        return "slow_greeting";
    case problem_kind::no_reply:
        return "no_reply";
    case problem_kind::group_refused:
        return "group_refused";
    case problem_kind::reading_refused:
        return "reading_refused";
    case problem_kind::login_required:
        return "login_required";
    case problem_kind::login_refused:
        return "login_refused";
    case problem_kind::absent:
        return "absent";
    case problem_kind::article_not_retrieved:
        return "article_not_retrieved";
    case problem_kind::header_not_retrieved:
        return "header_not_retrieved";
    case problem_kind::head_refused:
        return "head_refused";
    case problem_kind::no_date:
        return "no_date";
    case problem_kind::date_unreadable:
        return "date_unreadable";
    case problem_kind::dates_unreadable:
        return "dates_unreadable";
    case problem_kind::lag:
        return "lag";
    case problem_kind::feed_stopped:
        return "feed_stopped";
    case problem_kind::missing:
        return "missing";
    case problem_kind::held_alone:
        return "held_alone";
    case problem_kind::unasked:
        return "unasked";
    case problem_kind::cannot_run:
        return "cannot_run";
    case problem_kind::malformed_group:
        return "malformed_group";
    case problem_kind::config_fault:
        return "config_fault";
    case problem_kind::output_not_written:
        return "output_not_written";
    case problem_kind::retention:
        return "retention";
    case problem_kind::completion:
        return "completion";
    case problem_kind::probe_not_posted:
        return "probe_not_posted";
    case problem_kind::probe_delay:
        return "probe_delay";
    case problem_kind::probe_not_arrived:
        return "probe_not_arrived";
    case problem_kind::carried:
        return "carried";
    case problem_kind::no_such_host:
        return "no_such_host";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "cannot_run";
}

const char* subject_name(subject_kind kind) {
    switch (kind) {
    case subject_kind::run:
        return "run";
    case subject_kind::server:
        return "server";
    case subject_kind::group:
        return "group";
    case subject_kind::cell:
        return "cell";
    }
    return "run";
}

// Returns a document and not a plain word because no failure has to come out as null: none leaves
// the switch by its break and falls to the nullptr at the end, which converts to JSON null.
document failure_value(group_failure failure) {
    switch (failure) {
    case group_failure::none:
        break;
    case group_failure::article_not_retrieved:
        return "article_not_retrieved";
    case group_failure::header_not_retrieved:
        return "header_not_retrieved";
    case group_failure::head_refused:
        return "head_refused";
    case group_failure::no_date:
        return "no_date";
    }
    return nullptr;
}

const char* login_name(login_outcome login) {
    switch (login) {
    case login_outcome::not_asked:
        return "not_asked";
    case login_outcome::logged_in:
        return "logged_in";
    case login_outcome::required:
        return "required";
    case login_outcome::refused:
        return "refused";
    }
    // A value outside the enumerators reads as if no login had been asked for.
    return "not_asked";
}

// Both branches are made documents by hand, since the conditional operator needs one common type.
// The null branch is what keeps a key present when its value is not known. A zero held in the
// optional is still written as 0, so 0 and null stay distinct.
template <class Value> document optional_value(const std::optional<Value>& value) {
    return value ? document(*value) : document(nullptr);
}

// For strings whose empty state means that there is no value, such as a host that could not be
// read from its entry. Fields where an empty text is a result of its own, such as the greeting's
// text, are assigned directly.
document text_or_null(const std::string& text) {
    return text.empty() ? document(nullptr) : document(text);
}

// There are two ways to null here: no time was given, or iso8601_utc() gave no text for the time
// it got. In the second case the plain number beside it is still written.
document iso8601_value(const std::optional<std::int64_t>& unix_seconds) {
    return unix_seconds ? optional_value(iso8601_utc(*unix_seconds)) : document(nullptr);
}

document newest_value(const group_result& group) {
    // The outcome is tested as well as the record, so a newest article left in a group with
    // another outcome is not shown.
    if (group.outcome != group_outcome::articles || !group.newest) {
        return nullptr;
    }
    const newest_article& newest = *group.newest;
    document value;
    // shown() gives an optional, which is empty for a withheld number, so the number can be null
    // while the rest of the article is written.
    value["number"] = optional_value(newest.number.shown());
    value["date"] = newest.date_as_received
                        ? document(std::string(date_value_text(*newest.date_as_received)))
                        : document(nullptr);
    value["utc"] = optional_value(newest.utc);
    value["utc_iso"] = iso8601_value(newest.utc);
    value["age_seconds"] = optional_value(newest.age_seconds);
    value["lag_seconds"] = optional_value(newest.lag_seconds);
    return value;
}

// Null means that the group has no freshness record. A record without a time still gives an
// object: its times and source are null, but the two counts at the end are written, so a reader
// can tell that articles were read without a usable date.
document freshness_value(const group_result& group) {
    if (!group.freshness) {
        return nullptr;
    }
    const group_freshness& freshness = *group.freshness;
    document value;
    value["utc"] = optional_value(freshness.utc);
    value["utc_iso"] = iso8601_value(freshness.utc);
    value["age_seconds"] = optional_value(freshness.age_seconds);
    value["lag_seconds"] = optional_value(freshness.lag_seconds);
    // The source is tied to the time, because it says where utc was taken from and means nothing
    // without it. Any source but the overview is named newest_article, so a third source would
    // need its own word here.
    value["from"] =
        freshness.utc
            ? document(freshness.from == freshness_source::overview ? "overview" : "newest_article")
            : document(nullptr);
    value["articles_read"] = freshness.articles_read;
    value["future_dated"] = freshness.future_dated;
    return value;
}

// Works like failure_value(): none breaks out of the switch and becomes null, and the other
// reasons return their word.
document unasked_reason_value(unasked_reason reason) {
    switch (reason) {
    case unasked_reason::none:
        break;
    case unasked_reason::connection_lost:
        return "connection_lost";
    case unasked_reason::refused:
        return "refused";
    case unasked_reason::time_limit:
        return "time_limit";
    case unasked_reason::reply_bound:
        return "reply_bound";
    }
    return nullptr;
}

// The counts come from their own fields and are written whole, while the two id lists are cut to
// the first MISSING_IDS_SHOWN entries. A reader must therefore take the number of missing articles
// from "missing" and not from the length of "missing_ids"; the same holds for "held_alone".
document propagation_value(const group_result& group) {
    if (!group.propagation) {
        return nullptr;
    }
    const group_propagation& propagation = *group.propagation;
    const auto& ids = propagation.missing_ids;
    // The smaller of the two sizes keeps begin() + shown from passing the end of a short list. The
    // cast is to the signed type that iterator arithmetic takes.
    const auto shown = static_cast<std::ptrdiff_t>(std::min(ids.size(), MISSING_IDS_SHOWN));
    const auto& held = propagation.held_alone_ids;
    const auto held_shown = static_cast<std::ptrdiff_t>(std::min(held.size(), MISSING_IDS_SHOWN));
    // A braced list in which each element is a pair starting with a string becomes a JSON object.
    // If one element lost that shape, the library would build an array instead, so new entries
    // must keep the key and value form.
    return {{"planned", propagation.planned},
            {"asked", propagation.asked},
            {"answered", propagation.answered},
            {"carried", propagation.carried},
            {"missing", propagation.missing},
            {"unasked", propagation.unasked},
            {"unasked_reason", unasked_reason_value(propagation.unasked_because)},
            {"missing_ids", std::vector<std::string>(ids.begin(), ids.begin() + shown)},
            {"pending", propagation.pending},
            {"malformed", propagation.malformed},
            {"expired", propagation.expired},
            {"held_alone", propagation.held_alone},
            {"held_alone_ids", std::vector<std::string>(held.begin(), held.begin() + held_shown)}};
}

// How far back the server keeps the group; days whole, rounded down.
document retention_value(const group_result& group) {
    if (!group.retention) {
        return nullptr;
    }
    const group_retention& retention = *group.retention;
    // The division is on whole seconds: an age of 200000 seconds gives 2 days, and the 27200
    // seconds over are dropped.
    return {{"oldest_utc", retention.oldest_utc},
            {"oldest_iso", iso8601_value(retention.oldest_utc)},
            {"days", retention.age_seconds / SECONDS_PER_DAY}};
}

// The two shares are optional on their own, so a group can have a figure for the day and null for
// the week. They are written as fractions, not as percentages; the metrics use the same values.
document completion_value(const group_result& group) {
    if (!group.completion) {
        return nullptr;
    }
    const group_completion& completion = *group.completion;
    const auto share = [](const std::optional<double>& value) {
        return value ? document(*value) : document(nullptr);
    };
    return {{"day", share(completion.day)},
            {"week", share(completion.week)},
            {"arrivals_day", optional_value(completion.arrivals_day)},
            {"expected_day", optional_value(completion.expected_day)}};
}

document clock_value(const server_result& server) {
    if (!server.clock) {
        return nullptr;
    }
    return {{"utc", server.clock->utc}, {"offset_seconds", server.clock->offset_seconds}};
}

// Every key is assigned whatever the group's outcome, so all groups have the same shape and only
// the values turn null. The helpers decide that for themselves from the group they are given.
document group_value(const group_result& group) {
    document value;
    value["name"] = group.name;
    value["outcome"] = outcome_word(group.outcome);
    value["code"] = optional_value(group.code);
    // A withheld number would show the password: it is null.
    value["count"] = optional_value(group.count.shown());
    value["first"] = optional_value(group.first.shown());
    value["last"] = optional_value(group.last.shown());
    value["failure"] = failure_value(group.failure);
    value["newest"] = newest_value(group);
    value["freshness"] = freshness_value(group);
    value["propagation"] = propagation_value(group);
    value["retention"] = retention_value(group);
    value["completion"] = completion_value(group);
    return value;
}

// Whole days from the run's start to the end of the certificate's validity,
// rounded down.
std::int64_t days_left(std::int64_t not_after, std::int64_t now) {
    // Integer division cuts towards zero, which would give 0 both for a certificate with an hour
    // left and for one that ended an hour ago. The negative side is therefore rounded away from
    // zero: 3600 seconds left gives 0, -3600 gives -((3600 + 86399) / 86400) = -1, and -86401
    // gives -2. A negative result thus means that the certificate has ended.
    const std::int64_t left = not_after - now;
    return left >= 0 ? left / SECONDS_PER_DAY : -((-left + SECONDS_PER_DAY - 1) / SECONDS_PER_DAY);
}

// Days are counted from the run's start and not from the present time, so rendering the same
// outcome again gives the same document.
document certificate_value(const server_result& server, std::int64_t started) {
    if (!server.certificate) {
        return nullptr;
    }
    const tls_certificate& certificate = *server.certificate;
    return {{"subject", certificate.subject},
            {"not_after", certificate.not_after},
            {"not_after_iso", iso8601_value(certificate.not_after)},
            {"days_left", days_left(certificate.not_after, started)}};
}

// An empty protocol name stands for a connection without TLS and makes the whole value null. With
// a protocol, the cipher and the certificate can still be null on their own.
document tls_value(const server_result& server, std::int64_t started) {
    if (server.tls_protocol.empty()) {
        return nullptr;
    }
    return {{"protocol", server.tls_protocol},
            {"cipher", text_or_null(server.tls_cipher)},
            {"certificate", certificate_value(server, started)}};
}

// The code decides whether there was a greeting at all. Its text is written even when empty, and
// the time can be null beside a valid code.
document greeting_value(const server_result& server) {
    if (!server.greeting_code) {
        return nullptr;
    }
    return {{"code", *server.greeting_code},
            {"text", server.greeting_text},
            {"seconds", optional_value(server.greeting_seconds)}};
}

// Null says that reader mode was not asked for; an object with a null code says that it was asked
// for but no code was kept. Folding the two into one null would lose that difference.
document reader_mode_value(const server_result& server) {
    if (!server.reader_mode_asked) {
        return nullptr;
    }
    return {{"code", optional_value(server.reader_mode_code)}};
}

document notes_value(const std::vector<server_note>& kept) {
    // Made an array from the start, since a default document is null and a server without notes
    // would then show null in place of an empty list.
    document notes = document::array();
    for (const auto& note : kept) {
        notes.push_back({{"kind", note.failure ? "failure" : "information"}, {"text", note.text}});
    }
    return notes;
}

// Takes the run's start only to pass it down to the certificate's day count.
document server_value(const server_result& server, std::int64_t started) {
    document value;
    value["entry"] = server.entry;
    value["scheme"] = text_or_null(server.scheme);
    value["host"] = text_or_null(server.host);
    value["port"] = optional_value(server.port);
    value["address"] = text_or_null(server.address);
    value["tls"] = tls_value(server, started);
    value["greeting"] = greeting_value(server);
    value["status"] = status_word(server.status);
    value["reader_mode"] = reader_mode_value(server);
    value["login"] = login_name(server.login);
    value["timed_out"] = server.timed_out;
    value["clock"] = clock_value(server);
    // Set before the test below, so a server that did not greet has an empty list here and not a
    // missing key. The judgement part of the document still names its groups.
    value["groups"] = document::array();
    // Groups are asked only of a server that greeted as a reader.
    if (greeted(server)) {
        for (const auto& group : server.groups) {
            value["groups"].push_back(group_value(group));
        }
    }
    value["notes"] = notes_value(server.notes);
    return value;
}

// Both lists are built first and then moved into the object, which spares a copy of the trees. An
// arrival without seconds is written with null, so a server the probe did not reach stays in the
// list together with its count of polls.
document probe_value(const probe_result& probe) {
    document arrivals = document::array();
    for (const auto& arrival : probe.arrivals) {
        arrivals.push_back({{"entry", arrival.entry},
                            {"seconds", optional_value(arrival.seconds)},
                            {"polls", arrival.polls}});
    }
    document earlier = document::array();
    for (const auto& asked : probe.earlier) {
        // The key "late" carries the arrived flag of an earlier probe: true means that the article
        // has turned up since.
        earlier.push_back({{"entry", asked.entry},
                           {"message_id", asked.message_id},
                           {"posted_utc", asked.posted_utc},
                           {"late", asked.arrived}});
    }
    return {{"group", probe.group},
            {"message_id", text_or_null(probe.message_id)},
            {"via", text_or_null(probe.via)},
            {"posted_utc", optional_value(probe.posted_utc)},
            {"code", optional_value(probe.code)},
            {"reply", probe.reply},
            {"wait_seconds", probe.wait.count()},
            {"arrivals", std::move(arrivals)},
            {"earlier", std::move(earlier)}};
}

document problem_value(const check_problem& problem) {
    // The subject decides which names are written. A problem of a cell, one group on one server,
    // has both; a problem of the run has neither. The names are null where they do not apply, even
    // if the problem's own fields hold some text.
    const subject_kind subject = problem.subject.kind;
    const bool of_server = subject == subject_kind::server || subject == subject_kind::cell;
    const bool of_group = subject == subject_kind::group || subject == subject_kind::cell;
    return {{"state", state_word(problem.state)},
            {"kind", problem_kind_name(problem.kind)},
            {"subject", subject_name(subject)},
            {"server", of_server ? document(problem.server) : document(nullptr)},
            {"group", of_group ? document(problem.group) : document(nullptr)},
            {"text", problem_text(problem)}};
}

// Every server and every cell of the configuration, greeted or not.
document judgement_value(const survey_outcome& outcome, const survey_judgement& judgement) {
    document value;
    value["state"] = state_word(judgement.state);
    value["problems"] = document::array();
    for (const auto& problem : judgement.problems) {
        value["problems"].push_back(problem_value(problem));
    }
    // Notices have the same form as problems but are kept in a list of their own.
    value["notices"] = document::array();
    for (const auto& notice : judgement.notices) {
        value["notices"].push_back(problem_value(notice));
    }
    value["servers"] = document::array();
    // Servers and groups are matched to their judgement by position, not by name, so i and j must
    // run over the same lists that the judgement was made from.
    for (std::size_t i = 0; i < outcome.servers.size(); ++i) {
        document groups = document::array();
        for (std::size_t j = 0; j < outcome.group_list.size(); ++j) {
            groups.push_back({{"name", outcome.group_list[j]},
                              {"state", state_word(cell_state(judgement, i, j))}});
        }
        // The size is tested before the element is read: a judgement with fewer servers than the
        // outcome gives false for skipped and does not read past its end.
        value["servers"].push_back(
            {{"entry", outcome.servers[i].entry},
             {"state", state_word(server_state(judgement, i))},
             {"skipped", i < judgement.servers.size() && judgement.servers[i].skipped},
             {"groups", std::move(groups)}});
    }
    return value;
}

} // namespace

// Shares the table used for the document, so a kind has one name wherever it is shown.
std::string_view problem_kind_word(problem_kind kind) {
    return problem_kind_name(kind);
}

std::string_view subject_word(subject_kind kind) {
    return subject_name(kind);
}

std::string as_utf8(std::string_view text) {
    // The document's own writer replaces, and reading its string back gives
    // the text; it cannot fail on what it wrote.
    const std::string written =
        document(std::string(text)).dump(-1, ' ', false, document::error_handler_t::replace);
    // With exceptions turned off, a failed parse gives a discarded value. That is not a string, so
    // the function would return an empty text and not throw. Parsing also undoes the escapes
    // dump() added, so quotes and backslashes come back as they were.
    const document read = document::parse(written, nullptr, false);
    return read.is_string() ? read.get<std::string>() : std::string();
}

// Fills the top level in the order the keys are to appear. The judgement and the servers are
// separate lists, and a reader joins them by position or entry.
std::string render_json(const survey_outcome& outcome, const survey_judgement& judgement,
                        std::optional<std::string_view> error) {
    document value;
    value["schema"] = JSON_SCHEMA_VERSION;
    value["version"] = FEEDWATCH_VERSION;
    value["started"] = outcome.started;
    value["started_iso"] = iso8601_value(outcome.started);
    value["finished"] = outcome.finished;
    value["finished_iso"] = iso8601_value(outcome.finished);
    value["error"] = error ? document(std::string(*error)) : document(nullptr);
    value["judgement"] = judgement_value(outcome, judgement);
    value["groups"] = outcome.group_list;
    value["servers"] = document::array();
    for (const auto& server : outcome.servers) {
        // The start is handed to each server so that all certificates are measured from the same
        // moment.
        value["servers"].push_back(server_value(server, outcome.started));
    }
    value["notes"] = notes_value(outcome.notes);
    // Unlike the values above, this key is left out altogether when the run had no probe, so
    // readers must test for the key and not for null.
    if (outcome.probe) {
        value["probe"] = probe_value(*outcome.probe);
    }
    // Server text is bytes as received: what is not UTF-8 is replaced, never refused
    // (as as_utf8 replaces it).
    return value.dump(JSON_INDENT, ' ', false, document::error_handler_t::replace) + "\n";
}

} // namespace feedwatch
