// The password kept out of the console, whole and in the pieces a reply
// arrives in, and out of the numbers and dates the survey keeps.
#include "nntp/secret.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace feedwatch {
namespace {

// Everything written to it, line breaks of lines included.
class recording_console final : public console {
  public:
    void dialogue(std::string_view text) override { written.append(text); }
    // The kind is dropped, since these tests compare text alone. The added line break sets a line
    // apart from dialogue, which is kept just as it comes.
    void line(std::string_view text, line_kind) override {
        written.append(text);
        written += '\n';
    }
    std::string written;
};

// One step of a dialogue: text from the server that may go on, text from the server that was cut
// off, or a command of ours.
struct piece {
    enum class kind { received, received_then_cut, ours };
    kind what;
    std::string text;
};

// More may follow, so a possible start of the secret at the end has to wait for the next piece.
piece goes_on(std::string text) {
    return {piece::kind::received, std::move(text)};
}
// Nothing more of this line will be seen, so a possible start of the secret at its end is masked
// at once.
piece cut(std::string text) {
    return {piece::kind::received_then_cut, std::move(text)};
}
// Goes straight to the console's dialogue, which adds no line break, so the cases write the extra
// one themselves.
piece ours(std::string text) {
    return {piece::kind::ours, std::move(text)};
}

// The expected text holds a line break behind each received piece, which is why some cases show
// "\r\n\n".
struct echo_case {
    const char* name;
    std::string secret;
    std::vector<piece> pieces;
    std::string console; // all that reached the console once the secret is gone
};

void PrintTo(const echo_case& c, std::ostream* out) {
    *out << c.name;
}

// A whole secret becomes eight asterisks whatever its length; a mere start becomes one for each
// character, so "sec" gives three. With the secret "abac", the piece "xaba" ends in what may be
// its start, "aba". Then "bac" arrives, and in "xababac" the secret begins only at the fourth
// character. So "xab" is shown in the first piece, then its line break, then the asterisks.
const echo_case echo_cases[] = {
    // Text that only looks like the start of the secret is echoed as it
    // always was, line break behind each piece included.
    {"an_ordinary_dialogue_byte_for_byte",
     "secret",
     {goes_on("221 1 <a>\r\nX: se"), goes_on("nd\r\n"), goes_on(".\r\n"), ours("GROUP a\r\n\n")},
     "221 1 <a>\r\nX: se\nnd\r\n\n.\r\n\nGROUP a\r\n\n"},
    {"a_whole_secret", "secret", {goes_on("481 no secret here\r\n")}, "481 no ******** here\r\n\n"},
    {"across_two_pieces", "secret", {goes_on("X: se"), goes_on("cret\r\n")}, "X: \n********\r\n\n"},
    {"across_three_pieces",
     "secret",
     {goes_on("X: s"), goes_on("ecr"), goes_on("et!\r\n")},
     "X: \n\n********!\r\n\n"},
    {"a_start_inside_what_looked_like_one",
     "abac",
     {goes_on("xaba"), goes_on("bac\r\n")},
     "xab\n********\r\n\n"},
    {"a_piece_that_ends_the_line_in_the_next",
     "secret",
     {goes_on("X: se"), goes_on("\r\n")},
     "X: se\n\r\n\n"},
    {"the_start_of_a_secret_before_our_next_command",
     "secret",
     {goes_on("X: sec"), ours("GROUP a\r\n\n")},
     "X: ***\nGROUP a\r\n\n"},
    {"the_start_of_a_secret_when_the_secret_goes", "secret", {goes_on("X: secr")}, "X: ****\n"},
    {"the_kept_part_of_an_overlong_line",
     "secret",
     {cut("211 0 0 0 g xxxsecr")},
     "211 0 0 0 g xxx****\n"},
    {"our_own_command_holding_it",
     "987654321",
     {ours("STAT 987654321\r\n\n")},
     "STAT ********\r\n\n"},
    {"every_digit_reply",
     "987654321",
     {goes_on("211 987654321 1 987654321 a.test\r\n")},
     "211 ******** 1 ******** a.test\r\n\n"},
};

class secret_echo : public ::testing::TestWithParam<echo_case> {};

TEST_P(secret_echo, shows_no_part_of_the_secret_and_nothing_else_changed) {
    const auto& given = GetParam();
    recording_console recorded;
    {
        const console_scope scope(recorded);
        // Declared after the console scope, so it is destroyed first. Text still held back is
        // written at that moment and must find the recording console in place: "X: secr" comes out
        // as "X: ****" only then.
        const hidden_secret hidden(given.secret);
        for (const auto& [what, text] : given.pieces) {
            if (what == piece::kind::ours) {
                current_console().dialogue(text);
            } else {
                // The flag says whether the text may continue; false stands for a line cut short.
                echo_received(text, what == piece::kind::received);
            }
        }
    }
    // Compared outside the block, once the held-back text has been written.
    EXPECT_EQ(recorded.written, given.console);
}

INSTANTIATE_TEST_SUITE_P(table, secret_echo, ::testing::ValuesIn(echo_cases),
                         testing::by_case_name());

// With no secret set, nothing is held back: "se" appears at once, although "cret" follows.
TEST(secret_echo_without_a_secret, echoes_each_piece_as_it_stands) {
    recording_console recorded;
    const console_scope scope(recorded);
    echo_received("X: se", true);
    echo_received("cret\r\n", true);
    EXPECT_EQ(recorded.written, "X: se\ncret\r\n\n");
}

TEST(secret_lines, a_console_line_never_shows_it) {
    recording_console recorded;
    const console_scope scope(recorded);
    const hidden_secret hidden("secret");
    // The secret comes in through the format's argument and sits inside a longer word, and is
    // masked all the same.
    say(line_kind::failure, "no login for %s", "a-secret-host");
    EXPECT_EQ(recorded.written, "no login for a-********-host\n");
}

TEST(secret_values, numbers_and_dates_that_would_show_it) {
    recording_console recorded;
    const console_scope scope(recorded);
    const hidden_secret hidden("987654321");
    EXPECT_TRUE(number_shows_secret(987654321));
    // The digits count wherever they stand in the number: 19876543210 holds 987654321 behind its
    // first digit. A number with only the first eight of them does not count.
    EXPECT_TRUE(number_shows_secret(19876543210));
    EXPECT_TRUE(number_shows_secret(-987654321));
    EXPECT_FALSE(number_shows_secret(98765432));
    // Held withheld, its length kept for the report's asterisks.
    EXPECT_EQ(withheld_if_secret(-987654321).shown(), std::nullopt);
    // Nine digits and the minus sign.
    EXPECT_EQ(withheld_if_secret(-987654321).withheld_length(), 10u);
    EXPECT_EQ(withheld_if_secret(98765432).shown(), 98765432);
    EXPECT_FALSE(withheld_if_secret(98765432).is_withheld());

    std::string date = " Tue 987654321 GMT 98765";
    // Here each character gets its own asterisk, so the date keeps its length. The "98765" at the
    // end is only a start of the secret and stays, until the next call says that the text was cut
    // there.
    hide_secret(date);
    EXPECT_EQ(date, " Tue ********* GMT 98765");
    hide_secret(date, true); // cut behind its end: what may begin the secret goes too
    EXPECT_EQ(date, " Tue ********* GMT *****");
}

} // namespace
} // namespace feedwatch
