// Checks a --json document against the schema the package ships
// (doc/feedwatch.schema.json), with Python's jsonschema.
#pragma once

#include <string>

namespace feedwatch::testing {

// Empty when `document` is valid, else what is wrong with it.
std::string schema_problems(const std::string& document);

} // namespace feedwatch::testing
