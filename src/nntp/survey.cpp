#include "nntp/survey.h"

#include <array>
#include <cinttypes>

#include "nntp/exchange.h"
#include "nntp/header_block.h"
#include "nntp/parse.h"
#include "report/report.h"

namespace feedwatch {

namespace {

// Room for any 64-bit decimal with its sign.
constexpr std::size_t NUMBER_TEXT_SIZE = 24;

constexpr std::string_view GROUP_VERB = "GROUP";
constexpr int REPLY_CODE_FIELD = 1;
constexpr int ARTICLE_COUNT_FIELD = 2;
constexpr int LAST_ARTICLE_FIELD = 4;

std::string_view received_text(std::span<const char> buffer, int held) {
    return {buffer.data(), static_cast<std::size_t>(held)};
}

enum class login_state { not_tried, logged_in, required, refused };

// Why a group got no GROUP reply to report on.
enum class group_refusal { none, no_reply, reading_refused, login_required, login_refused };

// What one connection has been through: reader mode and login happen at most
// once each, and what they left decides the later groups.
struct server_session {
    connection& server;
    std::span<char> buffer;
    const login_context& login;
    std::int64_t status_code; // the greeting, or the reader's own greeting
    bool reader_mode_tried = false;
    group_refusal refused_for_rest = group_refusal::none;
    login_state login_progress = login_state::not_tried;
    std::optional<secret_hidden_in_echo> hidden_password{};
};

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
    switch (session.login_progress) {
    case login_state::not_tried:
        break;
    case login_state::logged_in:
        // Logged in, and still asked to: the login does not reach this far.
        session.login_progress = login_state::refused;
        return false;
    case login_state::required:
    case login_state::refused:
        return false;
    }
    if (!session.server.encrypted()) {
        std::puts("The server asks for a login; credentials are sent only over an encrypted "
                  "connection (nntps://).");
        session.login_progress = login_state::required;
        return false;
    }
    const auto found = usable_credentials(session);
    if (!found) {
        std::printf("The server asks for a login; .netrc holds no usable login for %.*s.\n",
                    static_cast<int>(session.login.host.size()), session.login.host.data());
        session.login_progress = login_state::required;
        return false;
    }
    session.login_progress =
        authenticate(session, *found) ? login_state::logged_in : login_state::refused;
    return session.login_progress == login_state::logged_in;
}

group_refusal login_refusal(const server_session& session) {
    return session.login_progress == login_state::required ? group_refusal::login_required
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
    session.reader_mode_tried = true;
    group_refusal refusal = group_refusal::none;
    const auto reply = exchange_with_login(session, "MODE", "READER", refusal);
    if (reply) {
        const std::int64_t code = reply_code(*reply);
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

// GROUP, with reader mode and a login where the server asks for them.
std::optional<std::string_view>
select_group_as_reader(server_session& session, const std::string& group, group_refusal& refusal) {
    if (session.refused_for_rest != group_refusal::none) {
        refusal = session.refused_for_rest;
        return std::nullopt;
    }
    auto reply = exchange_with_login(session, GROUP_VERB, group, refusal);
    if (reply && reply_code(*reply) == NNTP_READER_MODE_NEEDED && !session.reader_mode_tried) {
        if (!enter_reader_mode(session)) {
            refusal = session.refused_for_rest;
            return std::nullopt;
        }
        reply = exchange_with_login(session, GROUP_VERB, group, refusal);
    }
    if (reply && reply_code(*reply) == NNTP_READER_MODE_NEEDED) {
        session.refused_for_rest = group_refusal::reading_refused;
        refusal = group_refusal::reading_refused;
        return std::nullopt;
    }
    return reply;
}

void write_refusal_cell(std::FILE* cells, group_refusal refusal) {
    switch (refusal) {
    case group_refusal::none:
    case group_refusal::no_reply:
        write_no_reply_cell(cells);
        return;
    case group_refusal::reading_refused:
        write_reading_refused_cell(cells);
        return;
    case group_refusal::login_required:
        write_login_required_cell(cells);
        return;
    case group_refusal::login_refused:
        write_login_refused_cell(cells);
        return;
    }
}

void survey_group(server_session& session, const std::string& group, std::FILE* cells) {
    group_refusal refusal = group_refusal::none;
    const auto reply = select_group_as_reader(session, group, refusal);
    if (!reply) {
        write_refusal_cell(cells, refusal);
        return;
    }
    if (reply_code(*reply) != NNTP_OK_GROUP) {
        write_absent_cell(cells);
        return;
    }
    const std::int64_t count = response_field(*reply, ARTICLE_COUNT_FIELD);
    if (count <= 0) {
        write_no_articles_cell(cells);
        return;
    }
    // The reply's view ends with the next exchange: read the number first.
    const std::int64_t last_article = response_field(*reply, LAST_ARTICLE_FIELD);
    write_count_part(cells, static_cast<std::uint64_t>(count));
    if (!stat_article(session.server, session.buffer, last_article)) {
        write_not_retrieved_part(cells);
        return;
    }
    if (!report_newest_date(session.server, session.buffer, cells)) {
        write_header_not_retrieved_part(cells);
    }
}

void write_status_cell(std::FILE* report, std::int64_t code) {
    if (code == NNTP_READY_POSTING) {
        write_posting_cell(report);
    } else {
        write_no_posting_cell(report);
    }
}

} // namespace

void survey_server(connection& server, std::span<const std::string> group_list, std::FILE* report,
                   const login_context& login) {
    std::array<char, RESPONSE_BUFFER_SIZE> buffer;
    const int held = receive_response(server, buffer, true);
    if (held < 0) {
        return;
    }
    const std::int64_t greeting = reply_code(received_text(buffer, held));
    if (greeting == NNTP_ACCESS_REFUSED || greeting == NNTP_SERVICE_UNAVAILABLE) {
        write_refused_cell(report);
        return;
    }
    server_session session{server, buffer, login, greeting};
    row_buffer row;
    if (!row.holding()) {
        write_status_cell(report, greeting);
    }
    std::FILE* cells = row.holding() ? row.stream() : report;
    for (const auto& group : group_list) {
        survey_group(session, group, cells);
    }
    if (row.holding()) {
        write_status_cell(report, session.status_code);
        row.write_to(report);
    }
}

std::optional<std::string_view> select_group(connection& server, std::span<char> buffer,
                                             std::string_view group) {
    return command_reply(server, buffer, GROUP_VERB, group);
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

bool report_newest_date(connection& server, std::span<char> buffer, std::FILE* report) {
    if (!send_command(server, "HEAD", "")) {
        return false;
    }
    // The whole block, however it is split, must arrive within one reply bound.
    const reply_deadline deadline = reply_deadline_from_now();
    header_block block;
    while (!header_block_complete(block)) {
        const int held = receive_response(server, buffer, false, deadline);
        if (held < 0) {
            return false;
        }
        feed_header_block(block, received_text(buffer, held));
    }
    if (block.reply_code == NNTP_OK_HEAD && block.date_found) {
        // A server that sends the password back never gets it into the report.
        hide_secret(block.date_value);
        write_date_value_part(report, block.date_value.data());
    } else {
        write_no_date_part(report);
    }
    return true;
}

} // namespace feedwatch
