// Every server of the list surveyed: one after another, or several at once
// with the same results and the same console as one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/netrc_file.h"
#include "nntp/survey_result.h"

namespace feedwatch {

// How far each server's articles are read, and from when the propagation
// phase judges their age.
struct article_settings {
    int articles = 0; // 0: the plain dialogue, and no propagation phase
    std::chrono::seconds grace{600};
    std::int64_t started = 0; // the run's start, Unix seconds
};

// The results in [Hosts] order. With `jobs` above 1, up to that many servers
// are surveyed at once, each on a thread of its own with its own connection;
// the calling thread's console gets each server's output whole, in [Hosts]
// order, the first server not yet printed as it goes. `quiet`: each server's
// failure lines go to standard error under its entry, and nothing else is
// printed. With articles to read, once every server is surveyed each is
// asked (by STAT) for the articles others showed and it did not, in the
// same way: one after another, or at once.
std::vector<server_result> survey_hosts(std::span<const std::string> host_list,
                                        std::span<const std::string> group_list, int jobs,
                                        netrc_file& netrc, bool quiet = false,
                                        const article_settings& articles = {});

} // namespace feedwatch
