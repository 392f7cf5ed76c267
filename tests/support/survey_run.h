// Runs the built feedwatch end to end in a scratch directory, inside a private
// network namespace of its own where scripted servers listen on 127.0.0.x
// port 119, and collects everything it produced.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace feedwatch::testing {

struct news_server {
    std::string address; // 127.0.0.x; the server listens on its port 119
    std::string script;  // see script_server.h
};

struct survey_setup {
    std::optional<std::string> config; // feedwatch.ini; none: no such file
    std::vector<news_server> servers;
    std::string hosts;                          // replaces /etc/hosts in the namespace
    bool short_bounds = false;                  // the build with shortened bounds
    std::optional<std::string> existing_report; // news.txt before the run
    bool report_is_directory = false;           // news.txt is a directory
    std::string report_link;                    // news.txt is a symbolic link to this
    bool isolated = true;                       // in a private network namespace
};

struct survey_result {
    int exit_status = -1;
    std::string console;
    std::optional<std::string> report;
    std::vector<std::string> received; // each server's command lines, in setup order
    double seconds = 0;
};

// Empty when private network namespaces can be made here, else why not.
std::string namespace_unavailable_reason();

survey_result run_survey(const survey_setup& setup);

// The text of a file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

} // namespace feedwatch::testing
