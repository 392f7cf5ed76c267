/*
 * Spreads the check's problems over the survey's servers and groups. Each server takes the worst
 * state among the problems that name its entry, and each of its groups the worst among those that
 * name the group too.
 */
#include "report/judgement.h"

namespace feedwatch {

survey_judgement judge_survey(const survey_outcome& outcome, const check_thresholds& thresholds) {
    const check_result result = evaluate_check(outcome, thresholds);
    survey_judgement judgement;
    judgement.state = result.state;
    judgement.problems = result.problems;
    for (const auto& server : outcome.servers) {
        server_judgement judged;
        // Starts at ok, one state per group in the server's own order, so the index below fits
        // both lists.
        judged.groups.assign(server.groups.size(), check_state::ok);
        for (const auto& problem : result.problems) {
            if (problem.server != server.entry) {
                continue;
            }
            judged.state = worse_state(judged.state, problem.state);
            for (std::size_t i = 0; i < server.groups.size(); ++i) {
                if (server.groups[i].name == problem.group) {
                    judged.groups[i] = worse_state(judged.groups[i], problem.state);
                }
            }
        }
        judgement.servers.push_back(std::move(judged));
    }
    return judgement;
}

} // namespace feedwatch
