// The dialogue with one connected server, kept in its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/survey_result.h"
#include "nntp/group_entry.h"
#include "nntp/login.h"
#include "nntp/overview.h"
#include "nntp/reply_codes.h"
#include "nntp/transport.h"

namespace feedwatch {

// Reads the greeting and asks about every group, filling `result`'s
// greeting, status, reader mode, login and groups. A server that answers
// GROUP with 401 is asked once for MODE READER, whose reply then decides the
// status; one that answers 480 is logged in once, over TLS only, with what
// `login` finds for it. Leaves the connection open for the caller to close.
// With `articles` above 0 it also asks DATE once, and for each group with
// articles the overview of that many of its newest (OVER, else XOVER).
// A group whose entry cannot be sent is never asked. `overview_in` is told
// each group's place in `groups` as soon as its overview can change no more
// (read, or none to be read), while the dialogue goes on; a group of
// `result.groups` stays in place from then on, for the room for all is taken
// before the first.
using overview_listener = std::function<void(std::size_t group)>;
void survey_server(connection& server, std::span<const group_entry> groups, server_result& result,
                   const login_context& login = {}, int articles = 0,
                   const overview_listener& overview_in = {});

// What one connection was asked by STAT <message-id> and answered.
struct stat_round {
    std::size_t sent = 0;             // the first `sent` of the ids went out
    std::vector<stat_answer> answers; // of the first ids, in order
    // Why the answers stop short of the ids; none when they do not.
    unasked_reason stopped = unasked_reason::none;
};

// STAT <message-id> for each of `ids`, pipelined, each reply whole within the
// reply bound from the one before: the answers in order, as far as replies came.
stat_round stat_message_ids(connection& server, std::span<char> buffer,
                            std::span<const std::string> ids);

// The same on the connection `result`'s survey left open, with its password
// hidden again where it logged in.
stat_round stat_on_surveyed(connection& server, const server_result& result,
                            const login_context& login, std::span<const std::string> ids);

// The same on a new connection, greeted as the first was: greeting, reader
// mode and login where they happened there. None asked when that fails.
stat_round stat_on_new(connection& server, const server_result& result, const login_context& login,
                       std::span<const std::string> ids);

// The reply that ended a command: its code (none when it would show the
// password) and its line without the line end, the password hidden. None
// of either when no reply came.
struct reply_seen {
    std::optional<std::int64_t> code;
    std::string line;
};

// A connection that goes on where a survey's left off, for commands of
// their own (POST, STAT <message-id>) after the survey: greeted, in reader
// mode and logged in as the survey's connection to the same server was,
// with the password given there kept out of every output. A 480 on its
// commands logs in as the survey does. Used on the thread that opened it.
class reader_session {
  public:
    // On the connection the survey of `surveyed` left open; none when the
    // password sent there cannot be hidden again.
    static std::unique_ptr<reader_session> on_surveyed(std::unique_ptr<connection> server,
                                                       const server_result& surveyed,
                                                       const login_context& login);
    // On a new connection: its greeting read, reader mode and login where
    // they happened in the survey; none when any of it fails.
    static std::unique_ptr<reader_session> on_new(std::unique_ptr<connection> server,
                                                  const server_result& surveyed,
                                                  const login_context& login);
    ~reader_session();
    reader_session(const reader_session&) = delete;
    reader_session& operator=(const reader_session&) = delete;

    // POST, then `article` (dot-stuffed, its lone point included) after
    // 340: the reply to the article, or the one that refused POST.
    reply_seen post(std::string_view article);
    // STAT <message-id>: the reply's code; none when no reply came.
    std::optional<std::int64_t> stat(std::string_view message_id);

    struct state;

  private:
    explicit reader_session(std::unique_ptr<state> held);
    std::unique_ptr<state> state_;
};

// STAT: true when the article exists (223).
bool stat_article(connection& server, std::span<char> buffer, std::int64_t number);

// HEAD: reads the whole reply and, from a header block (221), keeps the first
// Date line's value in `newest` (none without one). The reply's code (0 for
// a line that is no reply); none when an exchange failed.
std::optional<std::int64_t> read_newest_date(connection& server, std::span<char> buffer,
                                             newest_article& newest);
// The same for `article` (a number; empty: the current article).
std::optional<std::int64_t> read_article_date(connection& server, std::span<char> buffer,
                                              std::string_view article, newest_article& newest);

// The server's clock less ours, from its DATE of `utc` (whole seconds) and
// the moments the command was sent and the reply received: taken at the
// middle of the round trip, so that a slow reply does not make a clock that
// agrees with ours look behind. The server's second began at `utc`: its
// clock stood half a second past it on average. None on overflow.
std::optional<std::int64_t> clock_offset(std::int64_t utc,
                                         std::chrono::system_clock::time_point sent,
                                         std::chrono::system_clock::time_point received);

} // namespace feedwatch
