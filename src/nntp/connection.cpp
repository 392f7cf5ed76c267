/*
 * Turns a configured server entry into an open connection, plain or TLS. The entry is first made
 * into an ordered list of addresses, the connects to them are then run side by side until one
 * succeeds, and the winning socket is moved into the connection object. One deadline, set before
 * resolving, goes through all the stages, so time spent in one is lost to the next. Failures are
 * printed where they are found, and the caller gets a null pointer.
 */
#include "nntp/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "nntp/console.h"
#include "nntp/system_error.h"
#include "nntp/tls.h"

namespace feedwatch {

namespace {

// The addresses to try, in order; empty when there are none (already said,
// and why in `why`).
std::vector<network_address> addresses_of(const server_entry& entry, reply_deadline deadline,
                                          connect_failure& why) {
    network_address literal;
    // A host written as an address needs no resolver; one that does not parse leaves the switch
    // for the common failure report below.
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
            return connection_order(found);
        }
        if (outcome == resolve_outcome::timed_out) {
            say(line_kind::failure, "Timed out resolving the host name.");
            why = connect_failure::timed_out;
        }
        break;
    }
    }
    say(line_kind::failure, "Could not get IP address!");
    // A time-out set just above is the more exact reason and must not be overwritten.
    if (why != connect_failure::timed_out) {
        why = connect_failure::name_not_found;
    }
    return {};
}

// The address travels with its socket, so that a late failure can still be told by address.
struct attempt {
    unique_socket sock;
    network_address address;
};

void say_not_connected(const network_address& address, const std::string& why) {
    say(line_kind::failure, "Could not connect to %s: %s", address_text(address).c_str(),
        why.c_str());
}

// `failed` means that no address is left to try and none is under way; `no_socket` ends the whole
// run at once.
enum class attempts_ended { connected, failed, timed_out, no_socket };

// Connects to one of `addresses`, a new attempt starting each
// CONNECTION_ATTEMPT_DELAY (or at once when every one under way has failed)
// while the earlier ones go on; the first connected wins and the others
// are dropped. Each failed address is told as it fails.
attempts_ended connect_to_any(const std::vector<network_address>& addresses,
                              reply_deadline deadline, attempt& winner, int& last_error) {
    std::vector<attempt> under_way;
    std::size_t next = 0;
    // Already due, so the first address starts without a delay.
    reply_deadline next_start = reply_clock::now();
    while (!deadline_reached(deadline)) {
        if (next < addresses.size() && (under_way.empty() || reply_clock::now() >= next_start)) {
            const network_address& address = addresses[next++];
            unique_socket sock(open_stream_socket(address.family()));
            if (!sock.valid()) {
                say(line_kind::failure, "Invalid socket!!");
                return attempts_ended::no_socket;
            }
            // Counted from the start of this attempt: three addresses that neither answer nor fail
            // start at about 0, 250 and 500 ms.
            next_start = reply_clock::now() + CONNECTION_ATTEMPT_DELAY;
            int error = 0;
            switch (start_connect(sock.get(), address, error)) {
            case connect_start::connected:
                winner = {std::move(sock), address};
                return attempts_ended::connected;
            case connect_start::failed:
                last_error = error;
                say_not_connected(address, system_error_text(error));
                next_start = reply_clock::now(); // the next one need not wait
                break;
            case connect_start::under_way:
                under_way.push_back({std::move(sock), address});
                break;
            }
            // Back to the top before any wait, so that after a failure the next address starts at
            // once.
            continue;
        }
        // Nothing is under way and the branch above was not taken, so every address has been used
        // up.
        if (under_way.empty()) {
            return attempts_ended::failed;
        }
        // Built in the order of `under_way`, because the index that comes back from the wait is
        // used on that list.
        std::vector<socket_handle> socks;
        for (const auto& each : under_way) {
            socks.push_back(each.sock.get());
        }
        // Wakes for the next start while addresses remain, but never later than the deadline: with
        // 250 ms to the next start and 100 ms left, it waits 100.
        const reply_deadline until =
            next < addresses.size() ? std::min(next_start, deadline) : deadline;
        const int ended = wait_for_a_connect(socks, until);
        // No connect ended in this wait; the loop condition and the start check decide what comes
        // next.
        if (ended < 0) {
            continue;
        }
        const auto which = under_way.begin() + ended;
        // An ended connect may have failed as well; only error 0 makes it the winner.
        if (const int error = finish_connect(which->sock.get()); error != 0) {
            last_error = error;
            say_not_connected(which->address, system_error_text(error));
            // Erased only after its address was printed, as `which` is invalid from here on.
            under_way.erase(which);
            next_start = reply_clock::now();
            continue;
        }
        winner = std::move(*which);
        return attempts_ended::connected;
    }
    // Failed attempts were told and removed earlier, so just those still pending are named.
    for (const auto& each : under_way) {
        say_not_connected(each.address, "timed out");
    }
    return attempts_ended::timed_out;
}

} // namespace

