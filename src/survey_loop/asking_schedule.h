// The work of servers surveyed at once with articles to compare: each
// server's survey, and its STATs as soon as they can be planned from complete
// overviews. A server's STATs wait for its own survey and, for each group it
// answered with articles, for every server's overview of that group to be in
// or known to be none (a server that failed, did not greet, was cut short or
// lacks the group). A server slow after its overviews holds up no other's
// STATs; one that never answers, only until its failure or its overview's
// bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/propagation.h"
#include "model/survey_result.h"

namespace feedwatch {

class asking_schedule {
  public:
    struct task {
        std::size_t server = 0;
        bool asking = false; // its STATs; else its survey
    };

    // `results` holds a result for every server, filled by the surveys; each
    // server has `groups` groups once greeted. Articles are worth asking
    // about from `started` less `grace` back (see plan_propagation).
    asking_schedule(std::vector<server_result>& results, std::size_t groups, std::int64_t started,
                    std::chrono::seconds grace);
    asking_schedule(const asking_schedule&) = delete;
    asking_schedule& operator=(const asking_schedule&) = delete;

    // The next task for a thread: the STATs of a server that can be planned,
    // before the next survey in [Hosts] order. Waits while nothing is left but
    // STATs that cannot yet; none once every task is given.
    std::optional<task> next();
    // From the thread surveying `server`: its overview of `group` can change
    // no more.
    void overview_in(std::size_t server, std::size_t group);
    // `server`'s survey is over: every group of it is as complete as it will be.
    void surveyed(std::size_t server);
    // The STATs of `server`, once next() gave them: the plan of each group it
    // answered with articles, each group's articles over every server looked
    // at once, by the first server that needs them.
    std::vector<std::vector<std::string>> plan(std::size_t server);

  private:
    // Called with the mutex held.
    void complete(std::size_t server, std::size_t group);
    bool plannable(std::size_t server) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<server_result>& results_;
    std::int64_t started_;
    std::chrono::seconds grace_;
    std::size_t next_survey_ = 0;
    std::size_t asking_given_ = 0;
    // [group][server]: complete, and where it stands (none: no overview).
    std::vector<std::vector<bool>> complete_;
    std::vector<group_overviews> overviews_;
    std::vector<std::size_t> servers_complete_; // by group
    std::vector<bool> surveyed_;
    std::vector<bool> asking_taken_;
    // By server, once surveyed: the groups it answered with articles.
    std::vector<std::vector<std::size_t>> compared_;
    // By group, made once every server's overview of it is complete.
    std::vector<group_asking> asking_;
    std::vector<std::once_flag> asking_made_;
};

} // namespace feedwatch
