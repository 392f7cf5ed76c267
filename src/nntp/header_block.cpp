/*
 * Turns the pieces of a HEAD reply into a reply code and the value of the first Date line. Each
 * piece goes through take_line until a line is whole; finish_line then reads that line by the
 * stage the block has reached and clears it for the next.
 */
#include "nntp/header_block.h"

#include <algorithm>

#include "nntp/parse.h"

namespace feedwatch {

namespace {

constexpr std::string_view DATE_KEY = "Date:";

bool is_block_end(std::string_view line, std::size_t line_length) {
    return (line_length == 1 && line == ".") || (line_length == 2 && line == ".\r");
}

void keep_date_value(header_block& block, std::string_view line, std::string_view value) {
    const std::size_t kept = std::min(value.size(), block.date_value.size() - 1);
    std::copy_n(value.begin(), kept, block.date_value.begin());
    block.date_value[kept] = '\0';
    block.date_found = true;
    // find_header stops at a line end or at the end of the kept bytes. A value touching that end
    // has lost its tail if the line was longer.
    const bool runs_to_the_kept_end = value.data() + value.size() == line.data() + line.size();
    block.date_value_cut =
        kept < value.size() || (runs_to_the_kept_end && block.line.length > line.size());
}

void finish_line(header_block& block) {
    const std::string_view line = block.line.text();
    if (block.at == header_block::stage::status_line) {
        block.reply_code = response_field(line, 1);
        // Any other code completes the block at once, as no header lines follow it.
        block.at = block.reply_code == NNTP_OK_HEAD ? header_block::stage::header_lines
                                                    : header_block::stage::complete;
    } else if (is_block_end(line, block.line.length)) {
        block.at = header_block::stage::complete;
    } else if (!block.date_found) {
        if (const auto value = find_header(skip_line_start_filler(line), DATE_KEY)) {
            keep_date_value(block, line, *value);
        }
    }
    block.line.clear();
}

} // namespace

void feed_header_block(header_block& block, std::string_view piece) {
    while (!piece.empty() && !header_block_complete(block)) {
        if (take_line(block.line, piece)) {
            finish_line(block);
        }
    }
}

} // namespace feedwatch
