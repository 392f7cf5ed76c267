#include "driver/driver.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "driver/config.h"
#include "driver/netrc_file.h"
#include "driver/report_file.h"
#include "driver/signals.h"
#include "nntp/connection.h"
#include "nntp/console.h"
#include "nntp/server_entry.h"
#include "nntp/socket_layer.h"
#include "nntp/survey.h"
#include "report/freshness.h"
#include "report/json.h"
#include "report/report.h"

namespace feedwatch {

namespace {

constexpr const char* REPORT_NOT_WRITTEN = "Can't write output file";

void tell_ignored_lines(const std::string& path, std::span<const config_note> notes) {
    const char* file = path.c_str();
    for (const auto& [line, why] : notes) {
        switch (why) {
        case ignored_line::extra_host:
            say(line_kind::failure, "%s:%zu: host entry ignored: more than %zu servers", file, line,
                MAX_HOSTS);
            break;
        case ignored_line::extra_group:
            say(line_kind::failure, "%s:%zu: group entry ignored: more than %zu groups", file, line,
                MAX_GROUPS);
            break;
        case ignored_line::before_header:
            say(line_kind::failure, "%s:%zu: line ignored: not under [Hosts] or [Groups]", file,
                line);
            break;
        case ignored_line::too_long:
            say(line_kind::failure, "%s:%zu: line ignored: longer than %zu bytes", file, line,
                MAX_CONFIG_LINE);
            break;
        }
    }
}

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// With --json, standard output holds the document and nothing else.
bool write_json(const survey_outcome& outcome, std::optional<std::string_view> error) {
    const std::string document = render_json(outcome, error);
    return std::fwrite(document.data(), 1, document.size(), stdout) == document.size() &&
           std::fflush(stdout) == 0;
}

int file_open_failed(const run_options& options, survey_outcome& outcome, const char* line) {
    bool told = false;
    if (options.json) {
        outcome.finished = unix_seconds_now();
        told = write_json(outcome, line);
    } else {
        told = std::puts(line) >= 0;
    }
    return told ? EXIT_FILE_OPEN_FAILED : EXIT_REPORT_FAILED;
}

// The dialogue and console lines of a --json run: none on standard output;
// each server's lines are still kept with its result.
class silent_console final : public console {
  public:
    void dialogue(std::string_view) override {}
    void line(std::string_view, line_kind) override {}
};

// Keeps a server's console lines with its result, and passes everything on.
class noting_console final : public console {
  public:
    noting_console(console& next, server_result& result) : next_(next), result_(result) {}

    void dialogue(std::string_view text) override { next_.dialogue(text); }
    void line(std::string_view text, line_kind kind) override {
        result_.notes.push_back({kind == line_kind::failure, std::string(text)});
        next_.line(text, kind);
    }

  private:
    console& next_;
    server_result& result_;
};

void note_entry(server_result& result) {
    const auto reading = read_server_entry(result.entry);
    if (!reading.entry) {
        return;
    }
    const server_entry& entry = *reading.entry;
    result.scheme = entry.tls ? "nntps" : "nntp";
    result.host = entry.host;
    result.port = entry.port;
}

server_result survey_host(const std::string& host, std::span<const std::string> group_list,
                          netrc_file& netrc) {
    server_result result;
    result.entry = host;
    note_entry(result);
    noting_console noting(current_console(), result);
    const console_scope scope(noting);

    const auto server = connect_to_server(host.c_str());
    if (!server) {
        result.status = server_status::no_response;
        return result;
    }
    result.address = server->facts.address;
    result.tls_protocol = server->facts.tls_protocol;
    result.tls_cipher = server->facts.tls_cipher;
    const login_context login{
        !result.host.empty() ? std::string_view(result.host) : std::string_view(host),
        [&netrc](std::string_view name) { return netrc.credentials_for(name); }};
    survey_server(*server, group_list, result, login);
    return result;
}

} // namespace

int run_survey(const run_options& options) {
    // Each line reaches a pipe or a file as it is printed, so the log of a
    // run killed by its service manager shows the server it was waiting for.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ignore_broken_pipes();
    install_interrupt_cleanup();

    survey_outcome outcome;
    outcome.started = unix_seconds_now();
    std::optional<survey_lists> read;
    if (const unique_file config(std::fopen(options.config_path.c_str(), "r")); config) {
        read = read_config(config.get());
    }
    if (!read) {
        return file_open_failed(options, outcome, "Can't create input file");
    }
    const survey_lists& lists = *read;
    tell_ignored_lines(options.config_path, lists.notes);

    auto report = create_report(options.report_path.c_str());
    if (!report) {
        return file_open_failed(options, outcome, "Can't create output file");
    }

    outcome.group_list = lists.group_list;
    silent_console silent;
    std::optional<console_scope> json_console;
    if (options.json) {
        json_console.emplace(silent);
    }
    // A failed start shows in every server's connection failing.
    socket_layer_startup(SOCKET_LAYER_VERSION);
    netrc_file netrc;
    for (const auto& host : lists.host_list) {
        outcome.servers.push_back(survey_host(host, lists.group_list, netrc));
    }
    socket_layer_cleanup();
    outcome.finished = unix_seconds_now();
    fill_freshness(outcome);

    write_report(report->stream.get(), outcome);
    const bool committed = commit_report(std::move(*report));
    if (options.json) {
        // A reader gone from standard output changes nothing, as for the echo.
        write_json(outcome,
                   committed ? std::nullopt : std::optional<std::string_view>(REPORT_NOT_WRITTEN));
    }
    return committed ? 0 : EXIT_REPORT_FAILED;
}

} // namespace feedwatch
