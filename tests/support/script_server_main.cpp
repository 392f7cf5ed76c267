// nntp_script_server [--ready FILE] ADDRESS:PORT=SCRIPT_FILE ...
// Serves each script on its address until SIGTERM or SIGINT; the command lines
// each listener receives go to SCRIPT_FILE.received. FILE is created once
// every listener is up.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/prctl.h>

#include "support/script_server.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // Scripted delays are measured against: keep the kernel's timer slack out.
    prctl(PR_SET_TIMERSLACK, 1UL);

    std::string ready_file;
    std::vector<std::unique_ptr<feedwatch::testing::scripted_server>> servers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ready" && i + 1 < argc) {
            ready_file = argv[++i];
            continue;
        }
        const auto colon = argument.find(':');
        const auto equals = argument.find('=');
        if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
            std::fprintf(stderr, "usage: %s [--ready FILE] ADDRESS:PORT=SCRIPT_FILE ...\n",
                         argv[0]);
            return 2;
        }
        const std::string address = argument.substr(0, colon);
        const auto port =
            static_cast<std::uint16_t>(std::stoul(argument.substr(colon + 1, equals - colon - 1)));
        const std::string script_file = argument.substr(equals + 1);
        try {
            servers.push_back(std::make_unique<feedwatch::testing::scripted_server>(
                read_file(script_file), address, port, script_file + ".received"));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    if (!ready_file.empty()) {
        std::fclose(std::fopen(ready_file.c_str(), "w"));
    }
    int signal_number = 0;
    sigwait(&ending, &signal_number);
    return 0;
}
