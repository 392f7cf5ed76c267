// The survey as one self-contained HTML page: every server x group as a cell
// coloured and named by its judged state, for people to read at a glance.
// Inline CSS and SVG, no script, nothing fetched from elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "model/cell_history.h"
#include "model/judgement.h"
#include "model/survey_result.h"

namespace feedwatch {

// The lag drawn for each cell is this wide and high, in CSS pixels.
inline constexpr int SPARKLINE_WIDTH = 96;
inline constexpr int SPARKLINE_HEIGHT = 20;

// The page, with the check's state and summary. `history`, when the run
// keeps one, adds each cell's recent lags and since when it has had its
// state. A run with a probe, or `probes` of earlier runs, adds a column of
// each server's probe delay and, from `probes`, its recent delays.
std::string render_status_page(const survey_outcome& outcome, const survey_judgement& judgement,
                               const run_history* history = nullptr,
                               const run_probe_history* probes = nullptr);

// Text as it may stand in an element or a quoted attribute: & < > " '
// written as references, a NUL and what is not UTF-8 as U+FFFD.
std::string escaped_html(std::string_view text);

} // namespace feedwatch
