// The survey's results as one JSON document (schema 1): the same values
// news.txt shows, whole and typed, with what else the survey found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/judgement.h"
#include "model/survey_result.h"

namespace feedwatch {

inline constexpr int JSON_SCHEMA_VERSION = 1;

// The document, followed by its line break, with the states and problems
// `judgement` gave the run. `error` names what ended the run early (its
// servers are then empty); none for a run that went through. Server text
// that is not UTF-8 is written with the replacement character.
std::string render_json(const survey_outcome& outcome, const survey_judgement& judgement,
                        std::optional<std::string_view> error = std::nullopt);

// Text as the document holds it: what is not UTF-8 is written as U+FFFD,
// just as the document writes it.
std::string as_utf8(std::string_view text);

// A problem's kind and its subject's kind as the document names them.
std::string_view problem_kind_word(problem_kind kind);
std::string_view subject_word(subject_kind kind);

} // namespace feedwatch
