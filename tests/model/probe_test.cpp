/*
 * Pins down the timing of a probe: when each poll falls, and how long a wait may last within the
 * run's limit.
 */
#include "model/probe.h"

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls count from 0. Poll n falls at 2^n seconds up to poll 5, at 32 s; poll 15 comes ten steps
// of 30 s later, at 332 s.
TEST(probe_poll_time, doubles_from_one_second_then_keeps_thirty_apart) {
    const struct {
        std::int64_t polls;
        seconds at;
    } cases[] = {{0, seconds{1}},  {1, seconds{2}},  {2, seconds{4}},
                 {3, seconds{8}},  {4, seconds{16}}, {5, seconds{32}},
                 {6, seconds{62}}, {7, seconds{92}}, {15, seconds{332}}};
    for (const auto& [polls, at] : cases) {
        EXPECT_EQ(probe_poll_time(polls), at) << polls;
    }
}

// The shorter of the two times wins; none means no limit, and a limit already passed gives 0.
TEST(probe_wait_within, the_runs_limit_cuts_the_wait_and_never_below_nothing) {
    EXPECT_EQ(probe_wait_within(seconds{300}, std::nullopt), milliseconds{300000});
    EXPECT_EQ(probe_wait_within(seconds{300}, milliseconds{2500}), milliseconds{2500});
    EXPECT_EQ(probe_wait_within(seconds{3}, milliseconds{9000}), milliseconds{3000});
    EXPECT_EQ(probe_wait_within(seconds{3}, milliseconds{-400}), milliseconds{0});
}

} // namespace
} // namespace feedwatch
