#include "nntp/survey.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "model/news_date.h"
#include "nntp/console.h"
#include "nntp/exchange.h"
#include "nntp/group_entry.h"
#include "nntp/header_block.h"
#include "nntp/overview.h"
#include "nntp/parse.h"
#include "nntp/secret.h"

namespace feedwatch {

namespace {

// Room for any 64-bit decimal with its sign.
constexpr std::size_t NUMBER_TEXT_SIZE = 24;

constexpr std::string_view GROUP_VERB = "GROUP";
constexpr int REPLY_CODE_FIELD = 1;
constexpr int ARTICLE_COUNT_FIELD = 2;
constexpr int FIRST_ARTICLE_FIELD = 3;
constexpr int LAST_ARTICLE_FIELD = 4;
// Room for "first-last" of two 64-bit numbers.
constexpr std::size_t RANGE_TEXT_SIZE = 2 * NUMBER_TEXT_SIZE;
// STATs sent ahead of their replies: enough that the round trips overlap,
// few enough that no server's input buffer fills before it answers.
constexpr std::size_t STAT_WINDOW = 16;

std::string_view received_text(std::span<const char> buffer, int held) {
    return {buffer.data(), static_cast<std::size_t>(held)};
}

// Why a group got no GROUP reply to report on.
enum class group_refusal { none, no_reply, reading_refused, login_required, login_refused };

} // namespace

// What one connection has been through: reader mode and login happen at most
// once each, and what they left decides the later groups. Named, for a
// reader_session holds one.
struct server_session {
    connection& server;
    std::span<char> buffer;
    const login_context& login;
    server_result& result;    // status, reader mode and login as they stand
    std::int64_t status_code; // the greeting, or the reader's own greeting
    group_refusal refused_for_rest = group_refusal::none;
    // From the password's first use on, nothing this thread writes shows it.
    std::optional<hidden_secret> hidden_password{};
};

namespace {

std::int64_t reply_code(std::string_view reply) {
    return response_field(reply, REPLY_CODE_FIELD);
}

// A command and its whole reply line; none when either failed.
std::optional<std::string_view> command_reply(connection& server, std::span<char> buffer,
                                              std::string_view verb, std::string_view argument) {
    if (!send_command(server, verb, argument)) {
        return std::nullopt;
    }
    const int held = receive_response(server, buffer, true);
    if (held < 0) {
        return std::nullopt;
    }
    return received_text(buffer, held);
}

std::optional<std::string_view> exchange_line(server_session& session, std::string_view verb,
                                              std::string_view argument) {
    return command_reply(session.server, session.buffer, verb, argument);
}

// Credentials go on a command line: a line break or NUL in them would
// become a command of its own.
bool sendable(const credentials& found) {
    const auto unsafe = [](std::string_view text) {
        return text.empty() || text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
    };
    return !unsafe(found.login) && !unsafe(found.password);
}

std::optional<credentials> usable_credentials(const server_session& session) {
    if (!session.login.lookup) {
        return std::nullopt;
    }
    auto found = session.login.lookup(session.login.host);
    if (found && !sendable(*found)) {
        return std::nullopt;
    }
    return found;
}

// AUTHINFO USER, then PASS when asked. True once the server accepts.
bool authenticate(server_session& session, const credentials& with) {
    auto reply = exchange_line(session, "AUTHINFO USER", with.login);
    if (reply && reply_code(*reply) == NNTP_PASSWORD_NEEDED) {
        // From here on no echo may show the password, whatever comes back.
        session.hidden_password.emplace(with.password);
        reply = std::nullopt;
        if (send_secret_command(session.server, "AUTHINFO PASS", with.password)) {
            const int held = receive_response(session.server, session.buffer, true);
            if (held >= 0) {
                reply = received_text(session.buffer, held);
            }
        }
    }
    return reply && reply_code(*reply) == NNTP_LOGIN_ACCEPTED;
}

// The one login a connection gets, when a command met 480. True when the
// command may be sent again.
bool log_in(server_session& session) {
    login_outcome& progress = session.result.login;
    switch (progress) {
    case login_outcome::not_asked:
        break;
    case login_outcome::logged_in:
        // Logged in, and still asked to: the login does not reach this far.
        progress = login_outcome::refused;
        return false;
    case login_outcome::required:
    case login_outcome::refused:
        return false;
    }
    if (!session.server.encrypted()) {
        say(line_kind::failure, "The server asks for a login; credentials are sent only over an "
                                "encrypted connection (nntps://).");
        progress = login_outcome::required;
        return false;
    }
    const auto found = usable_credentials(session);
    if (!found) {
        say(line_kind::failure,
            "The server asks for a login; .netrc holds no usable login for %.*s.",
            static_cast<int>(session.login.host.size()), session.login.host.data());
        progress = login_outcome::required;
        return false;
    }
    progress = authenticate(session, *found) ? login_outcome::logged_in : login_outcome::refused;
    return progress == login_outcome::logged_in;
}

group_refusal login_refusal(const server_session& session) {
    return session.result.login == login_outcome::required ? group_refusal::login_required
                                                           : group_refusal::login_refused;
}

// A command whose 480 is answered by logging in and sending it again.
std::optional<std::string_view> exchange_with_login(server_session& session, std::string_view verb,
                                                    std::string_view argument,
                                                    group_refusal& refusal) {
    for (;;) {
        const auto reply = exchange_line(session, verb, argument);
        if (!reply) {
            refusal = group_refusal::no_reply;
            return std::nullopt;
        }
        if (reply_code(*reply) != NNTP_LOGIN_NEEDED) {
            return reply;
        }
        if (!log_in(session)) {
            refusal = login_refusal(session);
            return std::nullopt;
        }
    }
}

// MODE READER, once, for a server that answered GROUP with 401. True when it
// became a reader; its reply is then the status that counts.
bool enter_reader_mode(server_session& session) {
    session.result.reader_mode_asked = true;
    group_refusal refusal = group_refusal::none;
    const auto reply = exchange_with_login(session, "MODE", "READER", refusal);
    if (reply) {
        const std::int64_t code = reply_code(*reply);
        // A code made of the password is kept as no code at all.
        if (!number_shows_secret(code)) {
            session.result.reader_mode_code = code;
        }
        if (code == NNTP_READY_POSTING || code == NNTP_READY_NO_POSTING) {
            session.status_code = code;
            return true;
        }
    }
    // Refused, gone or silent: no later group of this connection is asked.
    const bool login_failed =
        refusal == group_refusal::login_required || refusal == group_refusal::login_refused;
    session.refused_for_rest = login_failed ? refusal : group_refusal::reading_refused;
    return false;
}

// A command (GROUP, DATE), with reader mode and a login where the server
// asks for them.
std::optional<std::string_view> exchange_as_reader(server_session& session, std::string_view verb,
                                                   std::string_view argument,
                                                   group_refusal& refusal) {
    if (session.refused_for_rest != group_refusal::none) {
        refusal = session.refused_for_rest;
        return std::nullopt;
    }
    auto reply = exchange_with_login(session, verb, argument, refusal);
    if (reply && reply_code(*reply) == NNTP_READER_MODE_NEEDED &&
        !session.result.reader_mode_asked) {
        if (!enter_reader_mode(session)) {
            refusal = session.refused_for_rest;
            return std::nullopt;
        }
        reply = exchange_with_login(session, verb, argument, refusal);
    }
    if (reply && reply_code(*reply) == NNTP_READER_MODE_NEEDED) {
        session.refused_for_rest = group_refusal::reading_refused;
        refusal = group_refusal::reading_refused;
        return std::nullopt;
    }
    return reply;
}

group_outcome refusal_outcome(group_refusal refusal) {
    switch (refusal) {
    case group_refusal::none:
    case group_refusal::no_reply:
        break;
    case group_refusal::reading_refused:
        return group_outcome::reading_refused;
    case group_refusal::login_required:
        return group_outcome::login_required;
    case group_refusal::login_refused:
        return group_outcome::login_refused;
    }
    return group_outcome::no_reply;
}

// The lowest number of the newest `articles` of first-last.
std::int64_t overview_start(std::int64_t first, std::int64_t last, int articles) {
    std::int64_t from = last;
    if (__builtin_sub_overflow(last, articles - 1, &from)) {
        from = last;
    }
    return std::min(std::max(from, first), last);
}

// OVER or XOVER of the newest `articles` of first-last.
void read_overview(server_session& session, group_result& group, std::int64_t first,
                   std::int64_t last, int articles);

// The group's lowest article, `first`, and its date: from the overview read
// when that reached it, else by one overview line, else by HEAD.
void read_lowest(server_session& session, group_result& group, std::int64_t first,
                 std::int64_t from);

// STAT and HEAD of the newest article, `last`.
void read_newest(server_session& session, group_result& group, std::int64_t last) {
    auto& newest = group.newest.emplace();
    newest.number = group.last;
    if (!stat_article(session.server, session.buffer, last)) {
        group.failure = group_failure::article_not_retrieved;
        return;
    }
    const auto head = read_newest_date(session.server, session.buffer, newest);
    if (!head) {
        group.failure = group_failure::header_not_retrieved;
    } else if (*head != NNTP_OK_HEAD) {
        // No header block: no article was read.
        group.failure = group_failure::head_refused;
        if (*head > 0 && !number_shows_secret(*head)) {
            group.code = *head;
        }
    } else if (!newest.date_as_received) {
        group.failure = group_failure::no_date;
    }
}

void survey_group(server_session& session, const group_entry& entry, group_result& group,
                  int articles, const std::function<void()>& overview_in) {
    // Told once, with its line, as the configuration was read.
    if (!entry.fault.empty()) {
        group.outcome = group_outcome::malformed;
        return;
    }
    group_refusal refusal = group_refusal::none;
    const auto reply = exchange_as_reader(session, GROUP_VERB, group.name, refusal);
    if (!reply) {
        group.outcome = refusal_outcome(refusal);
        return;
    }
    if (const std::int64_t code = reply_code(*reply); code != NNTP_OK_GROUP) {
        group.outcome = code == NNTP_NO_SUCH_GROUP ? group_outcome::absent : group_outcome::refused;
        if (group.outcome == group_outcome::refused && !number_shows_secret(code)) {
            group.code = code;
        }
        return;
    }
    // The reply's view ends with the next exchange: read the numbers first.
    const std::int64_t count = response_field(*reply, ARTICLE_COUNT_FIELD);
    const std::int64_t first = response_field(*reply, FIRST_ARTICLE_FIELD);
    const std::int64_t last = response_field(*reply, LAST_ARTICLE_FIELD);
    // A server may make its numbers the password: such a number is withheld.
    group.count = withheld_if_secret(count);
    group.first = withheld_if_secret(first);
    group.last = withheld_if_secret(last);
    if (count <= 0) {
        group.outcome = group_outcome::empty;
        return;
    }
    group.outcome = group_outcome::articles;
    read_newest(session, group, last);
    if (articles > 0) {
        read_overview(session, group, first, last, articles);
        overview_in();
        read_lowest(session, group, first, overview_start(first, last, articles));
    }
}

} // namespace

std::optional<std::int64_t> clock_offset(std::int64_t utc,
                                         std::chrono::system_clock::time_point sent,
                                         std::chrono::system_clock::time_point received) {
    using milliseconds = std::chrono::milliseconds;
    constexpr std::int64_t HALF_SECOND_MS = 500;
    constexpr std::int64_t MS_PER_SECOND = 1000;
    const std::int64_t middle_ms =
        std::chrono::duration_cast<milliseconds>(sent.time_since_epoch()).count() +
        std::chrono::duration_cast<milliseconds>(received - sent).count() / 2;
    std::int64_t utc_ms = 0;
    std::int64_t offset_ms = 0;
    if (__builtin_mul_overflow(utc, MS_PER_SECOND, &utc_ms) ||
        __builtin_add_overflow(utc_ms, HALF_SECOND_MS, &utc_ms) ||
        __builtin_sub_overflow(utc_ms, middle_ms, &offset_ms)) {
        return std::nullopt;
    }
    // Rounded to the nearest second, halves away from zero.
    const std::int64_t half = offset_ms < 0 ? -HALF_SECOND_MS : HALF_SECOND_MS;
    return (offset_ms + half) / MS_PER_SECOND;
}

namespace {

// DATE, once: the server's clock and how far it is from ours.
void ask_server_clock(server_session& session) {
    group_refusal refusal = group_refusal::none;
    const auto sent = std::chrono::system_clock::now();
    const auto reply = exchange_as_reader(session, "DATE", "", refusal);
    const auto received = std::chrono::system_clock::now();
    if (!reply) {
        return;
    }
    const auto utc = date_reply_utc(*reply);
    const auto offset = utc ? clock_offset(*utc, sent, received) : std::nullopt;
    if (!offset || number_shows_secret(*utc) || number_shows_secret(*offset)) {
        return;
    }
    session.result.clock = server_clock{*utc, *offset};
}

// One overview command and its whole reply. False when an exchange failed.
bool read_overview_reply(server_session& session, std::string_view verb, std::string_view range,
                         overview_block& block) {
    if (!send_command(session.server, verb, range)) {
        return false;
    }
    // The whole block, however it is split, must arrive within one reply bound.
    const reply_deadline deadline = reply_deadline_from_now();
    while (!overview_block_complete(block)) {
        const int held = receive_response(session.server, session.buffer, false, deadline);
        if (held < 0) {
            return false;
        }
        feed_overview_block(block, received_text(session.buffer, held));
    }
    return true;
}

// A kept field never holds the password, and its date is read.
void keep_overview(group_result& group, std::vector<overview_article> articles) {
    for (auto& article : articles) {
        hide_secret(article.date);
        hide_secret(article.message_id);
        article.utc = news_date_utc(date_value_text(article.date));
        if (article.utc && number_shows_secret(*article.utc)) {
            article.utc.reset();
        }
    }
    group.overview = std::move(articles);
}

// OVER of articles `from` to `to`, "from-to" or, with `one`, the single
// number `from`; XOVER where OVER is unknown; neither where both are, for the
// rest of the run. The lines kept, none when the reply was no overview.
std::optional<std::vector<overview_article>> overview_lines(server_session& session,
                                                            std::int64_t from, std::int64_t to,
                                                            std::size_t keep, bool one = false) {
    std::array<char, RANGE_TEXT_SIZE> range;
    if (one) {
        std::snprintf(range.data(), range.size(), "%" PRId64, from);
    } else {
        std::snprintf(range.data(), range.size(), "%" PRId64 "-%" PRId64, from, to);
    }
    overview_command& by = session.result.overview_by;
    while (by != overview_command::none) {
        overview_block block;
        block.keep = keep;
        block.from = from;
        block.to = to;
        if (!read_overview_reply(session, by == overview_command::over ? "OVER" : "XOVER",
                                 range.data(), block)) {
            return std::nullopt;
        }
        if (block.reply_code == NNTP_UNKNOWN_COMMAND || block.reply_code == NNTP_SYNTAX_ERROR) {
            by = by == overview_command::over ? overview_command::xover : overview_command::none;
            continue;
        }
        if (block.reply_code == NNTP_OK_OVERVIEW) {
            return std::move(block.kept);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void read_overview(server_session& session, group_result& group, std::int64_t first,
                   std::int64_t last, int articles) {
    if (auto lines = overview_lines(session, overview_start(first, last, articles), last,
                                    static_cast<std::size_t>(articles))) {
        keep_overview(group, std::move(*lines));
    }
}

// HEAD of article `number`: its Date, as an overview line holds it.
std::optional<overview_article> lowest_by_head(server_session& session, std::int64_t number) {
    std::array<char, NUMBER_TEXT_SIZE> number_text;
    std::snprintf(number_text.data(), number_text.size(), "%" PRId64, number);
    newest_article read;
    if (!read_article_date(session.server, session.buffer, number_text.data(), read) ||
        !read.date_as_received) {
        return std::nullopt;
    }
    overview_article article;
    article.number = number;
    article.date = std::move(*read.date_as_received);
    article.utc = news_date_utc(date_value_text(article.date));
    if (article.utc && number_shows_secret(*article.utc)) {
        article.utc.reset();
    }
    return article;
}

void read_lowest(server_session& session, group_result& group, std::int64_t first,
                 std::int64_t from) {
    if (session.result.overview_by != overview_command::none && from <= first) {
        // The overview read already holds the lowest there is.
        const auto lowest =
            std::min_element(group.overview.begin(), group.overview.end(),
                             [](const auto& a, const auto& b) { return a.number < b.number; });
        if (lowest != group.overview.end()) {
            group.lowest = *lowest;
        }
        return;
    }
    if (session.result.overview_by != overview_command::none) {
        if (auto lines = overview_lines(session, first, first, 1, true)) {
            group_result read;
            keep_overview(read, std::move(*lines));
            if (!read.overview.empty()) {
                group.lowest = std::move(read.overview.front());
            }
            return;
        }
        if (session.result.overview_by != overview_command::none) {
            return;
        }
    }
    group.lowest = lowest_by_head(session, first);
}

// A server that was sent the password during the survey may show it on any
// later exchange: it is hidden again for the session, with the credentials
// looked up once more. False when it was sent and cannot be looked up now.
bool hide_given_password(server_session& session, const server_result& surveyed) {
    if (surveyed.login != login_outcome::logged_in && surveyed.login != login_outcome::refused) {
        return true;
    }
    const auto found = usable_credentials(session);
    if (found) {
        session.hidden_password.emplace(found->password);
    }
    return found || surveyed.login == login_outcome::refused;
}

server_status status_of(std::int64_t code) {
    return code == NNTP_READY_POSTING ? server_status::posting : server_status::no_posting;
}

} // namespace

void survey_server(connection& server, std::span<const group_entry> groups, server_result& result,
                   const login_context& login, int articles, const overview_listener& overview_in) {
    std::array<char, RESPONSE_BUFFER_SIZE> buffer;
    const auto connected = reply_clock::now();
    const int held = receive_response(server, buffer, true);
    if (held < 0) {
        result.status = server_status::no_greeting;
        return;
    }
    result.greeting_seconds = std::chrono::duration<double>(reply_clock::now() - connected).count();
    const std::string_view greeting_text = received_text(buffer, held);
    const std::int64_t greeting = reply_code(greeting_text);
    result.greeting_code = greeting;
    result.greeting_text = greeting_text.substr(0, greeting_text.find_first_of("\r\n"));
    if (greeting == NNTP_ACCESS_REFUSED || greeting == NNTP_SERVICE_UNAVAILABLE) {
        result.status = server_status::refused;
        return;
    }
    if (greeting != NNTP_READY_POSTING && greeting != NNTP_READY_NO_POSTING) {
        result.status = server_status::bad_greeting;
        return;
    }
    result.status = status_of(greeting);
    server_session session{server, buffer, login, result, greeting};
    if (articles > 0) {
        ask_server_clock(session);
    }
    result.groups.clear();
    // Grown one by one, the vector would take twice the room it needs.
    result.groups.reserve(groups.size());
    for (std::size_t index = 0; index < groups.size(); ++index) {
        auto& group = result.groups.emplace_back();
        group.name = groups[index].name;
        bool told = false;
        const auto tell = [&overview_in, &told, index] {
            if (!told && overview_in) {
                told = true;
                overview_in(index);
            }
        };
        // Once the run's time is up, the groups not yet asked stay unanswered.
        if (!run_limit_reached()) {
            survey_group(session, groups[index], group, articles, tell);
        }
        tell();
    }
    result.status = status_of(session.status_code);
}

bool stat_article(connection& server, std::span<char> buffer, std::int64_t number) {
    std::array<char, NUMBER_TEXT_SIZE> number_text;
    std::snprintf(number_text.data(), number_text.size(), "%" PRId64, number);
    if (!send_command(server, "STAT", number_text.data())) {
        return false;
    }
    const int held = receive_response(server, buffer, true);
    return held >= 0 &&
           response_field(received_text(buffer, held), REPLY_CODE_FIELD) == NNTP_OK_STAT;
}

std::optional<std::int64_t> read_newest_date(connection& server, std::span<char> buffer,
                                             newest_article& newest) {
    return read_article_date(server, buffer, "", newest);
}

std::optional<std::int64_t> read_article_date(connection& server, std::span<char> buffer,
                                              std::string_view article, newest_article& newest) {
    if (!send_command(server, "HEAD", article)) {
        return std::nullopt;
    }
    // The whole block, however it is split, must arrive within one reply bound.
    const reply_deadline deadline = reply_deadline_from_now();
    header_block block;
    while (!header_block_complete(block)) {
        const int held = receive_response(server, buffer, false, deadline);
        if (held < 0) {
            return std::nullopt;
        }
        feed_header_block(block, received_text(buffer, held));
    }
    if (block.reply_code == NNTP_OK_HEAD && block.date_found) {
        // A server that sends the password back never gets it into the results.
        hide_secret(std::span(block.date_value.data(), std::strlen(block.date_value.data())),
                    block.date_value_cut);
        newest.date_as_received = block.date_value.data();
    }
    return block.reply_code;
}

} // namespace feedwatch

namespace feedwatch {

namespace {

// Why the replies stopped at a failed exchange whose bound was `deadline`.
unasked_reason why_unanswered(reply_deadline deadline) {
    if (run_limit_cut_here()) {
        return unasked_reason::time_limit;
    }
    return reply_clock::now() >= deadline ? unasked_reason::reply_bound
                                          : unasked_reason::connection_lost;
}

// A connection that gave no answer: why.
stat_round none_asked(unasked_reason why) {
    stat_round round;
    round.stopped = why;
    return round;
}

} // namespace

stat_round stat_message_ids(connection& server, std::span<char> buffer,
                            std::span<const std::string> ids) {
    stat_round round;
    stat_replies replies;
    // A reply that never ends, however it trickles in, has one bound.
    reply_deadline deadline = reply_deadline_from_now();
    while (replies.answers.size() < ids.size()) {
        if (run_limit_reached()) {
            round.stopped = unasked_reason::time_limit;
            break;
        }
        // The window refilled at once: one send for all the room there is.
        const std::size_t room =
            std::min(ids.size() - round.sent, STAT_WINDOW - (round.sent - replies.answers.size()));
        if (room > 0 && !send_long_commands(server, "STAT", ids.subspan(round.sent, room))) {
            round.stopped = why_unanswered(deadline);
            break;
        }
        round.sent += room;
        const int held = receive_response(server, buffer, false, deadline);
        if (held < 0) {
            round.stopped = why_unanswered(deadline);
            break;
        }
        const std::size_t before = replies.answers.size();
        feed_stat_replies(replies, received_text(buffer, held), ids.first(round.sent));
        if (replies.answers.size() > before) {
            deadline = reply_deadline_from_now();
        }
    }
    round.answers = std::move(replies.answers);
    return round;
}

stat_round stat_on_surveyed(connection& server, const server_result& result,
                            const login_context& login, std::span<const std::string> ids) {
    std::array<char, RESPONSE_BUFFER_SIZE> buffer;
    server_result again;
    server_session session{server, buffer, login, again, NNTP_READY_POSTING};
    if (!hide_given_password(session, result)) {
        return none_asked(unasked_reason::refused);
    }
    return stat_message_ids(server, buffer, ids);
}

stat_round stat_on_new(connection& server, const server_result& result, const login_context& login,
                       std::span<const std::string> ids) {
    std::array<char, RESPONSE_BUFFER_SIZE> buffer;
    server_result again;
    server_session session{server, buffer, login, again, 0};
    // The server may show the password it was given before it is given it here.
    if (!hide_given_password(session, result)) {
        return none_asked(unasked_reason::refused);
    }
    const reply_deadline deadline = reply_deadline_from_now();
    const int held = receive_response(server, buffer, true, deadline);
    if (held < 0) {
        return none_asked(why_unanswered(deadline));
    }
    session.status_code = reply_code(received_text(buffer, held));
    if (session.status_code != NNTP_READY_POSTING && session.status_code != NNTP_READY_NO_POSTING) {
        return none_asked(unasked_reason::refused);
    }
    if (result.reader_mode_asked && !enter_reader_mode(session)) {
        return none_asked(unasked_reason::refused);
    }
    if (result.login == login_outcome::logged_in && again.login != login_outcome::logged_in &&
        !log_in(session)) {
        return none_asked(unasked_reason::refused);
    }
    return stat_message_ids(server, buffer, ids);
}

} // namespace feedwatch

namespace feedwatch {

struct reader_session::state {
    std::unique_ptr<connection> server;
    std::array<char, RESPONSE_BUFFER_SIZE> buffer{};
    server_result again;
    std::string host; // the lookup's, kept as long as the session
    login_context login;
    // Built whole in place: it holds a secret that cannot move.
    std::unique_ptr<server_session> session;
};

namespace {

// The state of a session on `server`, its password hidden again; none when
// that cannot be.
std::unique_ptr<reader_session::state> session_state(std::unique_ptr<connection> server,
                                                     const server_result& surveyed,
                                                     const login_context& login,
                                                     std::int64_t status_code) {
    auto held = std::make_unique<reader_session::state>();
    held->server = std::move(server);
    held->host = login.host;
    held->login = {held->host, login.lookup};
    held->session.reset(new server_session{*held->server, std::span<char>(held->buffer),
                                           held->login, held->again, status_code});
    if (!hide_given_password(*held->session, surveyed)) {
        return nullptr;
    }
    return held;
}

reply_seen seen_reply(std::string_view reply) {
    reply_seen seen;
    const std::int64_t code = reply_code(reply);
    if (!number_shows_secret(code)) {
        seen.code = code;
    }
    seen.line = reply.substr(0, reply.find_first_of("\r\n"));
    hide_secret(seen.line);
    return seen;
}

} // namespace

reader_session::reader_session(std::unique_ptr<state> held) : state_(std::move(held)) {}

reader_session::~reader_session() = default;

std::unique_ptr<reader_session> reader_session::on_surveyed(std::unique_ptr<connection> server,
                                                            const server_result& surveyed,
                                                            const login_context& login) {
    auto held = session_state(std::move(server), surveyed, login, NNTP_READY_POSTING);
    if (!held) {
        return nullptr;
    }
    // Reader mode and the login stand as the survey left them.
    held->again.login = surveyed.login;
    held->again.reader_mode_asked = surveyed.reader_mode_asked;
    return std::unique_ptr<reader_session>(new reader_session(std::move(held)));
}

std::unique_ptr<reader_session> reader_session::on_new(std::unique_ptr<connection> server,
                                                       const server_result& surveyed,
                                                       const login_context& login) {
    // The server may show the password it was given before it is given it here.
    auto held = session_state(std::move(server), surveyed, login, 0);
    if (!held) {
        return nullptr;
    }
    server_session& session = *held->session;
    const int got = receive_response(session.server, session.buffer, true);
    if (got < 0) {
        return nullptr;
    }
    session.status_code = reply_code(received_text(session.buffer, got));
    if (session.status_code != NNTP_READY_POSTING && session.status_code != NNTP_READY_NO_POSTING) {
        return nullptr;
    }
    if (surveyed.reader_mode_asked && !enter_reader_mode(session)) {
        return nullptr;
    }
    if (surveyed.login == login_outcome::logged_in &&
        held->again.login != login_outcome::logged_in && !log_in(session)) {
        return nullptr;
    }
    return std::unique_ptr<reader_session>(new reader_session(std::move(held)));
}

reply_seen reader_session::post(std::string_view article) {
    server_session& session = *state_->session;
    group_refusal refusal = group_refusal::none;
    const auto reply = exchange_with_login(session, "POST", "", refusal);
    if (!reply) {
        return {};
    }
    if (reply_code(*reply) != NNTP_SEND_ARTICLE) {
        return seen_reply(*reply);
    }
    if (!send_block(session.server, article)) {
        return {};
    }
    const int got = receive_response(session.server, session.buffer, true);
    if (got < 0) {
        return {};
    }
    return seen_reply(received_text(session.buffer, got));
}

std::optional<std::int64_t> reader_session::stat(std::string_view message_id) {
    server_session& session = *state_->session;
    const std::string id(message_id);
    for (;;) {
        if (!send_long_commands(session.server, "STAT", std::span(&id, 1))) {
            return std::nullopt;
        }
        const int got = receive_response(session.server, session.buffer, true);
        if (got < 0) {
            return std::nullopt;
        }
        const std::int64_t code = reply_code(received_text(session.buffer, got));
        if (code != NNTP_LOGIN_NEEDED) {
            return number_shows_secret(code) ? std::nullopt : std::optional(code);
        }
        if (!log_in(session)) {
            return code;
        }
    }
}

} // namespace feedwatch
