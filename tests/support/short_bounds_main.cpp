// feedwatch with its connect and reply bounds cut to a fraction of a second,
// for the tests that wait for them to run out. It takes the survey's options.
#include <span>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "nntp/socket_layer.h"
#include "support/short_bounds.h"

int main(int argc, char** argv) {
    feedwatch::set_socket_bounds(feedwatch::testing::SHORT_SOCKET_BOUNDS);
    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    const auto request = feedwatch::read_command_line(arguments);
    if (request.action != feedwatch::requested_action::survey) {
        return feedwatch::EXIT_USAGE;
    }
    return feedwatch::run_survey(request.options);
}
