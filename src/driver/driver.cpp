#include "driver/driver.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "driver/config.h"
#include "nntp/connection.h"
#include "nntp/socket_layer.h"
#include "nntp/survey.h"
#include "report/report.h"

namespace feedwatch {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

int file_open_failed(const char* line) {
    return std::puts(line) >= 0 ? EXIT_FILE_OPEN_FAILED : EXIT_REPORT_FAILED;
}

void survey_host(const std::string& host, std::span<const std::string> group_list,
                 std::FILE* report) {
    const unique_socket sock = connect_to_server(host.c_str(), NNTP_PORT);
    write_host_cell(report, host.c_str());
    if (!sock.valid()) {
        write_no_response_cell(report);
        return;
    }
    survey_server(sock.get(), group_list, report);
}

// A report whose writes failed is incomplete, whatever closing it says.
int close_report(unique_file report) {
    const bool write_failed = std::ferror(report.get()) != 0;
    const bool close_failed = std::fclose(report.release()) != 0;
    return write_failed || close_failed ? EXIT_REPORT_FAILED : 0;
}

} // namespace

int run_survey() {
    survey_lists lists;
    {
        const unique_file config(std::fopen(CONFIG_FILE_NAME, "r"));
        if (!config) {
            return file_open_failed("Can't create input file");
        }
        lists = read_config(config.get());
    }

    unique_file report(std::fopen(REPORT_FILE_NAME, "wb"));
    if (!report) {
        return file_open_failed("Can't create output file");
    }
    write_header_row(report.get(), lists.group_list);

    // A failed start shows in every server's connection failing.
    socket_layer_startup(SOCKET_LAYER_VERSION);
    for (const auto& host : lists.host_list) {
        survey_host(host, lists.group_list, report.get());
    }
    socket_layer_cleanup();

    return close_report(std::move(report));
}

} // namespace feedwatch
