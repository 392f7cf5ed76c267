// For the runs that keep a history: a directory of the test's own that
// outlives each run's scratch directory, the shell to read the history back
// with sqlite3, and its rows as JSON.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_directory.h"

namespace feedwatch::testing {

// What the shell prints for `command`, standard error included.
inline std::string output_of(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return output;
}

// `text` as one word of the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The rows sqlite3 answers, as JSON objects.
inline nlohmann::json query(const std::string& database, const std::string& sql) {
    const std::string output = output_of("sqlite3 -json " + quoted(database) + " " + quoted(sql));
    if (output.find_first_not_of(" \n") == std::string::npos) {
        return nlohmann::json::array();
    }
    const nlohmann::json rows = nlohmann::json::parse(output, nullptr, false);
    EXPECT_FALSE(rows.is_discarded()) << sql << ": " << output;
    return rows;
}

} // namespace feedwatch::testing
