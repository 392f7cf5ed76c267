// How old each server's newest article is, and how far it lies behind the
// freshest one for the same group; and the same of each group's feed, from
// every article read (the lag judged is settled later, see lag.h).
#pragma once

#include "model/survey_result.h"

namespace feedwatch {

// A date this far past the run's start is a poster's clock, not a feed's.
inline constexpr std::int64_t FUTURE_ALLOWANCE_SECONDS = 15 * 60;

// True for a date later than the run's start and the allowance.
bool future_dated(std::int64_t utc, std::int64_t started);

// Once every server is done: reads each newest article's Date into `utc`,
// sets `age_seconds` (the run's start less `utc`, negative for a date ahead)
// and `lag_seconds` (the group's freshest `utc` over all servers less this
// one's, 0 for the freshest). Each stays none where its date is unknown; a
// date more than FUTURE_ALLOWANCE_SECONDS ahead is no group's freshest and
// has no lag.
void fill_freshness(survey_outcome& outcome);

// Once every server is done and the newest articles' dates are read (see
// fill_freshness): sets each `articles` group's `freshness`, the latest date
// among its articles not dated ahead, its age and its lag behind the group's
// freshest server (which fill_lag replaces where other servers' overviews
// were read).
void fill_article_freshness(survey_outcome& outcome);

// How far back the group's lowest article reaches, from the run's start;
// none when its date is unknown or ahead of the run.
std::optional<group_retention> retention_of(const group_result& group, std::int64_t started);

// Sets each group's `retention` (see retention_of).
void fill_retention(survey_outcome& outcome);

} // namespace feedwatch
