/*
 * Writes the document to a temporary file, has a Python script check it through the shell, and
 * reads back what the script printed followed by its exit status. Schema violations and a script
 * that could not run both come back as text.
 */
#include "support/json_schema.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace feedwatch::testing {

namespace {

// Passed to the shell inside single quotes, so the script itself must not contain one.
constexpr const char* VALIDATOR = R"py(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
document = json.load(open(sys.argv[2]))
validator = jsonschema.Draft202012Validator(schema)
for error in validator.iter_errors(document):
    print("/".join(map(str, error.absolute_path)) + ": " + error.message)
)py";

struct pipe_closer {
    void operator()(std::FILE* pipe) const { pclose(pipe); }
};

} // namespace

std::string schema_problems(const std::string& document) {
    // The process id keeps test programs running at once from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("feedwatch-document-" + std::to_string(::getpid()) + ".json");
    // The unnamed stream closes at the end of this statement, so the document is on disk before
    // Python opens it.
    std::ofstream(path, std::ios::binary) << document;
    // Violations are printed but leave the status at 0, so text and status are both needed.
    const std::string command = "python3 -c '" + std::string(VALIDATOR) + "' '" + FEEDWATCH_SCHEMA +
                                "' '" + path.string() + "' 2>&1; echo $?";
    std::string output;
    if (const std::unique_ptr<std::FILE, pipe_closer> pipe(popen(command.c_str(), "r")); pipe) {
        std::array<char, 4096> buffer;
        for (std::size_t got;
             (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
            output.append(buffer.data(), got);
        }
    }
    std::filesystem::remove(path);
    // The validator prints nothing and ends with status 0 for a valid document.
    return output == "0\n" ? std::string() : output;
}

} // namespace feedwatch::testing
