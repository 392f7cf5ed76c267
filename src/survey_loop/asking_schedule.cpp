/*
 * Gives worker threads their tasks from state kept under one mutex. Threads loop on next(), report
 * through overview_in() and surveyed(), and call plan() for a server whose STATs next() has given
 * them. A group's count of completed servers reaching the number of servers is what frees the
 * STATs waiting for it. Overviews are kept as pointers into the results, so a server's groups must
 * stay in place once reported.
 */
#include "survey_loop/asking_schedule.h"

#include <algorithm>

namespace feedwatch {

asking_schedule::asking_schedule(std::vector<server_result>& results, std::size_t groups,
                                 std::int64_t started, std::chrono::seconds grace)
    : results_(results), started_(started), grace_(grace),
      complete_(groups, std::vector<bool>(results.size(), false)),
      overviews_(groups, group_overviews(results.size(), nullptr)), servers_complete_(groups, 0),
      surveyed_(results.size(), false), asking_taken_(results.size(), false),
      compared_(results.size()), asking_(groups), asking_made_(groups) {}

std::optional<asking_schedule::task> asking_schedule::next() {
    std::unique_lock lock(mutex_);
    const std::size_t count = results_.size();
    for (;;) {
        for (std::size_t server = 0; server < count; ++server) {
            // Before its survey ends a server's compared_ list is empty, which plannable() takes
            // as ready, so surveyed_ is tested too.
            if (!asking_taken_[server] && surveyed_[server] && plannable(server)) {
                asking_taken_[server] = true;
                ++asking_given_;
                return task{server, true};
            }
        }
        if (next_survey_ < count) {
            return task{next_survey_++, false};
        }
        // A server with nothing to compare is given an asking task as well, so the count ends at
        // the number of servers.
        if (asking_given_ == count) {
            return std::nullopt;
        }
        changed_.wait(lock);
    }
}

void asking_schedule::complete(std::size_t server, std::size_t group) {
    // surveyed() repeats groups that overview_in() has reported; counting a server twice would
    // free the group too early.
    if (complete_[group][server]) {
        return;
    }
    complete_[group][server] = true;
    const auto& groups = results_[server].groups;
    overviews_[group][server] = group < groups.size() ? &groups[group].overview : nullptr;
    if (++servers_complete_[group] == results_.size()) {
        changed_.notify_all();
    }
}

void asking_schedule::overview_in(std::size_t server, std::size_t group) {
    const std::lock_guard lock(mutex_);
    if (group < complete_.size()) {
        complete(server, group);
    }
}

void asking_schedule::surveyed(std::size_t server) {
    const std::lock_guard lock(mutex_);
    for (std::size_t group = 0; group < complete_.size(); ++group) {
        complete(server, group);
    }
    const auto& groups = results_[server].groups;
    for (std::size_t group = 0; group < groups.size() && group < complete_.size(); ++group) {
        if (groups[group].outcome == group_outcome::articles) {
            compared_[server].push_back(group);
        }
    }
    surveyed_[server] = true;
    changed_.notify_all();
}

bool asking_schedule::plannable(std::size_t server) const {
    return std::all_of(
        compared_[server].begin(), compared_[server].end(),
        [this](std::size_t group) { return servers_complete_[group] == results_.size(); });
}

std::vector<std::vector<std::string>> asking_schedule::plan(std::size_t server) {
    for (const std::size_t group : compared_[server]) {
        // The first thread plans the group while others needing it wait here. The mutex is held
        // just to copy the pointers, so the planning does not hold up next().
        std::call_once(asking_made_[group], [this, group] {
            group_overviews overviews;
            {
                const std::lock_guard lock(mutex_);
                overviews = overviews_[group];
            }
            asking_[group] = asking_of_group(overviews, started_, grace_);
        });
    }
    return plan_server_propagation(results_[server], server, asking_, started_);
}

} // namespace feedwatch
