#include "nntp/propagation_replies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

TEST(propagation, replies_count_as_carried_missing_or_not_at_all) {
    group_result group;
    group.propagation.emplace();
    std::vector<std::string> asked;
    std::vector<std::int64_t> codes;
    for (int i = 0; i < 25; ++i) {
        asked.push_back("<" + std::to_string(i) + "@t>");
        codes.push_back(430);
    }
    codes[0] = 223;
    codes[1] = 500;
    codes[2] = 0;
    codes.pop_back(); // the last reply never came
    record_propagation(group, asked, codes);
    EXPECT_EQ(group.propagation->asked, 22);
    EXPECT_EQ(group.propagation->missing, 21);
    ASSERT_EQ(group.propagation->missing_ids.size(), 21U);
    EXPECT_EQ(group.propagation->missing_ids.front(), "<3@t>");
    EXPECT_EQ(group.propagation->missing_ids.back(), "<23@t>");
}

} // namespace
} // namespace feedwatch
