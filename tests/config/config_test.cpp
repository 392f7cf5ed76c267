/*
 * Checks how read_config turns the bytes of a configuration into hosts, groups and notes about
 * single lines. A table gives texts with their expected lists, and one parameterised test runs
 * each row through read_text and compares the results in full. Separate tests cover what the rows
 * do not hold: the parsed form of a server entry, the size limit and a stream that fails. The
 * helpers present a string as a stdio stream and close it themselves once read_config has
 * returned.
 */
#include "config/config.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nntp/group_entry.h"
#include "support/case_name.h"

namespace feedwatch {
namespace {

using entries = std::vector<std::string>;

// The entries as written, in order.
entries texts_of(const std::vector<host_entry>& hosts) {
    entries texts;
    for (const auto& host : hosts) {
        texts.push_back(host.text);
    }
    return texts;
}

// Keeps the order and any repeated name, so that a comparison also shows a group that is misplaced
// or taken twice.
entries names_of(const std::vector<group_entry>& groups) {
    entries names;
    for (const auto& group : groups) {
        names.push_back(group.name);
    }
    return names;
}

// For texts that must be readable: a refusal fails the test, yet empty lists are returned so that
// the caller's own comparisons still run. Use read_bytes where a refusal is the expected result.
survey_lists read_text(const std::string& text) {
    // fmemopen works on the buffer it is given and wants it writable, so the copy has to live
    // until the stream is closed.
    std::string copy = text;
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "r");
    if (stream == nullptr) { // fmemopen refuses an empty buffer
        stream = std::fopen("/dev/null", "r");
    }
    const auto lists = read_config(stream);
    std::fclose(stream);
    EXPECT_TRUE(lists.has_value());
    return lists.value_or(survey_lists{});
}

using notes = std::vector<std::pair<std::size_t, config_fault_kind>>;
// Short names that keep the rows of the table below readable.
constexpr auto extra_host = config_fault_kind::extra_host;
constexpr auto extra_group = config_fault_kind::extra_group;
constexpr auto before_header = config_fault_kind::before_header;
constexpr auto too_long = config_fault_kind::too_long;
constexpr auto malformed_group = config_fault_kind::malformed_group;
constexpr auto malformed_entry = config_fault_kind::malformed_entry;

// One row of the table. The rows are filled by position, so the order of the members matters. A
// row that leaves out the last member expects no notes at all. A malformed entry or group is
// expected twice, among the entries and among the notes, while an extra or too long line appears
// in the notes only.
struct config_case {
    const char* name;
    std::string text;
    entries hosts;
    entries groups;
    notes told{}; // line number and text of each line not taken
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const config_case& c, std::ostream* out) {
    *out << c.name;
}

// Lines numbered from 1: "host" and 2 give "host1\nhost2\n". Each ends in a line break, so another
// header can follow directly.
std::string numbered_lines(const char* prefix, int count) {
    std::string lines;
    for (int i = 1; i <= count; ++i) {
        lines += prefix + std::to_string(i) + "\n";
    }
    return lines;
}

// Has to stay above the table, which copies it while it is being built: objects of one source file
// are initialised in the order of their definitions.
const std::string long_host(200, 'h');

const config_case config_cases[] = {
    {"empty file", "", {}, {}},
    {"no header", "newshost\nmisc.test\n", {}, {}, {{1, before_header}, {2, before_header}}},
    {"lf file",
     "[Hosts]\nnewshost1\n10.1.2.3\n[Groups]\nmisc.test\n",
     {"newshost1", "10.1.2.3"},
     {"misc.test"}},
    {"cr lf file gives the same",
     "[Hosts]\r\nnewshost1\r\n10.1.2.3\r\n[Groups]\r\nmisc.test\r\n",
     {"newshost1", "10.1.2.3"},
     {"misc.test"}},
    {"every spelling of the headers",
     "[HOSTS]\nh1.example\n[groups]\ng.one\n[hosts]\nh2.example\n[GROUPS]\ng.two\n"
     "[Hosts]\nh3.example\n[Groups]\ng.three\n",
     {"h1.example", "h2.example", "h3.example"},
     {"g.one", "g.two", "g.three"}},
    {"wrong case header is an entry",
     "[Hosts]\n[HoStS]\n[Options]\n",
     {"[HoStS]", "[Options]"},
     {},
     {{2, malformed_entry}, {3, malformed_entry}}},
    {"text after a header is ignored",
     "[Hosts] primary\nnewshost\n[Groups] and more\nmisc.test\n",
     {"newshost"},
     {"misc.test"}},
    {"no comment syntax",
     "[Hosts]\n;newshost\n# other\n",
     {";newshost", "# other"},
     {},
     {{2, malformed_entry}, {3, malformed_entry}}},
    {"ctrl-z ends the file",
     "[Hosts]\nnewshost\n\x1a"
     "after\n[Groups]\nmisc.test\n",
     {"newshost"},
     {}},
    {"cr bytes are dropped everywhere", "[Hosts]\nnews\rhost\r\n", {"newshost"}, {}},
    {"three characters are taken, two are not", "[Hosts]\nabc\nab\n", {"abc"}, {}},
    {"a last line keeps its last character", "[Hosts]\nnewshost", {"newshost"}, {}},
    {"a last line of three characters is taken", "[Hosts]\nabc", {"abc"}, {}},
    {"blanks and tabs at both ends are removed",
     "[Hosts]\n \tnewshost  \n\t ab \t\n",
     {"newshost"},
     {}},
    // A group no GROUP command can name keeps its column, told with its line.
    {"inner blanks stay, told", "[Groups]\nmisc test\n", {}, {"misc test"}, {{2, malformed_group}}},
    {"malformed groups",
     "[Groups]\nalt.test.feed   # the canary\nmisc\ttest\nmisc.\x01test\n" +
         std::string(MAX_GROUP_NAME, 'g') + "\n" + std::string(MAX_GROUP_NAME + 1, 'g') + "\n",
     {},
     {"alt.test.feed   # the canary", "misc\ttest", "misc.\x01test",
      std::string(MAX_GROUP_NAME, 'g'), std::string(MAX_GROUP_NAME + 1, 'g')},
     {{2, malformed_group}, {3, malformed_group}, {4, malformed_group}, {6, malformed_group}}},
    {"a long line is one entry", "[Hosts]\n" + long_host + "\n", {long_host}, {}},
    {"a long header line switches the section only",
     "[Groups]" + std::string(300, 'x') + "\nmisc.test\n",
     {},
     {"misc.test"}},
    {"twelve hosts and five groups at most",
     "[Hosts]\n" + numbered_lines("host", 13) + "[Groups]\n" + numbered_lines("group", 6) +
         "[Hosts]\nlate.host\n[Groups]\nlate.group\n",
     {"host1", "host2", "host3", "host4", "host5", "host6", "host7", "host8", "host9", "host10",
      "host11", "host12"},
     {"group1", "group2", "group3", "group4", "group5"},
     {{14, extra_host}, {21, extra_group}, {23, extra_host}, {25, extra_group}}},
    {"a data line before the first header is told",
     "\n  \nnewshost\n[Hosts]\nother.host\n",
     {"other.host"},
     {},
     {{3, before_header}}},
    {"a line of 4096 bytes is taken",
     "[Hosts]\n" + std::string(4096, 'h') + "\n",
     {std::string(4096, 'h')},
     {}},
    {"a longer line is never an entry",
     "[Hosts]\nfirst.host\n" + std::string(4097, 'h') + "\nlast.host\n",
     {"first.host", "last.host"},
     {},
     {{3, too_long}}},
    {"a long last line without a line break",
     "[Groups]\n" + std::string(5000, 'g'),
     {},
     {},
     {{2, too_long}}},
    {"a long header is ignored too",
     "[Hosts]\n[Groups]" + std::string(4096, ' ') + "\nnewshost\n",
     {"newshost"},
     {},
     {{2, too_long}}},
    {"a byte-order mark is skipped", "\xEF\xBB\xBF[Hosts]\r\nnewshost\r\n", {"newshost"}, {}},
    {"a byte-order mark only at the start",
     "[Hosts]\n\xEF\xBB\xBFnewshost\n",
     {"\xEF\xBB\xBFnewshost"},
     {},
     {{2, malformed_entry}}},
};

// Carries the row only; there is nothing to set up, as each test opens and closes its own stream.
class config_reader : public ::testing::TestWithParam<config_case> {};

TEST_P(config_reader, reads_entries) {
    const auto& given = GetParam();
    const survey_lists lists = read_text(given.text);
    EXPECT_EQ(texts_of(lists.hosts), given.hosts);
    EXPECT_EQ(names_of(lists.groups), given.groups);
    // Reduced to line and kind, the form the table uses. The whole list is compared, so an
    // unexpected note fails the row just as a missing one does. The detail text is checked in the
    // next test.
    notes told;
    for (const auto& note : lists.notes) {
        told.emplace_back(note.line, note.kind);
    }
    EXPECT_EQ(told, given.told);
}

// A server entry is read once, as the configuration is: what it reads as
// stays with it, and one that cannot be read is told with its line.
TEST(config_reader, reads_each_server_entry_once) {
    const survey_lists lists = read_text("[Hosts]\nnntps://news.example.org\nnews.example.org:0\n");
    // Fatal, because the elements are accessed by index below.
    ASSERT_EQ(lists.hosts.size(), 2U);
    const auto& read = lists.hosts[0].reading.entry;
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->tls);
    EXPECT_EQ(read->host, "news.example.org");
    EXPECT_EQ(read->port, NNTPS_PORT);
    // An entry that cannot be read keeps its place in the list, with the reason stored beside it;
    // the same reason is repeated in the note.
    EXPECT_FALSE(lists.hosts[1].reading.entry.has_value());
    EXPECT_EQ(lists.hosts[1].reading.error, "port not in 1..65535");
    ASSERT_EQ(lists.notes.size(), 1U);
    EXPECT_EQ(lists.notes[0].kind, malformed_entry);
    EXPECT_EQ(lists.notes[0].line, 3U);
    EXPECT_EQ(lists.notes[0].detail, "port not in 1..65535");
}

