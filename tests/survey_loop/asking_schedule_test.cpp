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

constexpr std::int64_t STARTED = 1797931800;
constexpr std::chrono::seconds GRACE{600};

// A greeted server whose one group has articles, its overview showing `shown`,
// an hour old.
void greet_with_articles(server_result& server, const std::string& shown = "<a@t>") {
    auto& group = server.groups.emplace_back();
    group.outcome = group_outcome::articles;
    group.overview.push_back({1, "", shown, STARTED - 3600});
}

using plan_of_server = std::vector<std::vector<std::string>>;

TEST(jobs_schedule, a_servers_stats_come_once_every_overview_of_its_groups_is_in) {
    std::vector<server_result> results(3);
    asking_schedule schedule(results, 1, STARTED, GRACE);
    // One thread: the surveys in order while no STATs can be planned.
    EXPECT_TRUE(same(schedule.next(), 0, false));
    greet_with_articles(results[0]);
    schedule.overview_in(0, 0);
    schedule.surveyed(0);
    EXPECT_TRUE(same(schedule.next(), 1, false)) << "two overviews are not in yet";
    schedule.surveyed(1); // not greeted: nothing to compare, nothing to wait for
    EXPECT_TRUE(same(schedule.next(), 1, true)) << "STATs that can be planned come first";
    EXPECT_TRUE(same(schedule.next(), 2, false));
    greet_with_articles(results[2], "<b@t>");
    schedule.overview_in(2, 0);
    // The last server is still in its survey: the first one's STATs go now.
    EXPECT_TRUE(same(schedule.next(), 0, true));
    EXPECT_EQ(schedule.plan(0), (plan_of_server{{"<b@t>"}}));
    EXPECT_EQ(schedule.plan(1), plan_of_server{});
    schedule.surveyed(2);
    EXPECT_TRUE(same(schedule.next(), 2, true));
    EXPECT_EQ(schedule.plan(2), (plan_of_server{{"<a@t>"}}));
    EXPECT_FALSE(schedule.next()) << "every task given";
}

TEST(jobs_schedule, a_thread_waits_for_the_overview_its_stats_need_and_no_longer) {
    std::vector<server_result> results(2);
    asking_schedule schedule(results, 2, STARTED, GRACE);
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
