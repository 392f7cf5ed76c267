/*
 * Time arithmetic for the probe's look-ups, with no state kept: when each falls after the 240, and
 * how long waiting may last.
 */
#include "model/probe.h"

#include <algorithm>

namespace feedwatch {

std::chrono::seconds probe_poll_time(std::int64_t polls) {
    std::chrono::seconds at = FIRST_PROBE_POLL;
    std::int64_t made = 0;
    for (; made < polls && at < MAX_PROBE_POLL_GAP; ++made) {
        at += at;
    }
    // With 7 polls, doubling stops at 32 s after 5 and the other 2 add 30 s each: 92 s.
    return at + (polls - made) * MAX_PROBE_POLL_GAP;
}

std::chrono::milliseconds probe_wait_within(std::chrono::seconds wait,
                                            std::optional<std::chrono::milliseconds> left) {
    const std::chrono::milliseconds whole = wait;
    if (!left) {
        return whole;
    }
    return std::clamp(*left, std::chrono::milliseconds{0}, whole);
}

} // namespace feedwatch
