/*
 * Checks how STAT answers become the propagation counts of a group, first for one group and then
 * for a whole server whose groups share one round of questions. Answers match the planned ids by
 * position, so a lost reply shows as a shorter list. In both tests carried, missing and unasked
 * add up to the planned number.
 */
#include "nntp/propagation_replies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

TEST(propagation, replies_count_as_carried_missing_or_unasked) {
    group_result group;
    group.propagation.emplace();
    std::vector<std::string> planned;
    std::vector<stat_answer> answers;
    for (int i = 0; i < 25; ++i) {
        planned.push_back("<" + std::to_string(i) + "@t>");
        answers.push_back(stat_answer::missing);
    }
    answers[0] = stat_answer::carried;
    answers[1] = stat_answer::other;
    // 24 answers remain for 25 ids: one carried, one other and 22 missing, those at index 2 to 23.
    // The other answer and the lost reply make up the two unasked, although both were sent.
    answers.pop_back(); // the last reply never came
    record_propagation(group, planned, 25, answers, unasked_reason::reply_bound);
    const group_propagation& counted = *group.propagation;
    EXPECT_EQ(counted.planned, 25);
    EXPECT_EQ(counted.asked, 25);
    EXPECT_EQ(counted.answered, 24);
    EXPECT_EQ(counted.carried, 1);
    EXPECT_EQ(counted.missing, 22);
    EXPECT_EQ(counted.unasked, 2);
    EXPECT_EQ(counted.unasked_because, unasked_reason::reply_bound);
    ASSERT_EQ(counted.missing_ids.size(), 22U);
    EXPECT_EQ(counted.missing_ids.front(), "<2@t>");
    EXPECT_EQ(counted.missing_ids.back(), "<23@t>");

    // No propagation is set up here beforehand; record_propagation creates it. The caller gives no
    // reason, so the one answer that is neither carried nor missing sets the reason to refused.
    group_result refused;
    record_propagation(refused, std::span(planned).first(2), 2,
                       std::vector{stat_answer::carried, stat_answer::other}, unasked_reason::none);
    EXPECT_EQ(refused.propagation->unasked, 1);
    EXPECT_EQ(refused.propagation->unasked_because, unasked_reason::refused);
}

TEST(propagation, a_server_s_round_is_shared_out_over_its_groups_in_order) {
    std::vector<group_result> groups(3);
    const std::vector<std::vector<std::string>> asks{
        {"<a@t>", "<b@t>"}, {}, {"<c@t>", "<d@t>", "<e@t>"}};
    // Dropped after four were sent and three answered; the fourth asked
    // again on a new connection, which answered it and dropped too.
    stat_round first{4,
                     {stat_answer::carried, stat_answer::missing, stat_answer::carried},
                     unasked_reason::connection_lost};
    const stat_round again{1, {stat_answer::missing}, unasked_reason::connection_lost};
    // The first round sent four and got three answers; the second brings the fourth. Joined, that
    // is four sent and four answered, not five sent.
    const stat_round round = joined_rounds(std::move(first), again);
    EXPECT_EQ(round.sent, 4u) << "an article asked twice is asked once";
    // The answers are dealt out along the asks: two to the first group, none to the second, and
    // the last two to the third, whose "<e@t>" was never sent.
    record_server_propagation(groups, asks, round);
    EXPECT_EQ(groups[0].propagation->carried, 1);
    EXPECT_EQ(groups[0].propagation->missing, 1);
    EXPECT_EQ(groups[0].propagation->unasked, 0);
    // The round ended in a lost connection, but this group had all its answers, so it carries no
    // reason.
    EXPECT_EQ(groups[0].propagation->unasked_because, unasked_reason::none);
    // A group with nothing to ask gets no propagation at all, which differs from one with zero
    // counts.
    EXPECT_FALSE(groups[1].propagation);
    const group_propagation& third = *groups[2].propagation;
    EXPECT_EQ(third.planned, 3);
    EXPECT_EQ(third.asked, 2);
    EXPECT_EQ(third.answered, 2);
    EXPECT_EQ(third.missing_ids, std::vector<std::string>{"<d@t>"});
    EXPECT_EQ(third.unasked, 1);
    EXPECT_EQ(third.unasked_because, unasked_reason::connection_lost);
}

} // namespace
} // namespace feedwatch
