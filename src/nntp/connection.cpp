#include "nntp/connection.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "nntp/tls.h"

namespace feedwatch {

namespace {

// The addresses to try, in order; empty when there are none (already said).
std::vector<network_address> addresses_of(const server_entry& entry, reply_deadline deadline) {
    network_address literal;
    switch (entry.form) {
    case host_form::ipv4:
        if (parse_ipv4_address(entry.host.c_str(), entry.port, literal)) {
            return {literal};
        }
        break;
    case host_form::ipv6:
        if (parse_ipv6_address(entry.host.c_str(), entry.port, literal)) {
            return {literal};
        }
        break;
    case host_form::name: {
        std::vector<network_address> found;
        const auto outcome = resolve_host(entry.host.c_str(), entry.port, deadline, found);
        if (outcome == resolve_outcome::resolved) {
            return found;
        }
        if (outcome == resolve_outcome::timed_out) {
            std::puts("Timed out resolving the host name.");
        }
        break;
    }
    }
    std::puts("Could not get IP address!");
    return {};
}

} // namespace

std::unique_ptr<connection> connect_to_server(const char* text) {
    std::printf("\nConnecting to %s\n", text);

    const auto reading = read_server_entry(text);
    if (!reading.entry) {
        std::printf("Malformed server entry: %.*s\n", static_cast<int>(reading.error.size()),
                    reading.error.data());
        return nullptr;
    }
    const server_entry& entry = *reading.entry;
    const reply_deadline deadline = reply_clock::now() + current_socket_bounds().connect;

    const auto addresses = addresses_of(entry, deadline);
    if (addresses.empty()) {
        return nullptr;
    }
    bool timed_out = false;
    for (const auto& address : addresses) {
        if (reply_clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        unique_socket sock(open_stream_socket(address.family()));
        if (!sock.valid()) {
            std::puts("Invalid socket!!");
            return nullptr;
        }
        int error = 0;
        const auto outcome = connect_within(sock.get(), address, deadline, error);
        if (outcome == connect_outcome::connected) {
            if (entry.tls) {
                return start_tls(std::move(sock), entry, deadline);
            }
            return std::make_unique<plain_connection>(std::move(sock));
        }
        timed_out = outcome == connect_outcome::timed_out;
        std::printf("Could not connect to %s: %s\n", address_text(address).c_str(),
                    timed_out ? "timed out" : std::strerror(error));
    }
    if (timed_out) {
        std::puts("Timed out connecting socket!!");
    } else {
        std::puts("Error connecting socket!!");
    }
    return nullptr;
}

} // namespace feedwatch
