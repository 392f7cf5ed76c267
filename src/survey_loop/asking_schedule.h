// The work of servers surveyed at once with articles to compare: each
// server's survey, and its STATs as soon as they can be planned from complete
// overviews. A server's STATs wait for its own survey and, for each group it
// answered with articles, for every server's overview of that group to be in
// or known to be none (a server that failed, did not greet, was cut short or
// lacks the group). A server slow after its overviews holds up no other's
// STATs; one that never answers, only until its failure or its overview's
// bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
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
    // server has `groups` groups once greeted.
    asking_schedule(std::vector<server_result>& results, std::size_t groups);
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
    // Every server's overview of each group, complete for every group that a
    // server given its STATs by next() answered with articles (none where not
    // yet complete, or where a server has no such group).
    std::vector<group_overviews> overviews();

  private:
    // Called with the mutex held.
    void complete(std::size_t server, std::size_t group);
    bool plannable(std::size_t server) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<server_result>& results_;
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
};

} // namespace feedwatch
