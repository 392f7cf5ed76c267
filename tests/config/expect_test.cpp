/*
 * Checks the parsing of peer expectation rules and the reading of the file that holds them. A
 * table of texts goes through read_expectations, and the rules and faults that come back are
 * copied into plain rows and compared, in order, with the rows the case lists. A faulty line must
 * not spoil its neighbours, so two cases put good lines beside bad ones. A separate test makes a
 * real directory with a file and a FIFO in it, and holds read_expect_file to the content it
 * returns or the errno it leaves.
 */
#include "config/expect.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/case_name.h"

namespace feedwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view PATH = "peers.rules";

// A rule as a line shows it, to compare tables by.
struct rule_row {
    expect_kind kind;
    std::size_t line;
    std::string host;
    std::string group;
    // Both times start at zero, so a row that names none demands that the reader left them at
    // zero. A retention row sets the first alone: 14 * 24h is 1209600 seconds.
    std::chrono::seconds first{};
    std::chrono::seconds second{};
    bool operator==(const rule_row&) const = default;
};

struct fault_row {
    config_fault_kind kind;
    std::size_t line;
    std::string detail;
    bool operator==(const fault_row&) const = default;
};

struct expect_case {
    const char* name;
    std::string text;
    std::vector<rule_row> rules;
    // Empty unless given, so a case that lists no faults asserts that there are none.
    std::vector<fault_row> faults{};
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// expect_case.
void PrintTo(const expect_case& c, std::ostream* out) {
    *out << c.name;
}

constexpr auto not_carried = expect_kind::not_carried;
constexpr auto lag = expect_kind::lag;
constexpr auto retention = expect_kind::retention;
constexpr auto skip = expect_kind::skip;
constexpr auto unknown = config_fault_kind::unknown_rule;
constexpr auto malformed = config_fault_kind::malformed_rule;

class expect_reader : public ::testing::TestWithParam<expect_case> {};

TEST_P(expect_reader, reads_each_rule_and_tells_each_line_not_one) {
    const auto& c = GetParam();
    const auto reading = read_expectations(c.text, PATH);
    EXPECT_EQ(reading.expectations.path, PATH);
    std::vector<rule_row> rules;
    for (const auto& rule : reading.expectations.rules) {
        rules.push_back({rule.kind, rule.line, rule.host, rule.group, rule.first, rule.second});
    }
    // Vectors compare by length and order, so a rule dropped, doubled or out of turn fails just as
    // a wrong field does.
    EXPECT_EQ(rules, c.rules);
    std::vector<fault_row> faults;
    for (const auto& fault : reading.faults) {
        EXPECT_EQ(fault.file, PATH);
        faults.push_back({fault.kind, fault.line, fault.detail});
    }
    EXPECT_EQ(faults, c.faults);
}

// The rule word and its blank are five bytes, so the line is five over MAX_CONFIG_LINE. It would
// be a well-formed skip rule otherwise, which leaves its length as the reason to refuse it.
const std::string LONG_LINE = "skip " + std::string(MAX_CONFIG_LINE, 'a');

INSTANTIATE_TEST_SUITE_P(
    rules, expect_reader,
    ::testing::Values(
        expect_case{"every form",
                    "not-carried news.leaf.example comp.lang.c\n"
                    "lag news.slow.example 2h 6h\n"
                    "retention news.leaf.example 14d\n"
                    "skip news.down.example\n",
                    {{not_carried, 1, "news.leaf.example", "comp.lang.c"},
                     {lag, 2, "news.slow.example", "", 2h, 6h},
                     {retention, 3, "news.leaf.example", "", 14 * 24h},
                     {skip, 4, "news.down.example", ""}}},
        expect_case{
            "comments, blank lines, tabs and CRs",
            "# peers\n\n   \t\nskip\tdown.test   # for maintenance\r\n  # lag a.test 1h 2h\n",
            {{skip, 4, "down.test", ""}}},
        expect_case{"several groups not carried, and a last line with no end",
                    "not-carried leaf.test comp.lang.c alt.test\nlag a.test 90s 1h30m",
                    {{not_carried, 1, "leaf.test", "comp.lang.c"},
                     {not_carried, 1, "leaf.test", "alt.test"},
                     {lag, 2, "a.test", "", 90s, 90min}}},
        expect_case{"an unknown rule",
                    "skip a.test\ncarried a.test misc.test\n",
                    {{skip, 1, "a.test", ""}},
                    {{unknown, 2, "carried"}}},
        expect_case{"every malformed form",
                    "not-carried a.test\n"
                    "not-carried\n"
                    "lag a.test 1h\n"
                    "lag a.test 1h 2h 3h\n"
                    "lag a.test soon 2h\n"
                    "lag a.test 1h 2x\n"
                    "lag a.test 3h 2h\n"
                    "retention a.test\n"
                    "retention a.test 1w\n"
                    "skip\n"
                    "skip a.test b.test\n"
                    "skip a\x01test\n",
                    {},
                    {{malformed, 1, "not-carried takes a host and a group"},
                     {malformed, 2, "not-carried takes a host and a group"},
                     {malformed, 3, "lag takes a host, a warning time and a critical time"},
                     {malformed, 4, "lag takes a host, a warning time and a critical time"},
                     {malformed, 5, "'soon' is no time (90s, 30m, 6h, 2d, 1h30m or seconds)"},
                     {malformed, 6, "'2x' is no time (90s, 30m, 6h, 2d, 1h30m or seconds)"},
                     {malformed, 7, "lag's warning time is beyond its critical time"},
                     {malformed, 8, "retention takes a host and a time"},
                     {malformed, 9, "'1w' is no time (90s, 30m, 6h, 2d, 1h30m or seconds)"},
                     {malformed, 10, "skip takes a host"},
                     {malformed, 11, "skip takes a host"},
                     {malformed, 12, "a control byte"}}},
        expect_case{"a line too long, the next still read",
                    LONG_LINE + "\nskip b.test\n",
                    {{skip, 2, "b.test", ""}},
                    {{malformed, 1, "longer than 4096 bytes"}}}),
    testing::by_case_name{});

// Opened as an input is: a regular file, read whole; a FIFO in its place
// neither stalls the run nor is taken.
TEST(expect_file, is_read_whole_and_refused_unless_a_regular_file) {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array, and dir
    // points into it.
    char dir_template[] = "/tmp/expect_test.XXXXXX";
    const char* dir = ::mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    const std::string file = std::string(dir) + "/rules";
    const std::string fifo = std::string(dir) + "/fifo";
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("skip a.test\n", out);
        std::fclose(out);
    }
    // Nothing ever opens the writing end, so a plain blocking open for reading would hang here
    // instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_expect_file(file), "skip a.test\n");
    EXPECT_EQ(read_expect_file(fifo), std::nullopt);
    // errno is what the call just before left behind; keep each pair of lines together, with no
    // other call in between.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_expect_file(dir), std::nullopt);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(read_expect_file(std::string(dir) + "/missing"), std::nullopt);
    EXPECT_EQ(errno, ENOENT);
    ::unlink(fifo.c_str());
    ::unlink(file.c_str());
    ::rmdir(dir);
}

} // namespace
} // namespace feedwatch
