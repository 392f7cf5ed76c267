// How fresh each group's feed is on each server, from every article read: the
// overview of its newest articles and its newest article, each counted once.
#pragma once

#include "model/survey_result.h"

namespace feedwatch {

// Once every server is done and the newest articles' dates are read (see
// fill_freshness): sets each `articles` group's `freshness`, the latest date
// among its articles not dated ahead, its age and its lag behind the group's
// freshest server.
void fill_article_freshness(survey_outcome& outcome);

} // namespace feedwatch
