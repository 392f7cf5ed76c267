// nntp_script_server [--ready FILE] [--tls CERT KEY | --plain] ADDRESS:PORT=SCRIPT_FILE ...
// Serves each script on its address (IPv4 or IPv6) until SIGTERM or SIGINT;
// the command lines each listener receives go to SCRIPT_FILE.received. FILE is
// created once every listener is up. The listeners after --tls speak TLS with
// that certificate and key; those after --plain do not.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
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
    std::optional<feedwatch::testing::tls_identity> tls;
    std::vector<std::unique_ptr<feedwatch::testing::scripted_server>> servers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--ready" && i + 1 < argc) {
            ready_file = argv[++i];
            continue;
        }
        if (argument == "--tls" && i + 2 < argc) {
            tls = feedwatch::testing::tls_identity{argv[i + 1], argv[i + 2]};
            i += 2;
            continue;
        }
        if (argument == "--plain") {
            tls.reset();
            continue;
        }
        const auto equals = argument.find('=');
        const auto colon =
            equals == std::string::npos ? std::string::npos : argument.rfind(':', equals);
        if (colon == std::string::npos || equals == std::string::npos) {
            std::fprintf(stderr,
                         "usage: %s [--ready FILE] [--tls CERT KEY | --plain] "
                         "ADDRESS:PORT=SCRIPT_FILE ...\n",
                         argv[0]);
            return 2;
        }
        const std::string address = argument.substr(0, colon);
        const auto port =
            static_cast<std::uint16_t>(std::stoul(argument.substr(colon + 1, equals - colon - 1)));
        const std::string script_file = argument.substr(equals + 1);
        try {
            servers.push_back(std::make_unique<feedwatch::testing::scripted_server>(
                read_file(script_file), address, port, script_file + ".received", tls));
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