// Hands back the result as it is, so that a test can expect a refusal. The text is taken by value,
// which gives fmemopen a writable buffer of its own, and its size is passed along, so null bytes
// count like others.
std::optional<survey_lists> read_bytes(std::string text) {
    std::FILE* stream = fmemopen(text.data(), text.size(), "r");
    const auto lists = read_config(stream);
    std::fclose(stream);
    return lists;
}

TEST(config_reader, a_file_of_one_mebibyte_is_read_and_a_longer_one_refused) {
    const std::string head = "[Hosts]\nnewshost\n";
    // Fills the text up to exactly MAX_CONFIG_SIZE bytes with blank lines, which add no entry. One
    // more line break then exceeds the limit by a single byte.
    const std::string filler(MAX_CONFIG_SIZE - head.size(), '\n');
    const auto whole = read_bytes(head + filler);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(texts_of(whole->hosts), entries{"newshost"});
    EXPECT_FALSE(read_bytes(head + filler + "\n").has_value());
    // A file without any line break: one endless line.
    EXPECT_FALSE(read_bytes(std::string(MAX_CONFIG_SIZE + 1, '\0')).has_value());
}

TEST(config_reader, a_stream_that_cannot_be_read_gives_no_lists) {
    // A directory opens for reading, but its first read fails.
    std::FILE* directory = std::fopen(".", "r");
    // Fatal, so that read_config is not called with a null stream.
    ASSERT_NE(directory, nullptr);
    // A failed read must give no lists at all, unlike an empty file, which gives lists without
    // entries.
    EXPECT_FALSE(read_config(directory).has_value());
    std::fclose(directory);
}

// Without this the parameterised test would have no rows to run. The prefix places them in the
// suite "cases/config_reader", apart from the plain tests in "config_reader".
INSTANTIATE_TEST_SUITE_P(cases, config_reader, ::testing::ValuesIn(config_cases),
                         testing::by_case_name());

} // namespace
} // namespace feedwatch
