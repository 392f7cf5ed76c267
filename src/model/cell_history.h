// What the history knows of each cell of a run: the lags and missing
// articles of the last runs and since when the cell has had its present state;
// and of each server, its probe's delays in the same runs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace feedwatch {

struct cell_history {
    // One per run, oldest first, this run last; none where the run had no lag.
    std::vector<std::optional<std::int64_t>> lags;
    // The articles missing in the same runs; none where none were asked.
    std::vector<std::optional<std::int64_t>> missing;
    // Unix seconds: the start of the oldest run drawn.
    std::optional<std::int64_t> drawn_from;
    // Unix seconds: the start of the first run of the present state's streak.
    std::optional<std::int64_t> state_since;
};

// [server][group], in [Hosts] and [Groups] order.
using run_history = std::vector<std::vector<cell_history>>;

// What one run's probe showed of one server.
struct probe_sight {
    // From the posting to the server's first sight; none where the run had no
    // probe there or it had not arrived within the wait.
    std::optional<double> seconds;
    bool not_arrived = false; // posted, not there within the wait
    bool late = false;        // not there within the wait, found by a later run
};

// What the history knows of a server's probe over the runs its cells are
// drawn for: one per run, oldest first, this run last.
struct probe_history {
    std::vector<probe_sight> runs;
    // Unix seconds: the start of the oldest run drawn.
    std::optional<std::int64_t> drawn_from;
};

// [server] in [Hosts] order; empty where the runs drawn had no probe.
using run_probe_history = std::vector<probe_history>;

} // namespace feedwatch
