/*
 * Checks the readers for three kinds of server answer: article overviews, pipelined STAT replies
 * and the server's clock. Single overview lines are parsed first; the block tests then feed whole
 * replies in pieces and look at which article numbers were kept. A block is given its limits
 * before the first piece and holds its state between pieces, as the STAT reader does. The clock
 * tests need no state, as they convert one complete reply line.
 */
#include "nntp/overview.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

TEST(overview_line, fields_by_position) {
    const auto article = parse_overview_line(
        "3000234\tI am just a test article\t\"Demo User\" <nobody@example.com>"
        "\t6 Oct 1998 04:38:40 -0500\t<45223423@example.com>"
        "\t<45454@example.net>\t1234\t17\tXref: news.example.com misc.test:3000363");
    ASSERT_TRUE(article);
    // The line is split at tabs: the number is the first field, the date the fourth and the
    // Message-ID the fifth. What follows the fifth is not needed.
    EXPECT_EQ(article->number, 3000234);
    EXPECT_EQ(article->date, "6 Oct 1998 04:38:40 -0500");
    EXPECT_EQ(article->message_id, "<45223423@example.com>");
    // Exactly five fields are enough; four are not; the number must be one.
    EXPECT_TRUE(parse_overview_line("7\ts\tf\td\t<i@d>"));
    EXPECT_EQ(parse_overview_line("7\ts\tf\td\t<i@d>")->message_id, "<i@d>");
    EXPECT_FALSE(parse_overview_line("7\ts\tf\td"));
    EXPECT_FALSE(parse_overview_line("x7\ts\tf\td\t<i@d>"));
    EXPECT_FALSE(parse_overview_line("\ts\tf\td\t<i@d>"));
    EXPECT_FALSE(parse_overview_line("..7\ts\tf\td\t<i@d>"));
}

std::vector<std::int64_t> numbers_of(const overview_block& block) {
    std::vector<std::int64_t> numbers;
    for (const auto& article : block.kept) {
        numbers.push_back(article.number);
    }
    return numbers;
}

// Sets only the keep limit; the range stays at its defaults. The limit has to be in place before
// the first piece is fed.
overview_block fed(const std::vector<std::string>& pieces, std::size_t keep) {
    overview_block block;
    block.keep = keep;
    for (const auto& piece : pieces) {
        feed_overview_block(block, piece);
    }
    return block;
}

// The number is also in the Message-ID, so line(10) carries "<10@t>" and a test can tell that both
// fields come from the same line.
std::string line(int number) {
    return std::to_string(number) + "\ts\tf\tTue, 22 Dec 2026 09:30:00 +0000\t<" +
           std::to_string(number) + "@t>\t\t10\t1\r\n";
}

TEST(overview_block, read_to_its_end_in_any_pieces_keeping_at_most_n) {
    const std::string reply = "224 overview\r\n" + line(8) + line(9) + line(10) + ".\r\nSTRAY";
    for (std::size_t split = 1; split < reply.size(); ++split) {
        const auto block = fed({reply.substr(0, split), reply.substr(split)}, 2);
        EXPECT_TRUE(overview_block_complete(block)) << split;
        EXPECT_EQ(block.reply_code, 224);
        // With keep at 2 the third article is read but not stored: the block must still reach its
        // point line to be complete. "STRAY" behind that line changes nothing.
        EXPECT_EQ(numbers_of(block), (std::vector<std::int64_t>{8, 9})) << split;
    }
    std::vector<std::string> bytes;
    for (const char c : reply) {
        bytes.emplace_back(1, c);
    }
    EXPECT_EQ(numbers_of(fed(bytes, 100)), (std::vector<std::int64_t>{8, 9, 10}));
    EXPECT_EQ(fed(bytes, 100).kept[2].message_id, "<10@t>");
}

TEST(overview_block, a_refusal_is_one_line_and_a_long_line_is_drained_whole) {
    const auto refused = fed({"500 What?\r\n"}, 20);
    EXPECT_TRUE(overview_block_complete(refused));
    EXPECT_EQ(refused.reply_code, 500);
    EXPECT_TRUE(refused.kept.empty());

    // A Subject longer than the bytes kept: the line is dropped whole; what
    // follows the cut (read like the start of a line, it is a whole one) is
    // no line of its own.
    const std::string long_subject(OVERVIEW_LINE_HEAD_SIZE - 3, 's');
    // Long References behind the fifth field: kept.
    const std::string long_references =
        "13\ts\tf\td\t<13@t>\t" + std::string(3 * OVERVIEW_LINE_HEAD_SIZE, 'r') + "\r\n";
    const auto block = fed(
        {"224 ok\r\n", "11\t" + long_subject, "12\tx\tf\td\t<12@t>\r\n", long_references, ".\r\n"},
        20);
    EXPECT_TRUE(overview_block_complete(block));
    EXPECT_EQ(numbers_of(block), (std::vector<std::int64_t>{13}));
}

