/*
 * Reduces three kinds of reply to values: an overview block to articles, pipelined STAT replies to
 * answers, a DATE reply to Unix seconds. The first two are fed piece by piece and keep an
 * unfinished line in their line_head between calls, so a piece may end anywhere; the DATE reply
 * must be handed over whole. For a block, feed_overview_block gathers lines, finish_overview_line
 * acts by stage, and parse_overview_line splits the fields before range and duplicates are
 * checked.
 */
#include "nntp/overview.h"

#include <algorithm>

#include "nntp/parse.h"
#include "nntp/reply_codes.h"

namespace feedwatch {

namespace {

constexpr char FIELD_TAB = '\t';
constexpr std::size_t NUMBER_FIELD = 0;
constexpr std::size_t DATE_FIELD = 3;
constexpr std::size_t MESSAGE_ID_FIELD = 4;
constexpr std::size_t FIELDS_USED = 5;
constexpr std::size_t DATE_DIGITS = 14;

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so a negative year is shifted first to round down: January
    // of year 0 becomes year -1 and falls in era -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // March is month 0 here. (153 * m + 2) / 5 gives the days before month m: 31 for April (m =
    // 1), 306 for January (m = 10).
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 is the count for 1970-01-01: 4 * 146097 +
    // 135080, which makes that day 0.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    constexpr std::array<unsigned, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must be 1 to 12, as it indexes the table; date_reply_utc tests the month before it
    // calls this.
    return month == 2 && leap_year(year) ? 29 : DAYS[month - 1];
}

unsigned digits_value(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// In the range asked, and not kept already.
bool asked_for(const overview_block& block, const overview_article& article) {
    return article.number >= block.from && article.number <= block.to &&
           std::none_of(block.kept.begin(), block.kept.end(), [&](const overview_article& kept) {
               return kept.number == article.number;
           });
}

// The third blank-separated field of a reply line; empty without one.
std::string_view message_id_field(std::string_view line) {
    // Each step drops one field and the run of blanks behind it: "223 0 <a@b>" becomes "0 <a@b>",
    // then "<a@b>". A line that ends sooner, such as "223 0", gives an empty field.
    for (int field = 1; field < 3; ++field) {
        const auto blank = line.find(' ');
        const auto next =
            blank == std::string_view::npos ? blank : line.find_first_not_of(' ', blank);
        if (next == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(next);
    }
    return line.substr(0, line.find(' '));
}

void finish_overview_line(overview_block& block) {
    const std::string_view line = without_cr(block.line.text());
    const bool cut = block.line.cut();
    if (block.at == overview_block::stage::status_line) {
        block.reply_code = response_field(line, 1);
        block.at = block.reply_code == NNTP_OK_OVERVIEW ? overview_block::stage::lines
                                                        : overview_block::stage::complete;
    } else if (!cut && line == ".") {
        block.at = overview_block::stage::complete;
    } else if (block.kept.size() < block.keep) {
        // A cut line counts only when its fifth field ended before the cut.
        const std::size_t tabs =
            static_cast<std::size_t>(std::count(line.begin(), line.end(), FIELD_TAB));
        if (!cut || tabs >= FIELDS_USED) {
            if (auto article = parse_overview_line(line); article && asked_for(block, *article)) {
                block.kept.push_back(std::move(*article));
            }
        }
    }
    block.line.clear();
}

} // namespace

std::optional<overview_article> parse_overview_line(std::string_view line) {
    std::array<std::string_view, FIELDS_USED> fields;
    for (std::size_t i = 0; i < FIELDS_USED; ++i) {
        const auto tab = line.find(FIELD_TAB);
        // Only the last field used may end without a tab, so four tabs are enough: a line may stop
        // right after its Message-ID.
        if (tab == std::string_view::npos && i + 1 < FIELDS_USED) {
            return std::nullopt;
        }
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    // response_field alone would take "12x" for 12 and accept a sign or leading blanks, so the
    // field must be digits throughout.
    if (!all_digits(fields[NUMBER_FIELD])) {
        return std::nullopt;
    }
    overview_article article;
    article.number = response_field(fields[NUMBER_FIELD], 1);
    article.date = fields[DATE_FIELD];
    article.message_id = fields[MESSAGE_ID_FIELD];
    return article;
}

void feed_overview_block(overview_block& block, std::string_view piece) {
    while (!piece.empty() && !overview_block_complete(block)) {
        if (take_line(block.line, piece)) {
            finish_overview_line(block);
        }
    }
}

void feed_stat_replies(stat_replies& replies, std::string_view piece,
                       std::span<const std::string> asked) {
    // The number of answers so far is also the index in `asked` of the article whose reply comes
    // next.
    while (!piece.empty() && replies.answers.size() < asked.size()) {
        if (!take_line(replies.line, piece)) {
            // take_line has emptied `piece` here, so the loop ends; the partial line waits in
            // replies.line for the next call.
            continue;
        }
        const std::string_view line = without_cr(replies.line.text());
        const std::int64_t code = response_field(line, 1);
        stat_answer answer = stat_answer::other;
        if (code == NNTP_NO_SUCH_ARTICLE) {
            answer = stat_answer::missing;
        } else if (code == NNTP_OK_STAT) {
            // "223 0 <id>": a reply naming another article says nothing of this one.
            const std::string_view named = message_id_field(line);
            const bool this_one = named.empty() || named == asked[replies.answers.size()];
            answer = this_one ? stat_answer::carried : stat_answer::other;
        }
        // Every finished line adds one answer, whatever its code; skipping one would shift all
        // later answers to the wrong article.
        replies.answers.push_back(answer);
        replies.line.clear();
    }
}

std::optional<std::int64_t> date_reply_utc(std::string_view reply) {
    reply = without_cr(reply.substr(0, reply.find('\n')));
    if (!reply.starts_with("111 ")) {
        return std::nullopt;
    }
    std::string_view digits = reply.substr(4);
    digits = digits.substr(0, digits.find(' '));
    // Exactly 14 digits keep each fixed substr below inside the text and each part small enough
    // for unsigned.
    if (digits.size() != DATE_DIGITS || !all_digits(digits)) {
        return std::nullopt;
    }
    const auto year = static_cast<std::int64_t>(digits_value(digits.substr(0, 4)));
    const unsigned month = digits_value(digits.substr(4, 2));
    const unsigned day = digits_value(digits.substr(6, 2));
    const unsigned hour = digits_value(digits.substr(8, 2));
    const unsigned minute = digits_value(digits.substr(10, 2));
    const unsigned second = digits_value(digits.substr(12, 2));
    // A leap second reads as the second before the next minute.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    // "19700102030405" gives 1 * 86400 + 3 * 3600 + 4 * 60 + 5 = 97445. A second of 60 counts as
    // 59.
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
           std::min(second, 59U);
}

} // namespace feedwatch