// Splits the list by family, then deals from both halves in turn. With A, B, C of the first family
// and D of another, the order becomes A, D, B, C.
std::vector<network_address> connection_order(const std::vector<network_address>& addresses) {
    if (addresses.empty()) {
        return {};
    }
    const int first_family = addresses.front().family();
    std::vector<network_address> first;
    std::vector<network_address> other;
    for (const auto& address : addresses) {
        (address.family() == first_family ? first : other).push_back(address);
    }
    std::vector<network_address> order;
    // Runs to the longer half's length; the checks inside let the shorter one run out.
    for (std::size_t index = 0; index < std::max(first.size(), other.size()); ++index) {
        if (index < first.size()) {
            order.push_back(first[index]);
        }
        if (index < other.size()) {
            order.push_back(other[index]);
        }
    }
    return order;
}

std::unique_ptr<connection> connect_to_server(const host_entry& entry) {
    connect_failure why = connect_failure::none;
    std::string error;
    return connect_to_server(entry, why, error);
}

std::unique_ptr<connection> connect_to_server(const host_entry& given, connect_failure& why,
                                              std::string& error) {
    console& out = current_console();
    out.dialogue("\nConnecting to ");
    out.dialogue(given.text);
    out.dialogue("\n");

    const entry_reading& reading = given.reading;
    if (!reading.entry) {
        // `%.*s` takes its length as an int, and with it the text needs no terminating NUL.
        say(line_kind::failure, "Malformed server entry: %.*s",
            static_cast<int>(reading.error.size()), reading.error.data());
        return nullptr;
    }
    const server_entry& entry = *reading.entry;
    const reply_deadline deadline = reply_clock::now() + current_socket_bounds().connect;

    const auto addresses = addresses_of(entry, deadline, why);
    if (addresses.empty()) {
        return nullptr;
    }
    attempt winner;
    int last_error = 0;
    switch (connect_to_any(addresses, deadline, winner, last_error)) {
    case attempts_ended::connected: {
        // Only the socket is moved out of `winner`; its address is still read below.
        std::unique_ptr<connection> made =
            entry.tls ? start_tls(std::move(winner.sock), entry, winner.address, deadline)
                      : std::make_unique<plain_connection>(std::move(winner.sock));
        if (made) {
            made->facts.address = address_text(winner.address);
        } else {
            why = connect_failure::tls;
        }
        return made;
    }
    case attempts_ended::timed_out:
        say(line_kind::failure, "Timed out connecting socket!!");
        why = connect_failure::timed_out;
        return nullptr;
    case attempts_ended::failed:
        say(line_kind::failure, "Error connecting socket!!");
        // `last_error` comes from the latest failure: if one address refuses and another then
        // fails differently, the reason is `failed`, not `refused`.
        why = last_error == ECONNREFUSED ? connect_failure::refused : connect_failure::failed;
        error = system_error_text(last_error);
        return nullptr;
    case attempts_ended::no_socket:
        why = connect_failure::failed;
        error = "no socket";
        return nullptr;
    }
    return nullptr;
}

} // namespace feedwatch
