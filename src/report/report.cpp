/*
 * Writes the cells of a fixed-width text table to whichever stdio stream it is given, and can hold
 * cells back in memory. The cell functions keep no state, so group cells can go to a row_buffer's
 * stream while the status cell is still open. Once that cell is on the report, write_to puts the
 * held ones behind it.
 */
#include "report/report.h"

#include <cinttypes>
#include <cstdlib>

namespace feedwatch {

// Widths: host cell 21 + status cell 13 = the host title's 34; every group
// title and group cell is 38; a count part is 7 and a date part 31.

void write_header_row(std::FILE* report, std::span<const std::string> group_list) {
    std::fprintf(report, "               Host               ");
    for (const auto& group : group_list) {
        std::fprintf(report, "| %-36s", group.c_str());
    }
}

void write_host_cell(std::FILE* report, const char* host) {
    // 21 is a minimum width: a longer host prints whole and shifts the rest of its row.
    std::fprintf(report, "\n%-21s", host);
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
    std::fprintf(report, "|%5" PRIu64 ",", count);
}

void write_date_value_part(std::FILE* report, const char* date_value) {
    // Shorter values are set to the right, longer ones cut at 29 bytes.
    std::fprintf(report, "%29.29s  ", date_value);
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

// text_ and size_ are declared before stream_, so their initializers run first and cannot
// overwrite what open_memstream stores in them.
row_buffer::row_buffer() : stream_(open_memstream(&text_, &size_)) {}

row_buffer::~row_buffer() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
    // The stream is closed first because closing still writes to the buffer; freeing the buffer is
    // left to the caller of open_memstream.
    std::free(text_);
}

void row_buffer::write_to(std::FILE* report) {
    if (stream_ == nullptr) {
        return;
    }
    // text_ and size_ are current only after a flush or close. The flush keeps the stream open,
    // and nothing is emptied, so a second call would write the same cells again.
    std::fflush(stream_);
    std::fwrite(text_, 1, size_, report);
}

} // namespace feedwatch
