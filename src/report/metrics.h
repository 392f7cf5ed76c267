// The survey as Prometheus metrics, in the text exposition format that
// node_exporter's textfile collector reads: gauges labelled by the server's
// entry as written and the group, a series only where its value is known.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/judgement.h"
#include "model/survey_result.h"

namespace feedwatch {

// The whole metrics file for a survey whose ages and lags are filled in,
// with the states `judgement` gave it.
std::string render_metrics(const survey_outcome& outcome, const survey_judgement& judgement);

// A server or group with no series of its own: its labels, as written, read
// as an earlier one's. "server b\xF6cher.test", "server b\xFCcher.test".
using collapsed_entry = std::pair<std::string, std::string>; // it, the earlier one
std::vector<collapsed_entry> collapsed_series(const survey_outcome& outcome);

// A label value as the format writes it between its double quotes:
// backslash, double quote and line feed escaped, bytes that are not UTF-8
// replaced by U+FFFD (a scrape refuses the whole file otherwise).
std::string escaped_label_value(std::string_view value);

} // namespace feedwatch
