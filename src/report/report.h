// The cells of news.txt. Each cell's format is written once, in report.cpp,
// and goes to the report stream as soon as its content is known.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace feedwatch {


// Header row: the host column title, then one title per group.
void write_header_row(std::FILE* report, std::span<const std::string> group_list);

// Server row: the host cell opens the row with its line break.
void write_host_cell(std::FILE* report, const char* host);

// Status cells; the first two end the row.
void write_no_response_cell(std::FILE* report);
void write_refused_cell(std::FILE* report);
void write_posting_cell(std::FILE* report);
void write_no_posting_cell(std::FILE* report);

// Group cells.
void write_no_reply_cell(std::FILE* report);
void write_absent_cell(std::FILE* report);
void write_no_articles_cell(std::FILE* report);
void write_reading_refused_cell(std::FILE* report);
void write_login_required_cell(std::FILE* report);
void write_login_refused_cell(std::FILE* report);

// A count cell is its count part, then one of the four date parts.
void write_count_part(std::FILE* report, std::uint64_t count);
void write_date_value_part(std::FILE* report, const char* date_value);
void write_no_date_part(std::FILE* report);
void write_not_retrieved_part(std::FILE* report);
void write_header_not_retrieved_part(std::FILE* report);

// A server's group cells, held until its status cell is known: a server in
// transit mode tells it only when asked to become a reader.
class row_buffer {
  public:
    row_buffer();
    ~row_buffer();
    row_buffer(const row_buffer&) = delete;
    row_buffer& operator=(const row_buffer&) = delete;

    // False when no memory could be had: the cells then go to the report
    // as they come, behind the status cell as the greeting gave it.
    bool holding() const { return stream_ != nullptr; }
    std::FILE* stream() const { return stream_; }
    // Appends the held cells to the report.
    void write_to(std::FILE* report);

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_ = nullptr;
};

} // namespace feedwatch
