// Stand-in for the survey's judgement, per server and per group, until the
// model carries it.
#pragma once

#include <vector>

#include "nntp/survey_result.h"
#include "report/check.h"

namespace feedwatch {

struct server_judgement {
    check_state state = check_state::ok;
    std::vector<check_state> groups; // in [Groups] order
};

struct survey_judgement {
    check_state state = check_state::ok;
    std::vector<check_problem> problems;   // worst first
    std::vector<server_judgement> servers; // in [Hosts] order
};

survey_judgement judge_survey(const survey_outcome& outcome, const check_thresholds& thresholds);

} // namespace feedwatch
