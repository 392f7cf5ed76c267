/*
 * Reads one host entry from the outside in: control bytes are ruled out, the scheme is cut off,
 * the rest is split into host and port, and each part is checked. The first fault ends the reading
 * with its text and no entry. Brackets and the number of colons decide whether a colon starts a
 * port or belongs to an IPv6 address. No name is looked up and nothing is kept between calls.
 */
#include "nntp/server_entry.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <arpa/inet.h>

#include "model/control_bytes.h"

namespace feedwatch {

namespace {

constexpr std::string_view SCHEME_END = "://";

// The view is stored, not copied, so `why` must outlive the reading; the texts passed here are
// string literals.
entry_reading malformed(std::string_view why) {
    return {std::nullopt, why};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool is_ipv6(std::string_view text) {
    in6_addr address{};
    // The copy supplies the terminating NUL that a string_view may lack.
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// A dotted IPv4 address in any form the classic parser takes ("127.1" too).
bool is_dotted_ipv4(std::string_view text) {
    in_addr address{};
    return ::inet_aton(std::string(text).c_str(), &address) != 0;
}

// Reads the text behind "host:" as a port.
std::optional<std::uint16_t> read_port(std::string_view text, std::string_view& error) {
    unsigned value = 0;
    // from_chars takes no sign for an unsigned value, so "-1" counts as no port. The range is
    // tested before the end of the text: "70000x" is reported as out of range, "119x" as text
    // after the port.
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure == std::errc::result_out_of_range ||
        (failure == std::errc() && (value == 0 || value > 65535))) {
        error = "port not in 1..65535";
        return std::nullopt;
    }
    if (failure != std::errc()) {
        error = "no port after ':'";
        return std::nullopt;
    }
    if (end != text.data() + text.size()) {
        error = "text after the port";
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Why no name or dotted address can be written so; empty when one can. Such
// a text is never handed to the resolver, which would read it in its own way
// ("127.0.0.1 8119" as 127.0.0.1).
std::string_view name_fault(std::string_view host) {
    // Tested before the general character check, which would refuse '#' and blanks too, but with a
    // less telling message.
    if (host.find('#') != std::string_view::npos) {
        return "'#' in the host (feedwatch.ini has no comments)";
    }
    if (host.find_first_of(" \t") != std::string_view::npos) {
        return "a blank inside the host";
    }
    if (!std::all_of(host.begin(), host.end(), is_name_character)) {
        return "the host holds a character other than letters, digits, '-', '_' and '.'";
    }
    return {};
}

} // namespace

entry_reading read_server_entry(std::string_view text) {
    // Checked before anything else reads the text: a NUL would end it early
    // for every C interface behind.
    if (std::any_of(text.begin(), text.end(), is_entry_control_byte)) {
        return malformed("a control byte (NUL or another) in the entry");
    }
    server_entry entry;
    const auto scheme_end = text.find(SCHEME_END);
    if (scheme_end != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, scheme_end);
        if (equals_ignoring_case(scheme, "nntps")) {
            entry.tls = true;
            entry.port = NNTPS_PORT;
        } else if (!equals_ignoring_case(scheme, "nntp")) {
            return malformed("unknown scheme (nntp:// or nntps://)");
        }
        text.remove_prefix(scheme_end + SCHEME_END.size());
        if (text.ends_with('/')) {
            text.remove_suffix(1);
        }
        if (text.find('/') != std::string_view::npos) {
            return malformed("text after the host");
        }
    }

    std::string_view host = text;
    std::string_view port_text;
    bool port_given = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return malformed("unbalanced brackets");
        }
        // For "[::1]:563" `close` is 4, so the host is "::1" and the rest ":563".
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        // Empty brackets pass here so that they are reported as an empty host.
        if (!host.empty() && !is_ipv6(host)) {
            return malformed("not an IPv6 address in brackets");
        }
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return malformed("text after the address");
            }
            port_given = true;
            port_text = rest.substr(1);
        }
        entry.form = host_form::ipv6;
    } else if (text.find_first_of("[]") != std::string_view::npos) {
        return malformed("unbalanced brackets");
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // With two or more colons a port could not be told from the address's last group, so the
        // whole text must be an address: "::1" keeps the default port.
        if (!is_ipv6(text)) {
            return malformed("not an IPv6 address (write [address]:port for a port)");
        }
        entry.form = host_form::ipv6;
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port_given = true;
        port_text = text.substr(colon + 1);
    }

    if (host.empty()) {
        return malformed("empty host");
    }
    // An IPv6 address has already been parsed, and the name check would refuse its colons.
    if (entry.form != host_form::ipv6) {
        if (const auto fault = name_fault(host); !fault.empty()) {
            return malformed(fault);
        }
    }
    if (port_given) {
        std::string_view error;
        const auto port = read_port(port_text, error);
        if (!port) {
            return malformed(error);
        }
        // Replaces the default that the scheme set.
        entry.port = *port;
    }
    // inet_aton also takes a lone number, so the host "127" becomes an address and not a name.
    if (entry.form != host_form::ipv6 && is_dotted_ipv4(host)) {
        entry.form = host_form::ipv4;
    }
    entry.host = host;
    return {entry, {}};
}

host_entry read_host_entry(std::string_view text) {
    return {std::string(text), read_server_entry(text)};
}

} // namespace feedwatch
