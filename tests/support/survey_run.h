// Runs the built feedwatch end to end in a scratch directory, inside a private
// network namespace of its own where scripted servers listen on 127.0.0.x
// port 119, and collects everything it produced.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace feedwatch::testing {

struct news_server {
    std::string address; // 127.0.0.x or ::1
    std::string script;  // see script_server.h
    std::uint16_t port = 119;
    // TLS with this certificate of the test authority (server, wronghost,
    // expired, untrusted; see make-test-pki.sh); empty: plain.
    std::string certificate{};
};

// How the run's surroundings misbehave.
enum class work_directory { writable, read_only, full };

struct survey_setup {
    std::optional<std::string> config; // feedwatch.ini; none: no such file
    bool config_is_directory = false;  // feedwatch.ini is a directory
    std::vector<news_server> servers;
    std::string hosts;                          // replaces /etc/hosts in the namespace
    bool short_bounds = false;                  // the build with shortened bounds
    bool tls_test_bounds = false;               // the build with TLS_TEST_BOUNDS
    std::optional<std::string> existing_report; // news.txt before the run
    mode_t existing_report_mode = 0644;
    bool report_is_directory = false; // news.txt is a directory
    std::string report_link;          // news.txt is a symbolic link to this (in work/)
    work_directory directory = work_directory::writable; // needs `isolated`
    bool isolated = true;                                // in a private network namespace
    // The console's reader goes away after this many bytes (0: reads all).
    std::size_t console_bytes_read = 0;
    // The console's reader takes this many bytes at a time, a pause apart
    // (0: as fast as they come).
    std::size_t console_read_size = 0;
    std::chrono::milliseconds console_read_pause{0};
    // Sent to the program this long after its start (0: none).
    int signal = 0;
    std::chrono::milliseconds signal_after{0};
    std::vector<std::string> arguments;
    // Files of the work directory to return as they stand after the run.
    std::vector<std::string> read_back;
    // Put before the program, e.g. "prlimit --as=67108864".
    std::string launcher;
    // Files written before the run, paths relative to the scratch directory
    // that holds work/ (the run's working directory), e.g. "etc/x.ini".
    std::vector<std::pair<std::string, std::string>> files;
    // Directories (relative to the scratch directory) whose files are
    // collected after the run.
    std::vector<std::string> watched;
    // A name server on 127.0.0.1:53 in the namespace, which records every
    // name it is asked for and answers that there is no such name.
    bool resolver = false;
    // NAME=value ... set for the program only. Where any server speaks TLS,
    // SSL_CERT_FILE names the test authority unless this sets it.
    std::string environment;
};

struct survey_result {
    int exit_status = -1;
    std::string console;
    std::string errors;                // standard error
    std::optional<std::string> report; // news.txt, read through a link
    bool report_is_link = false;
    mode_t report_mode = 0;
    std::vector<std::string> work_files; // the work directory's names after the run
    std::vector<std::string> received;   // each server's command lines, in setup order
    std::vector<std::optional<std::string>> read_back; // as asked, none when missing
    // Every file under the watched directories: path (relative to the scratch
    // directory) and content, sorted by path.
    std::vector<std::pair<std::string, std::string>> watched_files;
    std::vector<std::string> resolver_queries; // the names asked for, in order
    double seconds = 0;
};

// Empty when private network namespaces can be made here, else why not.
std::string namespace_unavailable_reason();

// True under CI (CI set, as to "true"): there a test that cannot set itself
// up fails, since a skip would pass it unrun.
bool setup_failure_fails();

} // namespace feedwatch::testing

// Skips the test when `reason`, why it cannot be set up here, is not empty;
// fails it instead under CI.
#define FEEDWATCH_SKIP_UNLESS_SET_UP(reason)                                                       \
    do {                                                                                           \
        if (const std::string feedwatch_unset_ = (reason); !feedwatch_unset_.empty()) {            \
            if (::feedwatch::testing::setup_failure_fails()) {                                     \
                GTEST_FAIL() << feedwatch_unset_;                                                  \
            }                                                                                      \
            GTEST_SKIP() << feedwatch_unset_;                                                      \
        }                                                                                          \
    } while (false)

// The test runs in private network namespaces: skipped where they cannot be
// made, failed there under CI.
#define FEEDWATCH_NEEDS_NAMESPACES()                                                               \
    FEEDWATCH_SKIP_UNLESS_SET_UP(::feedwatch::testing::namespace_unavailable_reason())

namespace feedwatch::testing {

survey_result run_survey(const survey_setup& setup);

// The throwaway authority and server certificates (make-test-pki.sh).
void make_test_pki(const std::string& directory);

// The text of a file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

} // namespace feedwatch::testing
