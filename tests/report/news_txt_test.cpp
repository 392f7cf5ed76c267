/*
 * Checks the plain text table byte by byte, since its columns line up only if each piece has its
 * exact width. The writers put one piece each into a stdio stream, and `written` collects what
 * they write so that it can be compared as a string. A parameterised table covers the pieces
 * singly, two tests check that the widths add up, and the last test puts a whole table together in
 * the order a report needs.
 */
#include "report/news_txt.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/process_state.h"

namespace feedwatch {
namespace {

// What the writes in `write` put into a report stream.
std::string written(const std::function<void(std::FILE*)>& write) {
    // The report owns the stream, so it has to live until the writes are done and the text is
    // taken.
    testing::memory_report report;
    write(report.stream());
    return report.text();
}

// One piece of the table: the case's name, the call that writes it and the bytes it must give.
// Writers that take nothing but the stream are named directly, the others are wrapped in a lambda
// that supplies their value.
struct cell_case {
    const char* name;
    std::function<void(std::FILE*)> write;
    std::string bytes;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const cell_case& c, std::ostream* out) {
    *out << c.name;
}

// A host cell is a newline and 21 columns, and a posting cell 13. A group cell is 38 columns: 7
// for a bar, a count of five digits and a comma, then 31 for a date of 29 and two spaces. Counts
// and hosts that are too long widen the row, but dates are cut.
const cell_case cell_cases[] = {
    {"host cell pads to 21", [](auto f) { write_host_cell(f, "newshost1"); },
     "\nnewshost1            "},
    {"long host cell is whole", [](auto f) { write_host_cell(f, "a.very.long.news.host.example"); },
     "\na.very.long.news.host.example"},
    {"no response", write_no_response_cell, " - No respond"},
    {"refused", write_refused_cell, " - Connection refused"},
    {"posting", write_posting_cell, " posting ok  "},
    {"no posting", write_no_posting_cell, " no posting  "},
    {"no reply", write_no_reply_cell, "|    No reply                         "},
    {"absent", write_absent_cell, "|    Absent                           "},
    {"no articles", write_no_articles_cell, "|    No articles                      "},
    {"count", [](auto f) { write_count_part(f, 934); }, "|  934,"},
    {"six digit count widens", [](auto f) { write_count_part(f, 1234567); }, "|1234567,"},
    {"count past 32 bits", [](auto f) { write_count_part(f, 5000000000ULL); }, "|5000000000,"},
    {"short date is padded on the left",
     [](auto f) { write_date_value_part(f, " Mon, 12 Jan 98 10:15:00 GMT"); },
     "  Mon, 12 Jan 98 10:15:00 GMT  "},
    {"long date is cut to 29",
     [](auto f) { write_date_value_part(f, " Tuesday, 13-Jan-98 08:00:00 GMT"); },
     " Tuesday, 13-Jan-98 08:00:00   "},
    // A server's control bytes are shown one for one: the cell keeps its width.
    {"date with control bytes",
     [](auto f) {
         // The length is given because the NUL inside would otherwise end the string early. The 23
         // bytes are padded on the left with 6 spaces to 29, and two spaces follow.
         write_date_value_part(f, std::string_view("\x1b]2;owned\x07 1 Jan\0\t\x7f\x1b[2J", 23));
     },
     "      ?]2;owned? 1 Jan????[2J  "},
    {"host cell with control bytes", [](auto f) { write_host_cell(f, "news\x1b[31mhost"); },
     "\nnews?[31mhost        "},
    {"header with control bytes",
     [](auto f) {
         const std::vector<std::string> groups{"misc\x1b[Htest"};
         write_header_row(f, groups);
     },
     "               Host               | misc?[Htest                         "},
    {"no date", write_no_date_part, "                            ..."},
    {"not retrieved", write_not_retrieved_part, " Article not retrieved         "},
    {"header not retrieved", write_header_not_retrieved_part, " Header not retrieved          "},
};

class report_cell : public ::testing::TestWithParam<cell_case> {};

TEST_P(report_cell, has_its_exact_bytes) {
    EXPECT_EQ(written(GetParam().write), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(cells, report_cell, ::testing::ValuesIn(cell_cases),
                         testing::by_case_name());

// 99999 is the largest count that fits its five columns: 7 bytes and the 31 of the date part make
// the 38 of a whole cell such as "Absent".
TEST(report_widths, count_and_date_parts_make_a_group_cell) {
    EXPECT_EQ(written([](auto f) { write_count_part(f, 99999); }).size() +
                  written(write_no_date_part).size(),
              written(write_absent_cell).size());
    // The 1 taken off is the newline that a host cell starts with. What remains, 21 and 13, is the
    // 34 columns of the header's host title.
    EXPECT_EQ(written([](auto f) { write_host_cell(f, "h"); }).size() - 1 +
                  written(write_posting_cell).size(),
              written([](auto f) { write_header_row(f, {}); }).size());
}

TEST(report_header, without_groups_is_the_host_title_alone) {
    EXPECT_EQ(written([](auto f) { write_header_row(f, {}); }),
              "               Host               ");
}

TEST(report_example, table_is_rebuilt_from_its_cells) {
    const std::vector<std::string> groups{"misc.test", "alt.test.feed"};
    // The order of the calls makes the table: the header, then for each server its host cell, its
    // status and, if it answered, one cell per group. A group takes either one whole cell or a
    // count part followed by a date part.
    const std::string table = written([&](std::FILE* f) {
        write_header_row(f, groups);
        write_host_cell(f, "newshost1");
        write_posting_cell(f);
        write_count_part(f, 934);
        write_date_value_part(f, " Mon, 12 Jan 98 10:15:00 GMT");
        write_absent_cell(f);
        write_host_cell(f, "10.1.2.3");
        write_no_posting_cell(f);
        write_no_articles_cell(f);
        write_count_part(f, 17);
        write_not_retrieved_part(f);
        write_host_cell(f, "newshost3");
        write_no_response_cell(f);
        write_host_cell(f, "newshost4");
        write_refused_cell(f);
        write_host_cell(f, "newshost5");
        write_posting_cell(f);
        write_count_part(f, 5);
        write_no_date_part(f);
        write_count_part(f, 250);
        write_date_value_part(f, " Tuesday, 13-Jan-98 08:00:00 GMT");
    });
    // Rows are parted by the newline at the start of each host cell, so the table ends without
    // one. The rows of newshost3 and newshost4 stop after the status.
    EXPECT_EQ(table,
              "               Host               | misc.test                           | "
              "alt.test.feed                       \n"
              "newshost1             posting ok  |  934,  Mon, 12 Jan 98 10:15:00 GMT  |    "
              "Absent                           \n"
              "10.1.2.3              no posting  |    No articles                      |   17, "
              "Article not retrieved         \n"
              "newshost3             - No respond\n"
              "newshost4             - Connection refused\n"
              "newshost5             posting ok  |    5,                            ...|  250, "
              "Tuesday, 13-Jan-98 08:00:00   ");
}

} // namespace
} // namespace feedwatch
