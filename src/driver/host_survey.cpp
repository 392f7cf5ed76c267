/*
 * Takes each entry of the host list through reading, connecting and surveying, and returns one
 * result per entry in list order. survey_hosts picks between a plain loop and a set of worker
 * threads; both end in survey_host, which speaks through whichever console the current
 * console_scope has installed. The workers share an atomic index and fill separate elements of
 * vectors sized beforehand, while the ordered consoles gather their output. Notes are moved into
 * the results only after the workers are joined.
 */
#include "driver/host_survey.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

#include "driver/noting_console.h"
#include "driver/ordered_console.h"
#include "nntp/connection.h"
#include "nntp/console.h"
#include "nntp/server_entry.h"
#include "nntp/socket_layer.h"
#include "nntp/survey.h"

namespace feedwatch {

namespace {

// False when the run's time was up before the server was begun: no
// connection is then made.
bool survey_within_limit(const std::string& host, std::span<const std::string> group_list,
                         const credentials_lookup& lookup, server_result& result) {
    // The entry is parsed before the time limit is checked, so a server that is never contacted
    // still shows its scheme, host and port.
    result.entry = host;
    const auto reading = read_server_entry(host);
    if (reading.entry) {
        result.scheme = reading.entry->tls ? "nntps" : "nntp";
        result.host = reading.entry->host;
        result.port = reading.entry->port;
    }
    if (run_limit_reached()) {
        result.status = server_status::no_response;
        say(line_kind::failure, "Not surveyed: %s: the run's time limit has passed.", host.c_str());
        return false;
    }
    const auto server = connect_to_server(host, reading);
    // A failed connection counts as begun, hence true: survey_host can then add its own line if
    // the time limit cut the attempt short.
    if (!server) {
        result.status = server_status::no_response;
        return true;
    }
    result.address = server->facts.address;
    result.tls_protocol = server->facts.tls_protocol;
    result.tls_cipher = server->facts.tls_cipher;
    if (server->facts.certificate_not_after) {
        result.certificate = tls_certificate{server->facts.certificate_subject,
                                             *server->facts.certificate_not_after};
    }
    const login_context login{
        !result.host.empty() ? std::string_view(result.host) : std::string_view(host), lookup};
    survey_server(*server, group_list, result, login);
    return true;
}

// Fills everything of `result` but its notes, writing to the thread's console.
void survey_host(const std::string& host, std::span<const std::string> group_list,
                 const credentials_lookup& lookup, server_result& result) {
    // One thread may survey several servers in turn, so a cut left over from the previous one is
    // cleared first.
    clear_run_limit_cut();
    const bool begun = survey_within_limit(host, group_list, lookup, result);
    result.timed_out = run_limit_cut_here();
    // A server that was not begun already has its "Not surveyed" line and gets no second one.
    if (result.timed_out && begun) {
        say(line_kind::failure, "Not finished within the run's time limit.");
    }
}

std::vector<server_result> survey_one_after_another(std::span<const std::string> host_list,
                                                    std::span<const std::string> group_list,
                                                    netrc_file& netrc,
                                                    const server_console_maker& console_for) {
    std::vector<server_result> results;
    bool refusal_said = false;
    const credentials_lookup lookup = [&netrc, &refusal_said](std::string_view name) {
        auto found = netrc.credentials_for(name);
        if (netrc.refusal() && !refusal_said) {
            refusal_said = true;
            current_console().line(*netrc.refusal(), line_kind::failure);
        }
        return found;
    };
    for (const auto& host : host_list) {
        server_result& result = results.emplace_back();
        const auto own = console_for(host);
        noting_console noting(*own, result.notes);
        // Destruction runs backwards at the end of each pass: the scope goes first, then the
        // noting console, then the console it writes to.
        const console_scope scope(noting);
        survey_host(host, group_list, lookup, result);
    }
    return results;
}

std::vector<server_result> survey_at_once(std::span<const std::string> host_list,
                                          std::span<const std::string> group_list, std::size_t jobs,
                                          netrc_file& netrc,
                                          const server_console_maker& console_for) {
    const std::size_t count = host_list.size();
    // Sized once and not grown while workers run, so each worker fills its own results[index]
    // without a lock.
    std::vector<server_result> results(count);
    // Written as each server's output is printed, by whichever thread prints it.
    std::vector<std::vector<server_note>> notes(count);
    // Growth of own moves the pointers, not the consoles. noting is a deque because downstream
    // keeps the addresses of its elements, which emplace_back on a deque leaves in place.
    std::vector<std::unique_ptr<console>> own;
    std::deque<noting_console> noting;
    std::vector<console*> downstream;
    for (std::size_t index = 0; index < count; ++index) {
        const auto& next = own.emplace_back(console_for(host_list[index]));
        downstream.push_back(&noting.emplace_back(*next, notes[index]));
    }
    ordered_consoles ordered(downstream);

    // Servers are taken in [Hosts] order, so that the one printed live is
    // always among those under way.
    std::atomic<std::size_t> next{0};
    // Each pass draws the next index atomically. With 3 servers and 2 workers, 0, 1 and 2 go out
    // once each, and the workers stop on drawing 3 and 4.
    const auto work = [&] {
        for (std::size_t index; (index = next++) < count;) {
            const console_scope scope(ordered.of(index));
            const credentials_lookup lookup = [&netrc, &ordered, index](std::string_view name) {
                auto found = netrc.credentials_for(name);
                if (netrc.refusal()) {
                    ordered.first_only_line(index, *netrc.refusal(), line_kind::failure);
                }
                return found;
            };
            survey_host(host_list[index], group_list, lookup, results[index]);
            // Comes after survey_host, so that nothing more is said for this server once its
            // output is declared complete.
            ordered.finish(index);
        }
    };
    {
        std::vector<std::jthread> workers;
        {
            // Signals are handled on this thread, never on a worker.
            const signals_blocked held;
            // No more threads than servers: 8 jobs for 3 servers start 3. A new thread inherits
            // its creator's signal mask, so the block has to cover the whole loop.
            for (std::size_t started = 0; started < std::min(jobs, count); ++started) {
                try {
                    workers.emplace_back(work);
                } catch (const std::system_error&) {
                    break; // out of threads: those started share the servers
                }
            }
        }
        if (workers.empty()) {
            work();
        }
    } // every worker joined
    // Another thread may have printed a server's output, so its notes are complete only after the
    // join.
    for (std::size_t index = 0; index < count; ++index) {
        results[index].notes = std::move(notes[index]);
    }
    return results;
}

} // namespace

std::vector<server_result> survey_hosts(std::span<const std::string> host_list,
                                        std::span<const std::string> group_list, int jobs,
                                        netrc_file& netrc,
                                        const server_console_maker& console_for) {
    // Zero and negative job counts also go this way, so the cast below sees only values of 2 or
    // more.
    if (jobs <= 1 || host_list.size() <= 1) {
        return survey_one_after_another(host_list, group_list, netrc, console_for);
    }
    return survey_at_once(host_list, group_list, static_cast<std::size_t>(jobs), netrc,
                          console_for);
}

} // namespace feedwatch
