#include "driver/command_line.h"
#include "driver/driver.h"
#include "model/judgement.h"
#include "report/check.h"

#include <cstdio>
#include <span>
#include <string_view>

namespace {

int write_out(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return std::fflush(stream) == 0 ? feedwatch::EXIT_DONE : feedwatch::EXIT_ANSWER_NOT_WRITTEN;
}

int refuse(const feedwatch::command_line& request) {
    using namespace feedwatch;
    if (check_mode(request.plan.mode)) {
        // A monitoring engine reads standard output and the status only; the
        // argument is written as every outside text of a check is.
        const survey_judgement refused = judgement_not_run(request.problem);
        write_out(stdout, render_check(refused));
        return exit_status_of(refused.state);
    }
    const auto problem = static_cast<int>(request.problem.size());
    std::fprintf(stderr,
                 "feedwatch: %.*s\n"
                 "Try 'feedwatch --help' for more information.\n",
                 problem, request.problem.data());
    return EXIT_USAGE;
}

} // namespace

int main(int argc, char** argv) {
    using namespace feedwatch;
    // A program may be started with no name at all (argc 0).
    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    const command_line request = read_command_line(arguments);
    switch (request.action) {
    case requested_action::survey:
        return run_survey(request.plan);
    case requested_action::show_help:
        return write_out(stdout, usage_text());
    case requested_action::show_version:
        return write_out(stdout, version_text());
    case requested_action::refuse:
        return refuse(request);
    }
    return EXIT_USAGE;
}
