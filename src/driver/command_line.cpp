#include "driver/command_line.h"

namespace feedwatch {

namespace {

constexpr std::string_view USAGE =
    "Usage: feedwatch [-h | --help | --version]\n"
    "\n"
    "Surveys the news servers listed in feedwatch.ini, in the current directory,\n"
    "over NNTP: whether each answers and allows posting, and for each newsgroup\n"
    "whether it is carried, its article count and the Date of its newest article.\n"
    "The dialogue is echoed on standard output; the table replaces news.txt, in\n"
    "the current directory, once it is complete.\n"
    "\n"
    "feedwatch.ini:\n"
    "  [Hosts]   up to 12 servers, one a line: name, name:port, an IPv4 address,\n"
    "            an IPv6 address ([address]:port to give a port), each optionally\n"
    "            after nntp:// (plain, port 119, the default) or nntps:// (TLS,\n"
    "            port 563)\n"
    "  [Groups]  up to 5 newsgroups, one a line\n"
    "\n"
    "A server that asks for a login gets the one ~/.netrc holds for its host,\n"
    "over nntps:// only; a server in transit mode is asked for MODE READER.\n"
    "\n"
    "Options:\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0         the survey ran and news.txt was written\n"
    "  2         an unexpected argument (nothing read, written or contacted)\n"
    "  10        feedwatch.ini could not be read, or news.txt not created\n"
    "  255       writing news.txt failed; the previous news.txt is kept\n"
    "  130, 143  interrupted by SIGINT or SIGTERM; the previous news.txt is kept\n"
    "\n"
    "The report's cells and the console lines: man feedwatch\n";

constexpr std::string_view VERSION = "feedwatch " FEEDWATCH_VERSION "\n";

requested_action option_action(std::string_view argument) {
    if (argument == "-h" || argument == "--help") {
        return requested_action::show_help;
    }
    if (argument == "--version") {
        return requested_action::show_version;
    }
    return requested_action::refuse;
}

} // namespace

command_line read_command_line(std::span<const char* const> arguments) {
    command_line result;
    for (const char* argument : arguments) {
        const requested_action action = option_action(argument);
        if (action == requested_action::refuse) {
            return {requested_action::refuse, argument};
        }
        // Help wins over the version, whatever their order.
        if (result.action != requested_action::show_help) {
            result.action = action;
        }
    }
    return result;
}

std::string_view usage_text() {
    return USAGE;
}

std::string_view version_text() {
    return VERSION;
}

} // namespace feedwatch