TEST(overview_block, a_dot_line_ends_it_and_bare_line_feeds_count) {
    const auto block = fed({"224 ok\n9\ts\tf\td\t<9@t>\n.\n10\ts\tf\td\t<10@t>\n"}, 20);
    EXPECT_TRUE(overview_block_complete(block));
    EXPECT_EQ(numbers_of(block), (std::vector<std::int64_t>{9}));
}

TEST(overview_block, lines_outside_the_range_asked_are_dropped_and_a_number_kept_once) {
    // A server that answers OVER 81-100 with its whole group, and shows two
    // of the asked lines twice.
    std::string reply = "224 overview\r\n";
    for (int number = 1; number <= 100; ++number) {
        reply += line(number);
    }
    reply += line(90) + line(100) + line(101) + ".\r\n";
    overview_block block;
    // Lines outside the range must not count towards this limit: otherwise articles 1 to 20 would
    // fill the 20 places before 81 is reached. Both ends of the range belong to it.
    block.keep = 20;
    block.from = 81;
    block.to = 100;
    feed_overview_block(block, reply);
    EXPECT_TRUE(overview_block_complete(block));
    std::vector<std::int64_t> asked;
    for (int number = 81; number <= 100; ++number) {
        asked.push_back(number);
    }
    EXPECT_EQ(numbers_of(block), asked);
}

// Answers belong to the asked ids by position: a 223 is "carried", a 430 "missing", and a 500 or a
// 223 naming another id "other". The sixth reply has no question left and adds no answer.
TEST(stat_replies, answers_of_pipelined_replies_however_split) {
    const std::vector<std::string> asked{"<a@b>", "<x@y>", "<c@d>", "<e@f>", "<g@h>"};
    // 223 for another article than the one asked in its place counts for
    // nothing; with no Message-ID named it is the one asked.
    const std::string replies = "223 0 <a@b>\r\n430 no\r\n223 0 <other@d> more text here\r\n"
                                "223 0\r\n500 x\r\n223 0 <stray@t>\r\n";
    const std::vector<stat_answer> expected{stat_answer::carried, stat_answer::missing,
                                            stat_answer::other, stat_answer::carried,
                                            stat_answer::other};
    for (std::size_t split = 1; split < replies.size(); ++split) {
        stat_replies lines;
        feed_stat_replies(lines, replies.substr(0, split), asked);
        feed_stat_replies(lines, replies.substr(split), asked);
        EXPECT_EQ(lines.answers, expected) << split;
    }
}

TEST(date_reply, the_server_clock_or_none) {
    EXPECT_EQ(date_reply_utc("111 20261222093000\r\n"), 1797931800);
    // Zero is a valid time, the start of 1970, so a failure has to be an empty result. The line
    // end may be absent.
    EXPECT_EQ(date_reply_utc("111 19700101000000"), 0);
    // Second 60 is counted as 59: midnight after this day is 1709251200, and the result is one
    // less.
    EXPECT_EQ(date_reply_utc("111 20240229235960\r\n"), 1709251199); // leap day, leap second
    EXPECT_EQ(date_reply_utc("111 20230229000000\r\n"), std::nullopt);
    // Exactly 14 digits are accepted: this has 13, the next 15, and the one after ends in a
    // letter. Month 13, hour 24 and a status other than 111 give no time either.
    EXPECT_EQ(date_reply_utc("111 2026122209300\r\n"), std::nullopt);
    EXPECT_EQ(date_reply_utc("111 202612220930001\r\n"), std::nullopt);
    EXPECT_EQ(date_reply_utc("111 2026122209300x\r\n"), std::nullopt);
    EXPECT_EQ(date_reply_utc("111 20261322093000\r\n"), std::nullopt);
    EXPECT_EQ(date_reply_utc("111 20261222243000\r\n"), std::nullopt);
    EXPECT_EQ(date_reply_utc("500 What?\r\n"), std::nullopt);
    EXPECT_EQ(date_reply_utc("1110 20261222093000\r\n"), std::nullopt);
}

} // namespace
} // namespace feedwatch
