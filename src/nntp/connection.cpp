#include "nntp/connection.h"

#include <cstring>
#include <vector>

#include "nntp/console.h"
#include "nntp/system_error.h"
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
            say(line_kind::failure, "Timed out resolving the host name.");
        }
        break;
    }
    }
    say(line_kind::failure, "Could not get IP address!");
    return {};
}

} // namespace

std::unique_ptr<connection> connect_to_server(const char* text) {
    return connect_to_server(text, read_server_entry(text));
}

std::unique_ptr<connection> connect_to_server(const char* text, const entry_reading& reading) {
    console& out = current_console();
    out.dialogue("\nConnecting to ");
    out.dialogue(text);
    out.dialogue("\n");

    if (!reading.entry) {
        say(line_kind::failure, "Malformed server entry: %.*s",
            static_cast<int>(reading.error.size()), reading.error.data());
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
            say(line_kind::failure, "Invalid socket!!");
            return nullptr;
        }
        int error = 0;
        const auto outcome = connect_within(sock.get(), address, deadline, error);
        if (outcome == connect_outcome::connected) {
            std::unique_ptr<connection> made =
                entry.tls ? start_tls(std::move(sock), entry, address, deadline)
                          : std::make_unique<plain_connection>(std::move(sock));
            if (made) {
                made->facts.address = address_text(address);
            }
            return made;
        }
        timed_out = outcome == connect_outcome::timed_out;
        say(line_kind::failure, "Could not connect to %s: %s", address_text(address).c_str(),
            timed_out ? "timed out" : system_error_text(error).c_str());
    }
    if (timed_out) {
        say(line_kind::failure, "Timed out connecting socket!!");
    } else {
        say(line_kind::failure, "Error connecting socket!!");
    }
    return nullptr;
}

} // namespace feedwatch
