// How old each server's newest article is, and how far each server lags
// behind the freshest one for the same group.
#pragma once

#include "model/survey_result.h"

namespace feedwatch {

// Once every server is done: reads each newest article's Date into `utc`,
// sets `age_seconds` (the run's start less `utc`, negative for a date ahead)
// and `lag_seconds` (the group's freshest `utc` over all servers less this
// one's, 0 for the freshest). Each stays none where its date is unknown.
void fill_freshness(survey_outcome& outcome);

} // namespace feedwatch
