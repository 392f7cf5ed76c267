// The probe: one article posted to one server and looked up on every other,
// timed from the server's 240 to each other's first 223. What was posted and
// what each server answered are values here; the dialogue is the nntp
// layer's, the watching loop the driver's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace feedwatch {

inline constexpr std::chrono::seconds DEFAULT_PROBE_WAIT{300};
inline constexpr std::chrono::seconds DEFAULT_DELAY_WARNING{120};
inline constexpr std::chrono::seconds DEFAULT_DELAY_CRITICAL{600};
// The first look-up comes this long after the 240; each later one waits as
// long again as all before it, but never longer than the largest gap.
inline constexpr std::chrono::seconds FIRST_PROBE_POLL{1};
inline constexpr std::chrono::seconds MAX_PROBE_POLL_GAP{30};
inline constexpr std::int64_t NNTP_ARTICLE_POSTED = 240;
// An earlier run's probe is looked for again only while it has not expired
// (its Expires lies a day after its posting), and only the latest few.
inline constexpr std::chrono::seconds PROBE_LIFETIME{24 * 3600};
inline constexpr std::size_t MAX_EARLIER_PROBES = 5;

// What one server showed of the probe.
struct probe_arrival {
    std::string entry;
    std::size_t position = 0; // in [Hosts]
    // From the 240 to the first 223; none while not arrived. 0 on the server
    // posted to.
    std::optional<double> seconds;
    std::int64_t polls = 0; // the STATs sent
};

// A probe of an earlier run that had not arrived on a server within its
// wait, asked for again in this one.
struct earlier_probe {
    std::string entry;
    std::size_t position = 0;
    std::string message_id;
    std::int64_t posted_utc = 0;
    bool arrived = false; // found now: arrived late, how late unknown
};

struct probe_result {
    std::string group;
    std::string message_id;
    std::string via; // the entry posted to; empty when none could be
    std::optional<std::int64_t> posted_utc;
    // The reply that ended the posting (240 when posted), as far as there was
    // one; its line without its line end, to say why it was not posted.
    std::optional<std::int64_t> code;
    std::string reply;
    std::chrono::seconds wait = DEFAULT_PROBE_WAIT;
    std::vector<probe_arrival> arrivals; // in [Hosts] order, the server posted to included
    std::vector<earlier_probe> earlier;
};

inline bool probe_posted(const probe_result& probe) {
    return probe.code == NNTP_ARTICLE_POSTED;
}

// When the look-up after `polls` made comes, from the 240: 1 s, 2 s, 4 s,
// 8 s, 16 s, 32 s, then 30 s apart.
std::chrono::seconds probe_poll_time(std::int64_t polls);

// How long a probe is waited for: `wait`, cut to what is left of the run's
// `limit` when there is one (none left: no wait).
std::chrono::milliseconds probe_wait_within(std::chrono::seconds wait,
                                            std::optional<std::chrono::milliseconds> left);

} // namespace feedwatch
