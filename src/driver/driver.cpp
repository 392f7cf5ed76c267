#include "driver/driver.h"

#include <cstdio>
#include <utility>

#include "driver/config.h"
#include "driver/netrc_file.h"
#include "driver/report_file.h"
#include "driver/signals.h"
#include "nntp/connection.h"
#include "nntp/server_entry.h"
#include "nntp/socket_layer.h"
#include "nntp/survey.h"
#include "report/report.h"

namespace feedwatch {

namespace {

int file_open_failed(const char* line) {
    return std::puts(line) >= 0 ? EXIT_FILE_OPEN_FAILED : EXIT_REPORT_FAILED;
}

void survey_host(const std::string& host, std::span<const std::string> group_list,
                 std::FILE* report, netrc_file& netrc) {
    const auto server = connect_to_server(host.c_str());
    write_host_cell(report, host.c_str());
    if (!server) {
        write_no_response_cell(report);
        return;
    }
    // A connection was made, so the entry reads as a server.
    const auto entry = read_server_entry(host).entry;
    const login_context login{
        entry ? std::string_view(entry->host) : std::string_view(host),
        [&netrc](std::string_view name) { return netrc.credentials_for(name); }};
    survey_server(*server, group_list, report, login);
}

} // namespace

int run_survey(const run_options& options) {
    ignore_broken_pipes();
    install_interrupt_cleanup();

    std::optional<survey_lists> read;
    if (const unique_file config(std::fopen(options.config_path.c_str(), "r")); config) {
        read = read_config(config.get());
    }
    if (!read) {
        return file_open_failed("Can't create input file");
    }
    const survey_lists& lists = *read;

    auto report = create_report(options.report_path.c_str());
    if (!report) {
        return file_open_failed("Can't create output file");
    }
    write_header_row(report->stream.get(), lists.group_list);

    // A failed start shows in every server's connection failing.
    socket_layer_startup(SOCKET_LAYER_VERSION);
    netrc_file netrc;
    for (const auto& host : lists.host_list) {
        survey_host(host, lists.group_list, report->stream.get(), netrc);
    }
    socket_layer_cleanup();

    return commit_report(std::move(*report)) ? 0 : EXIT_REPORT_FAILED;
}

} // namespace feedwatch
