// The cells of news.txt, rendered from the survey's results. Each cell's
// format is written once, in news_txt.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "model/survey_result.h"

namespace feedwatch {

// Header row: the host column title, then one title per group.
void write_header_row(std::FILE* report, std::span<const std::string> group_list);

// Server row: the host cell opens the row with its line break.
void write_host_cell(std::FILE* report, std::string_view host);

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
void write_date_value_part(std::FILE* report, std::string_view date_value);
void write_no_date_part(std::FILE* report);
void write_not_retrieved_part(std::FILE* report);
void write_header_not_retrieved_part(std::FILE* report);

// The whole report: the header row, then one row per server.
void write_report(std::FILE* report, const survey_outcome& outcome);

// One server's row: its host cell, then its status and group cells.
void write_server_row(std::FILE* report, const server_result& server);

// A server's row behind its host cell.
void write_server_cells(std::FILE* report, const server_result& server);

} // namespace feedwatch
