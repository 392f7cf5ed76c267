/*
 * Checks the two basic readers of server text: response_field, which takes a number from a status
 * line by its position, and find_header, which returns the value behind a key at the start of a
 * line. Both are driven by tables, where a row holds the text and the expected result. The last
 * test gives find_header a view shorter than its buffer, to show that the view's length is what
 * ends the search.
 */
#include "nntp/parse.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace feedwatch {
namespace {

using namespace std::string_literals;

// The text is a std::string and not a C string, so that a row can contain a NUL byte.
struct field_case {
    std::string text;
    int n;
    std::int64_t value;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const field_case& c, std::ostream* out) {
    *out << "'" << c.text << "' field " << c.n;
}

// Field n starts after n - 1 single blanks, and further blanks before the digits are skipped. In
// "211  120 381" field 2 starts at " 120" and field 3 at "120", so both give 120, and field 4
// gives 381. Tabs and line ends are not blanks. A field that is absent or does not start with a
// number gives 0, so 0 alone does not show that the server sent one.
const field_case field_cases[] = {
    {"211 120 381 500 misc.test", 1, 211},
    {"211 120 381 500 misc.test", 2, 120},
    {"211 120 381 500 misc.test", 3, 381},
    {"211 120 381 500 misc.test", 4, 500},
    {"", 1, 0},
    {"\r\n211 1 1 1 g", 1, 0},
    {"211 5", 4, 0},
    {"-5 x", 1, -5},
    {"+7 x", 1, 7},
    {"abc", 1, 0},
    {"  200 ready", 1, 200},
    // Every single blank separates; blanks are skipped only before the field.
    {"211  120 381", 2, 120},
    {"211  120 381", 3, 120},
    {"211  120 381", 4, 381},
    {"211 \t5", 2, 0},
    {"211 \x80"
     "5",
     2, 0},
    {"211 "
     "\0"
     "5"s,
     2, 0},
    {"211 12abc", 2, 12},
    // Article numbers past 32 bits are read whole; past 64 bits they saturate.
    {"211 3 1 4294967301 g", 4, 4294967301LL},
    {"211 99999999999999999999999", 2, std::numeric_limits<std::int64_t>::max()},
    {"211 -99999999999999999999999", 2, std::numeric_limits<std::int64_t>::min()},
};

class response_field_case : public ::testing::TestWithParam<field_case> {};

TEST_P(response_field_case, reads_the_field) {
    const auto& given = GetParam();
    EXPECT_EQ(response_field(given.text, given.n), given.value)
        << "text '" << given.text << "' field " << given.n;
}

// No name function is given, so gtest numbers these cases; the text and field in the failure
// message tell them apart.
INSTANTIATE_TEST_SUITE_P(table, response_field_case, ::testing::ValuesIn(field_cases));

struct header_case {
    const char* name;
    std::string text;
    std::optional<std::string> value;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const header_case& c, std::ostream* out) {
    *out << c.name;
}

// The value runs from right after the colon to the line end, so its leading blank is kept. A key
// with nothing behind it gives an empty value, a text without the key gives none. The key must
// match in case.
const header_case header_cases[] = {
    {"at the very start", "Date: Mon, 12 Jan 98\r\nX: y\r\n", " Mon, 12 Jan 98"},
    {"after the status line", "221 1 <a@b>\r\nFrom: x\r\nDate: Tue\r\n.\r\n", " Tue"},
    {"after blank lines and indentation", "221 1\r\n\r\n\r\n   \tDate: Wed\r\n", " Wed"},
    {"inside a line is no header", "221 1\r\nSubject: Date: no\r\n", std::nullopt},
    {"other case is another key", "221 1\r\nDATE: Thu\r\n", std::nullopt},
    {"lines ending in LF alone", "221 1\nFrom: x\nDate: Fri\nX: y\n", " Fri"},
    {"value ends at a bare LF", "Date: Sat\nX: y\n", " Sat"},
    {"last line without line end", "221 1\r\nDate: Sun", " Sun"},
    {"key at the end of the text", "221 1\r\nDate:", ""},
    {"text ending in CR LF without the key", "221 1\r\nFrom: x\r\n", std::nullopt},
    {"the first Date line wins", "Date: one\r\nDate: two\r\n", " one"},
    {"8-bit bytes are skipped at a line start",
     "221 1\r\n\xe9\xe9"
     "Date: Mon\r\n",
     " Mon"},
    {"a NUL is a byte like any other", "221 1\r\n\0Date: Mon\r\n"s, " Mon"},
};

class find_header_case : public ::testing::TestWithParam<header_case> {};

TEST_P(find_header_case, finds_the_value) {
    const auto& given = GetParam();
    const auto found = find_header(given.text, "Date:");
    // Stops the case when only one side has a value, so the comparison below can read both.
    ASSERT_EQ(found.has_value(), given.value.has_value()) << given.name;
    if (found) {
        EXPECT_EQ(std::string(*found), *given.value) << given.name;
    }
}

INSTANTIATE_TEST_SUITE_P(table, find_header_case, ::testing::ValuesIn(header_cases),
                         testing::by_case_name());

TEST(find_header_bounds, never_reads_past_the_text) {
    // Stale bytes behind the text must not be found.
    const std::string buffer = "221 1\r\nFrom: x\r\n\0Date: stale\r\n"s;
    // The view covers 7 bytes of status line and 9 of "From: x" with their line ends, 16 in all. A
    // NUL at a line start is skipped, so a search that ran on would find "Date: stale".
    EXPECT_FALSE(find_header(std::string_view(buffer.data(), 16), "Date:"));
}

} // namespace
} // namespace feedwatch
