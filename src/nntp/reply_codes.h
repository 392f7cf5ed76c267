// The NNTP reply codes the program reads, each named once.
#pragma once

#include <cstdint>

namespace feedwatch {

inline constexpr std::int64_t NNTP_OK_DATE = 111;          // DATE: the server's clock follows
inline constexpr std::int64_t NNTP_READY_POSTING = 200;    // greeting: posting allowed
inline constexpr std::int64_t NNTP_READY_NO_POSTING = 201; // greeting: no posting
inline constexpr std::int64_t NNTP_OK_GROUP = 211;         // GROUP: count, low, high, name
inline constexpr std::int64_t NNTP_OK_HEAD = 221;          // HEAD: the header block follows
inline constexpr std::int64_t NNTP_OK_STAT = 223;          // STAT: the article exists
inline constexpr std::int64_t NNTP_OK_OVERVIEW = 224;      // OVER: the overview lines follow
inline constexpr std::int64_t NNTP_LOGIN_ACCEPTED = 281;   // AUTHINFO: logged in
inline constexpr std::int64_t NNTP_SEND_ARTICLE = 340;     // POST: send the article
inline constexpr std::int64_t NNTP_PASSWORD_NEEDED = 381;  // AUTHINFO USER: the password is wanted
inline constexpr std::int64_t NNTP_SERVICE_UNAVAILABLE = 400; // the service is not available
inline constexpr std::int64_t NNTP_READER_MODE_NEEDED = 401;  // MODE READER is wanted first
inline constexpr std::int64_t NNTP_NO_SUCH_GROUP = 411;       // no such group
inline constexpr std::int64_t NNTP_NO_SUCH_ARTICLE = 430;     // no article with that Message-ID
inline constexpr std::int64_t NNTP_LOGIN_NEEDED = 480;        // a login is wanted first
inline constexpr std::int64_t NNTP_UNKNOWN_COMMAND = 500;     // command not recognised
inline constexpr std::int64_t NNTP_SYNTAX_ERROR = 501;        // syntax error in the arguments
inline constexpr std::int64_t NNTP_ACCESS_REFUSED = 502;      // access refused

} // namespace feedwatch
