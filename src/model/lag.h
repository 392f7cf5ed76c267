// How far each server is behind the others in a group: the delay of its feed,
// read from the articles the others showed that it lacks, not from the gap
// between the dates of the newest articles.
#pragma once

#include <chrono>

#include "model/survey_result.h"

namespace feedwatch {

// Once the articles missing are settled (those held by few and the late
// arrivals taken out): sets the `freshness` lag of each group where another
// server showed well-formed, dated articles to compare with. With T the
// server's freshness, the lag is the age at the run's start of the oldest
// article it lacks dated after T and before the run's start less `grace`;
// where it carries none of the articles the others showed and T is older
// than all of them, at least the oldest article it lacks less T; otherwise
// 0. An article lacked among ones it has after it is missing, not lag.
// Elsewhere (no overview read on the others) the lag stays as
// fill_article_freshness set it: behind the group's freshest server.
void fill_lag(survey_outcome& outcome, std::chrono::seconds grace);

} // namespace feedwatch
