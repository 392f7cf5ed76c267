// The survey's results as one JSON document (schema 1): the same values
// news.txt shows, whole and typed, with what else the survey found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/survey_result.h"

namespace feedwatch {

inline constexpr int JSON_SCHEMA_VERSION = 1;

// The document, followed by its line break. `error` names what ended the run
// early (its servers are then empty); none for a run that went through.
// Server text that is not UTF-8 is written with the replacement character.
std::string render_json(const survey_outcome& outcome,
                        std::optional<std::string_view> error = std::nullopt);

} // namespace feedwatch
