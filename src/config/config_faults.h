// What is wrong with a configuration as read, for the check to tell: lines
// not taken, server entries that cannot be read, a section left empty.
#pragma once

#include <vector>

#include "config/config.h"
#include "model/survey_result.h"

namespace feedwatch {

// In line order: the ignored lines and unreadable entries, then a missing
// server or group list.
std::vector<config_fault> config_faults_of(const survey_lists& lists);

} // namespace feedwatch
