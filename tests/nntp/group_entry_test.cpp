/*
 * Checks which group names from the configuration fit into a GROUP command, by comparing the fault
 * text for each entry; an empty text means the name is accepted.
 */
#include "nntp/group_entry.h"

#include <string>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

using namespace std::string_view_literals;

TEST(group_entry, a_name_that_a_group_command_cannot_carry_is_malformed) {
    // The commented entry has both blanks and a '#', and must be reported for the '#'. A tab
    // counts as a blank, not as a control byte. The entry with a NUL is built with its length, 9,
    // since the literal would otherwise end after "misc".
    const struct {
        std::string entry;
        std::string_view fault;
    } cases[] = {
        {"misc.test", ""},
        {std::string(MAX_GROUP_NAME, 'g'), ""},
        {std::string(MAX_GROUP_NAME + 1, 'g'), "the group is too long for the command line"},
        {"alt.test.feed   # the canary", "'#' in the group (feedwatch.ini has no comments)"},
        {"alt#test", "'#' in the group (feedwatch.ini has no comments)"},
        {"misc test", "a blank inside the group"},
        {"misc\ttest", "a blank inside the group"},
        {std::string("misc\0test", 9), "a control byte (NUL or another) in the group"},
        {"misc\x1Btest", "a control byte (NUL or another) in the group"},
        {"misc\x7Ftest", "a control byte (NUL or another) in the group"},
        {"de.alt.b\xFC"
         "cher",
         ""}, // bytes above 0x7F are the server's to judge
    };
    for (const auto& [entry, fault] : cases) {
        EXPECT_EQ(group_entry_fault(entry), fault) << entry;
    }
}

} // namespace
} // namespace feedwatch
