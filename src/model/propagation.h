// Which articles each server is asked about once the overviews it is
// compared with are complete: those another server showed in its overview
// and this one did not.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/freshness.h"
#include "model/survey_result.h"

namespace feedwatch {

inline constexpr std::size_t MESSAGE_ID_MIN = 3;
inline constexpr std::size_t MESSAGE_ID_MAX = 250;

// 3 to 250 bytes of printable ASCII, '<' first, '>' last, an '@' between and
// no other '<' or '>': what may go on a command line of any server.
bool well_formed_message_id(std::string_view id);

// For each server and each of its groups, the Message-IDs to ask it about:
// well formed, shown by another server for the group and not by this one,
// dated before `started` less `grace`, not ahead, nor before the oldest article
// this one keeps (those are counted `expired`). Only servers that answered
// the group with articles are asked. Each group that did also gets its
// `propagation`, with the ill-formed Message-IDs of its own overview counted.
std::vector<std::vector<std::vector<std::string>>>
plan_propagation(std::vector<server_result>& servers, std::int64_t started,
                 std::chrono::seconds grace);

// Every server's overview of one group, in [Hosts] order: none for a server
// without the group.
using group_overviews = std::vector<const std::vector<overview_article>*>;

// One group's articles over every server, each Message-ID checked once: those
// worth asking about (well formed, old enough by the first copy that is, each
// once, in the order the servers showed them) and how many ill-formed ones
// each server showed. It points into the overviews.
struct group_asking {
    std::vector<const overview_article*> worth;
    std::vector<std::int64_t> malformed; // by server, in [Hosts] order
};

// From complete overviews only, for the plan to be that of a survey of every
// server.
group_asking asking_of_group(const group_overviews& overviews, std::int64_t started,
                             std::chrono::seconds grace);

// What plan_propagation gives one server, `server`, the one at `position` in
// [Hosts], from `groups[g]` for each group g it answered with articles (the
// others are not read), each group's `propagation` begun.
std::vector<std::vector<std::string>> plan_server_propagation(server_result& server,
                                                              std::size_t position,
                                                              std::span<const group_asking> groups,
                                                              std::int64_t started);

// The fewest servers carrying a group among which an article can be held by
// few: with two, neither can tell which one is at fault.
inline constexpr std::size_t HELD_BY_FEW_FROM = 3;

// Once every server has answered: an article found missing on some servers
// that fewer than half of the servers carrying the group hold (in their
// overview, or answered 223) is held by few. It counts `held_alone` on each
// holder and is no longer missing on the others.
void fill_held_alone(std::vector<server_result>& servers);

} // namespace feedwatch
