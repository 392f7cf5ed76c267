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

constexpr int REPLY_CODE_FIELD = 1;
constexpr int ARTICLE_COUNT_FIELD = 2;
constexpr int LAST_ARTICLE_FIELD = 4;

std::string_view received_text(std::span<const char> buffer, int held) {
    return {buffer.data(), static_cast<std::size_t>(held)};
}

void survey_group(connection& server, std::span<char> buffer, const std::string& group,
                  std::FILE* report) {
    const auto reply = select_group(server, buffer, group);
    if (!reply) {
        write_no_reply_cell(report);
        return;
    }
    if (response_field(*reply, REPLY_CODE_FIELD) != NNTP_OK_GROUP) {
        write_absent_cell(report);
        return;
    }
    const std::int64_t count = response_field(*reply, ARTICLE_COUNT_FIELD);
    if (count <= 0) {
        write_no_articles_cell(report);
        return;
    }
    // The reply's view ends with the next exchange: read the number first.
    const std::int64_t last_article = response_field(*reply, LAST_ARTICLE_FIELD);
    write_count_part(report, static_cast<std::uint64_t>(count));
    if (!stat_article(server, buffer, last_article)) {
        write_not_retrieved_part(report);
        return;
    }
    if (!report_newest_date(server, buffer, report)) {
        write_header_not_retrieved_part(report);
    }
}

} // namespace

void survey_server(connection& server, std::span<const std::string> group_list, std::FILE* report) {
    std::array<char, RESPONSE_BUFFER_SIZE> buffer;
    const int held = receive_response(server, buffer, true);
    if (held < 0) {
        return;
    }
    const std::int64_t greeting = response_field(received_text(buffer, held), REPLY_CODE_FIELD);
    if (greeting == NNTP_ACCESS_REFUSED || greeting == NNTP_SERVICE_UNAVAILABLE) {
        write_refused_cell(report);
        return;
    }
    if (greeting == NNTP_READY_POSTING) {
        write_posting_cell(report);
    } else {
        write_no_posting_cell(report);
    }
    for (const auto& group : group_list) {
        survey_group(server, buffer, group, report);
    }
}

std::optional<std::string_view> select_group(connection& server, std::span<char> buffer,
                                             std::string_view group) {
    if (!send_command(server, "GROUP", group)) {
        return std::nullopt;
    }
    const int held = receive_response(server, buffer, true);
    if (held < 0) {
        return std::nullopt;
    }
    return received_text(buffer, held);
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
        write_date_value_part(report, block.date_value.data());
    } else {
        write_no_date_part(report);
    }
    return true;
}

} // namespace feedwatch
