#include "model/completion.h"

#include <algorithm>

namespace feedwatch {

group_arrivals arrivals_between(const std::optional<std::int64_t>& previous_last,
                                const std::optional<std::int64_t>& last) {
    if (!previous_last || !last) {
        return {};
    }
    std::int64_t risen = 0;
    if (*last < *previous_last || __builtin_sub_overflow(*last, *previous_last, &risen)) {
        return {std::nullopt, *last < *previous_last};
    }
    return {risen, false};
}

std::optional<std::int64_t> kept_last_number(const group_result& group) {
    if (group.outcome != group_outcome::articles && group.outcome != group_outcome::empty) {
        return std::nullopt;
    }
    return group.last.shown();
}

cell_run run_of(const group_result& group, std::int64_t started) {
    cell_run run;
    run.started = started;
    if (group.arrivals) {
        run.arrivals = group.arrivals->count;
    }
    run.carried = static_cast<std::int64_t>(group.overview.size());
    if (group.propagation) {
        run.carried += group.propagation->asked - group.propagation->missing;
        run.missing = group.propagation->missing;
    }
    return run;
}

window_figures figures_over(std::span<const cell_run> runs, std::int64_t now, std::int64_t window) {
    const std::int64_t start = now - window;
    const bool seen_whole = std::any_of(
        runs.begin(), runs.end(), [start](const cell_run& run) { return run.started <= start; });
    if (!seen_whole) {
        return {};
    }
    std::int64_t carried = 0;
    std::int64_t missing = 0;
    std::int64_t arrivals = 0;
    for (const auto& run : runs) {
        if (run.started <= start || run.started > now) {
            continue;
        }
        carried += run.carried;
        missing += run.missing;
        arrivals += run.arrivals.value_or(0);
    }
    window_figures figures;
    figures.arrivals = arrivals;
    if (carried + missing > 0) {
        figures.ratio = static_cast<double>(carried) / static_cast<double>(carried + missing);
    }
    return figures;
}

void fill_completion(survey_outcome& outcome,
                     const std::vector<std::vector<std::vector<cell_run>>>& runs,
                     std::int64_t now) {
    const std::size_t groups = outcome.group_list.size();
    std::vector<std::optional<std::int64_t>> expected(groups);
    for (std::size_t s = 0; s < outcome.servers.size() && s < runs.size(); ++s) {
        auto& server = outcome.servers[s];
        for (std::size_t g = 0; g < server.groups.size() && g < runs[s].size() && g < groups; ++g) {
            group_result& group = server.groups[g];
            if (!kept_last_number(group)) {
                continue;
            }
            const auto day = figures_over(runs[s][g], now, COMPLETION_DAY_SECONDS);
            const auto week = figures_over(runs[s][g], now, COMPLETION_WEEK_SECONDS);
            group.completion = group_completion{day.ratio, week.ratio, day.arrivals, std::nullopt};
            if (day.arrivals) {
                expected[g] = std::max(expected[g].value_or(*day.arrivals), *day.arrivals);
            }
        }
    }
    for (auto& server : outcome.servers) {
        for (std::size_t g = 0; g < server.groups.size() && g < groups; ++g) {
            auto& completion = server.groups[g].completion;
            if (completion && completion->arrivals_day) {
                completion->expected_day = expected[g];
            }
        }
    }
}

} // namespace feedwatch
