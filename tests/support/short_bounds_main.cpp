// feedwatch with its connect and reply bounds cut to a fraction of a second
// (or, built with FEEDWATCH_TLS_TEST_BOUNDS, to the few seconds a TLS
// handshake may need under a memory checker), for the tests that wait for
// them to run out. It takes the survey's options.
#include <span>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "nntp/socket_layer.h"
#include "support/short_bounds.h"

int main(int argc, char** argv) {
#ifdef FEEDWATCH_TLS_TEST_BOUNDS
    feedwatch::set_socket_bounds(feedwatch::testing::TLS_TEST_BOUNDS);
#else
    feedwatch::set_socket_bounds(feedwatch::testing::SHORT_SOCKET_BOUNDS);
#endif
    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    const auto request = feedwatch::read_command_line(arguments);
    if (request.action != feedwatch::requested_action::survey) {
        return feedwatch::EXIT_USAGE;
    }
    return feedwatch::run_survey(request.plan);
}
