// A [Hosts] entry read as a server address: `name`, `name:port`, a dotted
// IPv4 address, an IPv6 address bare or in brackets with an optional port,
// each optionally behind nntp:// (plain) or nntps:// (TLS from the first byte).
// Pure: it only reads the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedwatch {

inline constexpr std::uint16_t NNTP_PORT = 119;
inline constexpr std::uint16_t NNTPS_PORT = 563;

enum class host_form { name, ipv4, ipv6 };

struct server_entry {
    bool tls = false;
    std::string host; // as written, without scheme, brackets or port
    host_form form = host_form::name;
    std::uint16_t port = NNTP_PORT;
};

struct entry_reading {
    std::optional<server_entry> entry;
    std::string_view error; // what is wrong, when there is no entry
};

entry_reading read_server_entry(std::string_view text);

// A [Hosts] entry as the configuration gave it: its text as written, which
// names the server in every output and keys it in the history, and what
// that text reads as, read once.
struct host_entry {
    std::string text;
    entry_reading reading;
};

host_entry read_host_entry(std::string_view text);

} // namespace feedwatch
