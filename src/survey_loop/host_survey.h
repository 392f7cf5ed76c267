// Every server of the list surveyed: one after another, or several at once
// with the same results and the same console as one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/netrc_file.h"
#include "model/probe.h"
#include "model/survey_result.h"
#include "nntp/console.h"
#include "nntp/group_entry.h"
#include "nntp/server_entry.h"

namespace feedwatch {

// How far each server's articles are read, and from when the propagation
// phase judges their age.
struct article_settings {
    int articles = 0; // 0: the plain dialogue, and no propagation phase
    std::chrono::seconds grace{600};
    std::int64_t started = 0; // the run's start, Unix seconds
};

// Where the lines of the server of an entry go: a console of its own.
using server_console_maker = std::function<std::unique_ptr<console>(const std::string& entry)>;

// The results in [Hosts] order. Each server's dialogue and console lines go
// to the console `console_for` makes for it, and are kept as its notes. With
// `jobs` above 1, up to that many servers are surveyed at once, each on a
// thread of its own with its own connection; each server's output reaches
// its console whole, in [Hosts] order, the first server not yet printed as it
// goes. With articles to read, each server is asked (by STAT) for the
// articles others showed and it did not: one after another once every server
// is surveyed, or at once as soon as its own survey and every server's
// overview of its groups are in, so that a server slow after its overviews
// delays only itself. Its lines come after those of every survey either way.
std::vector<server_result> survey_hosts(std::span<const host_entry> hosts,
                                        std::span<const group_entry> groups, int jobs,
                                        netrc_file& netrc, const server_console_maker& console_for,
                                        const article_settings& articles = {});

// The probe as asked for: where it goes, what it says, how long it is
// waited for, and the earlier probes to ask for again.
struct probe_plan {
    std::string group;
    std::optional<std::string> via; // a [Hosts] entry; none: the first that allows posting
    std::string from;
    std::chrono::seconds wait = DEFAULT_PROBE_WAIT;
    std::vector<earlier_probe> earlier;
};

// Posts the probe to its server and asks every other server that greeted in
// `results` for it (STAT <message-id>, on a connection of its own) at the
// times probe_poll_time() gives, until it is there or the wait, cut to the
// run's time limit, is over: one after another, or up to `jobs` at once.
// Each server's lines go to the console `console_for` makes for it, and
// are kept among its notes.
probe_result probe_hosts(std::span<const host_entry> hosts, std::vector<server_result>& results,
                         int jobs, netrc_file& netrc, const server_console_maker& console_for,
                         const probe_plan& plan);

} // namespace feedwatch
