/*
 * Renders a finished survey as a fixed-width text table on a stdio stream, one row per server and
 * one column per group. write_report prints the titles and then walks the servers;
 * write_server_cells turns a server's status into its status cell and decides whether group cells
 * follow, and write_group_cell turns each group's outcome into one cell or into a count part and a
 * date part. Nothing is kept between calls, so the columns line up only while cells are written in
 * row order and each fills its width.
 */
#include "report/news_txt.h"

#include <cinttypes>
#include <string>

#include "model/control_bytes.h"

namespace feedwatch {

// Widths: host cell 21 + status cell 13 = the host title's 34; every group
// title and group cell is 38; a count part is 7 and a date part 31.
// Text from a server or the configuration has its control bytes shown as
// '?', one for one: the cell keeps its width, and a terminal that shows the
// file runs no sequence of a server's.

void write_header_row(std::FILE* report, std::span<const std::string> group_list) {
    // No line break ends this row: the next host cell brings its own, and a second one here would
    // leave an empty line under the titles.
    std::fprintf(report, "               Host               ");
    for (const auto& group : group_list) {
        // The bar, a space and 36 columns make 38. The 36 is a minimum: a 40-character name prints
        // whole, takes 42 and pushes later titles right.
        std::fprintf(report, "| %-36s", controls_shown(group).c_str());
    }
}

void write_host_cell(std::FILE* report, std::string_view host) {
    // A string_view need not end in a NUL, which %s relies on; the temporary string supplies it
    // and lives until fprintf returns.
    std::fprintf(report, "\n%-21s", controls_shown(host).c_str());
}

void write_no_response_cell(std::FILE* report) {
    std::fprintf(report, " - No respond");
}
void write_refused_cell(std::FILE* report) {
    std::fprintf(report, " - Connection refused");
}
void write_posting_cell(std::FILE* report) {
    std::fprintf(report, " posting ok  ");
}
void write_no_posting_cell(std::FILE* report) {
    std::fprintf(report, " no posting  ");
}

void write_no_reply_cell(std::FILE* report) {
    // The bar counts towards the width: 13 characters of text get 25 spaces behind them.
    std::fprintf(report, "%-38s", "|    No reply");
}
void write_absent_cell(std::FILE* report) {
    std::fprintf(report, "%-38s", "|    Absent");
}
void write_no_articles_cell(std::FILE* report) {
    std::fprintf(report, "%-38s", "|    No articles");
}

void write_reading_refused_cell(std::FILE* report) {
    std::fprintf(report, "%-38s", "|    Reading refused");
}
void write_login_required_cell(std::FILE* report) {
    std::fprintf(report, "%-38s", "|    Login required");
}
void write_login_refused_cell(std::FILE* report) {
    std::fprintf(report, "%-38s", "|    Login refused");
}

void write_count_part(std::FILE* report, std::uint64_t count) {
    // Five digits are a minimum, so 42 gives "|   42," while 1234567 prints whole and makes the
    // part 9 wide.
    std::fprintf(report, "|%5" PRIu64 ",", count);
}

void write_date_value_part(std::FILE* report, std::string_view date_value) {
    // Set to the right and cut at 29 bytes, then two spaces: "Thu, 24 Dec 2026 14:00:05 GMT" just
    // fits, while the same date ending in "+0000" loses its last two zeros.
    std::fprintf(report, "%29.29s  ", controls_shown(date_value).c_str());
}

void write_no_date_part(std::FILE* report) {
    std::fprintf(report, "%31s", "  ...");
}

void write_not_retrieved_part(std::FILE* report) {
    std::fprintf(report, "%-31s", " Article not retrieved");
}

void write_header_not_retrieved_part(std::FILE* report) {
    std::fprintf(report, "%-31s", " Header not retrieved");
}

namespace {

// A count a hostile server made of the password reads as one asterisk a digit.
constexpr char WITHHELD_DIGIT = '*';

void write_withheld_count_part(std::FILE* report, std::size_t length) {
    // Padded like a real count, so a withheld length of 3 gives "|  ***," and the date part still
    // starts in its column.
    std::fprintf(report, "|%5s,", std::string(length, WITHHELD_DIGIT).c_str());
}

void write_date_part(std::FILE* report, const group_result& group) {
    // The failure is looked at before the date: a date held beside a failure is not printed.
    switch (group.failure) {
    case group_failure::article_not_retrieved:
        write_not_retrieved_part(report);
        return;
    case group_failure::header_not_retrieved:
        write_header_not_retrieved_part(report);
        return;
    case group_failure::head_refused:
    case group_failure::no_date:
        write_no_date_part(report);
        return;
    case group_failure::none:
        break;
    }
    if (group.newest && group.newest->date_as_received) {
        write_date_value_part(report, *group.newest->date_as_received);
    } else {
        write_no_date_part(report);
    }
}

void write_group_cell(std::FILE* report, const group_result& group) {
    // Each outcome but articles fills the whole 38 columns and returns; articles leaves the switch
    // for the two parts, 7 and 31 wide.
    switch (group.outcome) {
    case group_outcome::no_reply:
    case group_outcome::malformed: // never asked, so never answered
        write_no_reply_cell(report);
        return;
    case group_outcome::absent:
    case group_outcome::refused:
        write_absent_cell(report);
        return;
    case group_outcome::empty:
        write_no_articles_cell(report);
        return;
    case group_outcome::reading_refused:
        write_reading_refused_cell(report);
        return;
    case group_outcome::login_required:
        write_login_required_cell(report);
        return;
    case group_outcome::login_refused:
        write_login_refused_cell(report);
        return;
    case group_outcome::articles:
        break;
    }
    // An empty result means the digits are withheld, not that the count is zero; a zero prints as
    // "0".
    if (const auto count = group.count.shown()) {
        write_count_part(report, static_cast<std::uint64_t>(*count));
    } else {
        write_withheld_count_part(report, group.count.withheld_length());
    }
    write_date_part(report, group);
}

} // namespace

void write_server_cells(std::FILE* report, const server_result& server) {
    switch (server.status) {
    case server_status::no_response:
        write_no_response_cell(report);
        return;
    case server_status::refused:
        write_refused_cell(report);
        return;
    // The row stays a bare host cell, without status or group cells.
    case server_status::no_greeting:
        return;
    case server_status::posting:
        write_posting_cell(report);
        break;
    case server_status::no_posting:
        write_no_posting_cell(report);
        break;
    case server_status::bad_greeting:
        // Read as a reader that may not post, but not asked any group.
        write_no_posting_cell(report);
        return;
    }
    // Cells carry no group name, so server.groups has to follow the order of the header's
    // group_list.
    for (const auto& group : server.groups) {
        write_group_cell(report, group);
    }
}

void write_server_row(std::FILE* report, const server_result& server) {
    write_host_cell(report, server.entry);
    write_server_cells(report, server);
}

void write_report(std::FILE* report, const survey_outcome& outcome) {
    write_header_row(report, outcome.group_list);
    for (const auto& server : outcome.servers) {
        write_server_row(report, server);
    }
}

} // namespace feedwatch
