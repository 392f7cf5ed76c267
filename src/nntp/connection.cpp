#include "nntp/connection.h"

#include <cstdio>

#include <arpa/inet.h>

namespace feedwatch {

unique_socket connect_to_server(const char* name, std::uint16_t port) {
    std::printf("\nConnecting to %s\n", name);

    in_addr address{};
    // A name that reads as an address is used as it stands; anything else,
    // even a name beginning with a digit, goes to the resolver.
    if (!parse_dotted_ipv4(name, address) && !resolve_ipv4(name, address)) {
        std::puts("Could not get IP address!");
        return {};
    }

    unique_socket sock(open_stream_socket());
    if (!sock.valid()) {
        std::puts("Invalid socket!!");
        return {};
    }

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr = address;

    switch (connect_within(sock.get(), server, current_socket_bounds().connect)) {
    case connect_outcome::connected:
        return sock;
    case connect_outcome::timed_out:
        std::puts("Timed out connecting socket!!");
        return {};
    case connect_outcome::failed:
        break;
    }
    std::puts("Error connecting socket!!");
    return {};
}

} // namespace feedwatch
