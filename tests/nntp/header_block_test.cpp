/*
 * Checks the incremental reader of HEAD replies, which must give the same result however the
 * network cuts the bytes. Replies are fed to one block piece by piece, and the block is then
 * reduced to three facts: whether it is complete, its status code and its Date value. Most cases
 * run through a helper that tries the reply whole, at each split point and byte by byte. The
 * remaining ones cover an unfinished status line, large replies and long lines.
 */
#include "nntp/header_block.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

// The date keeps the blank after the colon, as in " Tue". No value means that no Date line was
// found, which differs from an empty one.
struct outcome {
    bool complete;
    std::int64_t code;
    std::optional<std::string> date;
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
    return out << "{complete " << o.complete << ", code " << o.code << ", date '"
               << o.date.value_or("(none)") << "'}";
}

// One block takes all the pieces, since it carries the state of a half-read line from one piece to
// the next.
outcome feed_pieces(const std::vector<std::string_view>& pieces) {
    header_block block;
    for (const auto piece : pieces) {
        feed_header_block(block, piece);
    }
    return {header_block_complete(block), block.reply_code,
            block.date_found ? std::optional<std::string>(block.date_value.data()) : std::nullopt};
}

// The same outcome whether the reply comes whole or in two pieces split at
// any byte, or one byte at a time.
void expect_split_anywhere(std::string_view reply, const outcome& expected) {
    EXPECT_EQ(feed_pieces({reply}), expected) << "whole";
    // Starts at 1 and stops before the size, so neither piece is empty.
    for (std::size_t split = 1; split < reply.size(); ++split) {
        EXPECT_EQ(feed_pieces({reply.substr(0, split), reply.substr(split)}), expected)
            << "split at byte " << split << " of '" << reply << "'";
    }
    std::vector<std::string_view> bytes;
    for (std::size_t at = 0; at < reply.size(); ++at) {
        bytes.push_back(reply.substr(at, 1));
    }
    EXPECT_EQ(feed_pieces(bytes), expected) << "byte by byte";
}

TEST(header_block, crlf_block_with_date) {
    expect_split_anywhere("221 934 <a@b> head\r\nFrom: x@y\r\nDate: Mon, 12 Jan 98 10:15:00 GMT\r\n"
                          "Subject: t\r\n.\r\n",
                          {true, 221, " Mon, 12 Jan 98 10:15:00 GMT"});
}

TEST(header_block, lf_only_block_with_date) {
    expect_split_anywhere("221 1 <a@b>\nFrom: x\nDate: Tue\n.\n", {true, 221, " Tue"});
}

TEST(header_block, points_that_do_not_end_the_block) {
    // A point inside a header, a dot-stuffed line and a point with trailing
    // text leave the block open.
    expect_split_anywhere("221 1\r\nSubject: a.\r\n..Date: no\r\n. \r\n.x\r\n",
                          {false, 221, std::nullopt});
    // The ".." line is a dot-stuffed point and part of the text, so reading goes on and finds the
    // Date after it.
    expect_split_anywhere("221 1\r\nSubject: a.\r\n..\r\nDate: yes\r\n.\r\n", {true, 221, " yes"});
}

TEST(header_block, without_date) {
    expect_split_anywhere("221 1\r\nFrom: x\r\n.\r\n", {true, 221, std::nullopt});
}

TEST(header_block, first_date_is_kept) {
    expect_split_anywhere("221 1\r\nDate: first\r\nDate: second\r\n.\r\n", {true, 221, " first"});
}

TEST(header_block, other_status_ends_at_its_line) {
    // Only a 221 is followed by headers. After another code the block must be complete at once, or
    // the reader would wait for a point line that does not come.
    expect_split_anywhere("423 no such article\r\n", {true, 423, std::nullopt});
    // Judged only once the status line is complete.
    EXPECT_EQ(feed_pieces({"22"}), (outcome{false, 0, std::nullopt}));
}

TEST(header_block, date_after_a_large_block) {
    std::string reply = "221 1\r\n";
    for (int i = 0; i < 2000; ++i) {
        reply += "X-Filler-" + std::to_string(i) + ": some header text\r\n";
    }
    reply += "Date: late\r\n.\r\n";
    // Sizes that do not match the line lengths, so the cuts fall at changing places within the
    // lines.
    for (const std::size_t piece : {1U, 7U, 8191U}) {
        std::vector<std::string_view> pieces;
        for (std::size_t at = 0; at < reply.size(); at += piece) {
            pieces.push_back(std::string_view(reply).substr(at, piece));
        }
        EXPECT_EQ(feed_pieces(pieces), (outcome{true, 221, " late"})) << "pieces of " << piece;
    }
}

TEST(header_block, line_longer_than_any_buffer) {
    // A Date value is whole up to MAX_DATE_VALUE bytes, its leading blank included.
    for (const auto& [length, kept] : std::vector<std::pair<std::size_t, std::size_t>>{
             {500, 500}, {MAX_DATE_VALUE - 1, MAX_DATE_VALUE - 1}, {5000, MAX_DATE_VALUE - 1}}) {
        // The blank after the colon takes one of the MAX_DATE_VALUE bytes. So MAX_DATE_VALUE - 1
        // letters still fit whole, while 5000 are cut to that same number.
        const std::string reply = "221 1\r\nX-Long: " + std::string(100000, 'x') +
                                  "\r\nDate: " + std::string(length, 'd') + "\r\n.\r\n";
        const outcome got = feed_pieces({reply});
        EXPECT_TRUE(got.complete);
        // Ends the test here if no date was found, since the next line reads the value.
        ASSERT_TRUE(got.date);
        EXPECT_EQ(*got.date, " " + std::string(kept, 'd')) << length;
    }
}

} // namespace
} // namespace feedwatch
