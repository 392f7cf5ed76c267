// What the history knows of each cell of a run: the lags and missing
// articles of the last runs and since when the cell has had its present state.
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

} // namespace feedwatch
