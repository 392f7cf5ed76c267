// For the runs whose check result or metrics a test reads: scripted servers
// whose newest article is dated relative to now, a directory of the test's
// own for the metrics file, and the lines of a check result.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_directory.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch::testing {

// A memory checker runs one thread at a time, many times slower: bounds of a
// second or less cannot be kept there.
inline bool under_memory_checker() {
    const char* wrapper = std::getenv("FEEDWATCH_TEST_WRAPPER");
    return wrapper != nullptr && *wrapper != '\0';
}

// What a run may take beyond its time limit to start, cut its servers and
// write its outputs.
inline double start_and_end_seconds() {
    return under_memory_checker() ? 4.0 : 1.0;
}

inline std::string mail_date(std::int64_t seconds_ago) {
    const std::time_t at = std::time(nullptr) - static_cast<std::time_t>(seconds_ago);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

// A server that greets with 200 and carries misc.test, its newest article
// `seconds_ago` old.
inline news_server carrying(const char* address, std::int64_t count, std::int64_t seconds_ago) {
    return {address, send_line("200 ready") +
                         carried_group("misc.test", count, count, mail_date(seconds_ago))};
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Outside the run's scratch directory, which goes with the run.
class metrics_directory : public scratch_directory {
  public:
    metrics_directory() : scratch_directory("feedwatch-metrics-") {}

    std::string file() const { return scratch_directory::file("feedwatch.prom"); }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path())) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }
};

} // namespace feedwatch::testing
