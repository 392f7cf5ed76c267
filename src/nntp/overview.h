// Reading the replies that measure a feed by its articles: an overview block
// as it arrives in pieces, the Message-IDs fit to send, pipelined one-line
// replies, and a server's DATE. Pure: handed bytes, never touching a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/propagation.h"
#include "model/survey_result.h"
#include "nntp/line_head.h"
#include "nntp/reply_codes.h"

namespace feedwatch {

// Bytes kept from the start of an overview line: its number, Subject, From,
// Date and Message-ID, however long the line. A longer line is read to its
// end; it is kept only when those five fields end within these bytes.
inline constexpr std::size_t OVERVIEW_LINE_HEAD_SIZE = 2048;
// An overview line's fields by position: number, Subject, From, Date,
// Message-ID. None when the line holds fewer, or its number is no number.
std::optional<overview_article> parse_overview_line(std::string_view line);

struct overview_block {
    enum class stage { status_line, lines, complete };
    stage at = stage::status_line;
    std::int64_t reply_code = 0;
    std::size_t keep = 0; // lines kept at most; the rest are read and dropped
    // The range asked: a line numbered outside it is read and dropped, and a
    // number shown twice is kept once.
    std::int64_t from = 0;
    std::int64_t to = INT64_MAX;
    std::vector<overview_article> kept;

    line_head<OVERVIEW_LINE_HEAD_SIZE> line;
};

// Takes the next piece of the reply. Bytes behind the block's end are ignored.
void feed_overview_block(overview_block& block, std::string_view piece);

inline bool overview_block_complete(const overview_block& block) {
    return block.at == overview_block::stage::complete;
}

// Enough of a STAT reply to read its code, number and Message-ID.
inline constexpr std::size_t STAT_REPLY_HEAD_SIZE = 32 + MESSAGE_ID_MAX;

// How one STAT <message-id> was answered: 223 for that article (naming it,
// or naming none), 430, or anything else.
enum class stat_answer { carried, missing, other };

// The replies of pipelined STAT <message-id> commands as they arrive.
struct stat_replies {
    std::vector<stat_answer> answers;
    line_head<STAT_REPLY_HEAD_SIZE> line;
};

// Takes the next piece of the replies to `asked`, in order; stops once each
// has its reply, ignoring the bytes behind them.
void feed_stat_replies(stat_replies& replies, std::string_view piece,
                       std::span<const std::string> asked);

// The server's clock from a DATE reply "111 yyyymmddhhmmss", in Unix
// seconds; none for any other reply or an impossible time.
std::optional<std::int64_t> date_reply_utc(std::string_view reply);

} // namespace feedwatch
