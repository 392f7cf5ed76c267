// The STATs of servers surveyed at once: each server's as soon as the
// overviews it is compared with are complete, never a survey held up by them.
#include "survey_loop/asking_schedule.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

using namespace std::chrono_literals;
using task = asking_schedule::task;

bool same(const std::optional<task>& given, std::size_t server, bool asking) {
    return given && given->server == server && given->asking == asking;
}

// A greeted server whose one group has articles.
void greet_with_articles(server_result& server) {
    server.groups.emplace_back().outcome = group_outcome::articles;
}

TEST(jobs_schedule, a_servers_stats_come_once_every_overview_of_its_groups_is_in) {
    std::vector<server_result> results(3);
    asking_schedule schedule(results, 1);
    // One thread: the surveys in order while no STATs can be planned.
    EXPECT_TRUE(same(schedule.next(), 0, false));
    greet_with_articles(results[0]);
    schedule.overview_in(0, 0);
    schedule.surveyed(0);
    EXPECT_TRUE(same(schedule.next(), 1, false)) << "two overviews are not in yet";
    schedule.surveyed(1); // not greeted: nothing to compare, nothing to wait for
    EXPECT_TRUE(same(schedule.next(), 1, true)) << "STATs that can be planned come first";
    EXPECT_TRUE(same(schedule.next(), 2, false));
    greet_with_articles(results[2]);
    schedule.overview_in(2, 0);
    // The last server is still in its survey: the first one's STATs go now.
    EXPECT_TRUE(same(schedule.next(), 0, true));
    const auto overviews = schedule.overviews();
    ASSERT_EQ(overviews.size(), 1u);
    EXPECT_EQ(overviews[0], (group_overviews{&results[0].groups[0].overview, nullptr,
                                             &results[2].groups[0].overview}));
    schedule.surveyed(2);
    EXPECT_TRUE(same(schedule.next(), 2, true));
    EXPECT_FALSE(schedule.next()) << "every task given";
}

TEST(jobs_schedule, a_thread_waits_for_the_overview_its_stats_need_and_no_longer) {
    std::vector<server_result> results(2);
    asking_schedule schedule(results, 2);
    EXPECT_TRUE(same(schedule.next(), 0, false));
    EXPECT_TRUE(same(schedule.next(), 1, false));
    greet_with_articles(results[0]);
    results[0].groups.emplace_back().outcome = group_outcome::absent;
    schedule.surveyed(0);
    results[1].groups.resize(2);
    auto waiting = std::async(std::launch::async, [&schedule] { return schedule.next(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    // The group server 0 lacks is no reason to wait.
    schedule.overview_in(1, 0);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(same(waiting.get(), 0, true));
    schedule.surveyed(1);
    EXPECT_TRUE(same(schedule.next(), 1, true));
    EXPECT_FALSE(schedule.next());
}

} // namespace
} // namespace feedwatch
