#include "survey_loop/host_survey.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <system_error>
#include <thread>

#include <malloc.h>

#include "model/propagation.h"
#include "nntp/connection.h"
#include "nntp/console.h"
#include "nntp/propagation_replies.h"
#include "nntp/server_entry.h"
#include "nntp/socket_layer.h"
#include "nntp/survey.h"
#include "survey_loop/noting_console.h"
#include "survey_loop/ordered_console.h"

namespace feedwatch {

namespace {

using kept_connections = std::vector<std::unique_ptr<connection>>;
using propagation_plan = std::vector<std::vector<std::vector<std::string>>>;

login_context login_for(const server_result& result, const std::string& host,
                        const credentials_lookup& lookup) {
    return {!result.host.empty() ? std::string_view(result.host) : std::string_view(host), lookup};
}

// False when the run's time was up before the server was begun: no
// connection is then made. The connection is kept in `kept` when articles
// are read, for the propagation phase.
bool survey_within_limit(const std::string& host, std::span<const std::string> group_list,
                         const credentials_lookup& lookup, server_result& result, int articles,
                         std::unique_ptr<connection>& kept) {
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
    auto server = connect_to_server(host, reading);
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
    survey_server(*server, group_list, result, login_for(result, host, lookup), articles);
    if (articles > 0) {
        kept = std::move(server);
    }
    return true;
}

// Fills everything of `result` but its notes, writing to the thread's console.
void survey_host(const std::string& host, std::span<const std::string> group_list,
                 const credentials_lookup& lookup, server_result& result, int articles,
                 std::unique_ptr<connection>& kept) {
    clear_run_limit_cut();
    const bool begun = survey_within_limit(host, group_list, lookup, result, articles, kept);
    result.timed_out = run_limit_cut_here();
    if (result.timed_out && begun) {
        say(line_kind::failure, "Not finished within the run's time limit.");
    }
}

// The propagation phase for one server: its own connection while it still
// answers, else a new one greeted as the first. None once the run's time is up.
void ask_for_articles(const std::string& host, const credentials_lookup& lookup,
                      server_result& result, std::unique_ptr<connection>& own,
                      const std::vector<std::vector<std::string>>& asks) {
    std::vector<std::string> ids;
    for (const auto& group_ids : asks) {
        ids.insert(ids.end(), group_ids.begin(), group_ids.end());
    }
    if (ids.empty() || run_limit_reached()) {
        own.reset();
        return;
    }
    const login_context login = login_for(result, host, lookup);
    std::vector<std::int64_t> codes;
    if (own) {
        codes = stat_on_surveyed(*own, result, login, ids);
        own.reset();
    }
    if (codes.empty() && !run_limit_reached()) {
        if (const auto again = connect_to_server(host)) {
            codes = stat_on_new(*again, result, login, ids);
        }
    }
    record_server_propagation(result.groups, asks, codes);
}

std::vector<server_result> survey_one_after_another(std::span<const std::string> host_list,
                                                    std::span<const std::string> group_list,
                                                    netrc_file& netrc,
                                                    const server_console_maker& console_for,
                                                    const article_settings& articles) {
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
    kept_connections kept(host_list.size());
    results.reserve(host_list.size());
    for (std::size_t index = 0; index < host_list.size(); ++index) {
        server_result& result = results.emplace_back();
        const auto own = console_for(host_list[index]);
        noting_console noting(*own, result.notes);
        const console_scope scope(noting);
        survey_host(host_list[index], group_list, lookup, result, articles.articles, kept[index]);
    }
    if (articles.articles <= 0) {
        return results;
    }
    const propagation_plan plan = plan_propagation(results, articles.started, articles.grace);
    for (std::size_t index = 0; index < host_list.size(); ++index) {
        server_result& result = results[index];
        const auto own = console_for(host_list[index]);
        noting_console noting(*own, result.notes);
        const console_scope scope(noting);
        ask_for_articles(host_list[index], lookup, result, kept[index], plan[index]);
    }
    return results;
}

// Runs `task(index)` for every server on up to `jobs` threads, each server's
// output through its console of `ordered`, taken in [Hosts] order so that the
// one printed live is always among those under way.
template <typename task_type>
void run_at_once(std::size_t count, std::size_t jobs, ordered_consoles& ordered,
                 const task_type& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index; (index = next++) < count;) {
            const console_scope scope(ordered.of(index));
            task(index);
            ordered.finish(index);
        }
    };
    std::vector<std::jthread> workers;
    {
        // Signals are handled on this thread, never on a worker.
        const signals_blocked held;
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
}

std::vector<server_result> survey_at_once(std::span<const std::string> host_list,
                                          std::span<const std::string> group_list, std::size_t jobs,
                                          netrc_file& netrc,
                                          const server_console_maker& console_for,
                                          const article_settings& articles) {
    // The threads share the one heap: a heap of each thread's own keeps pages
    // that no other thread reuses, and twelve of them cost more than the
    // survey's own memory.
    mallopt(M_ARENA_MAX, 1);
    const std::size_t count = host_list.size();
    std::vector<server_result> results(count);
    // Written as each server's output is printed, by whichever thread prints it.
    std::vector<std::vector<server_note>> notes(count);
    std::vector<std::unique_ptr<console>> own;
    std::deque<noting_console> noting;
    std::vector<console*> downstream;
    for (std::size_t index = 0; index < count; ++index) {
        const auto& next = own.emplace_back(console_for(host_list[index]));
        downstream.push_back(&noting.emplace_back(*next, notes[index]));
    }
    ordered_consoles ordered(downstream);
    const auto lookup_for = [&netrc](ordered_consoles& where, std::size_t index) {
        return credentials_lookup([&netrc, &where, index](std::string_view name) {
            auto found = netrc.credentials_for(name);
            if (netrc.refusal()) {
                where.first_only_line(index, *netrc.refusal(), line_kind::failure);
            }
            return found;
        });
    };
    kept_connections kept(count);
    run_at_once(count, jobs, ordered, [&](std::size_t index) {
        survey_host(host_list[index], group_list, lookup_for(ordered, index), results[index],
                    articles.articles, kept[index]);
    });
    if (articles.articles > 0) {
        const propagation_plan plan = plan_propagation(results, articles.started, articles.grace);
        // Printed as a sequential run prints this phase: after every server's survey.
        ordered_consoles asking(downstream);
        run_at_once(count, jobs, asking, [&](std::size_t index) {
            ask_for_articles(host_list[index], lookup_for(asking, index), results[index],
                             kept[index], plan[index]);
        });
    }
    for (std::size_t index = 0; index < count; ++index) {
        results[index].notes = std::move(notes[index]);
    }
    return results;
}

} // namespace

std::vector<server_result> survey_hosts(std::span<const std::string> host_list,
                                        std::span<const std::string> group_list, int jobs,
                                        netrc_file& netrc, const server_console_maker& console_for,
                                        const article_settings& articles) {
    if (jobs <= 1 || host_list.size() <= 1) {
        return survey_one_after_another(host_list, group_list, netrc, console_for, articles);
    }
    return survey_at_once(host_list, group_list, static_cast<std::size_t>(jobs), netrc, console_for,
                          articles);
}

} // namespace feedwatch
