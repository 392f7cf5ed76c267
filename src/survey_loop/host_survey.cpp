#include "survey_loop/host_survey.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <malloc.h>

#include "model/propagation.h"
#include "nntp/connection.h"
#include "nntp/console.h"
#include "nntp/probe.h"
#include "nntp/propagation_replies.h"
#include "nntp/server_entry.h"
#include "nntp/socket_layer.h"
#include "nntp/survey.h"
#include "survey_loop/asking_schedule.h"
#include "survey_loop/noting_console.h"
#include "survey_loop/ordered_console.h"

namespace feedwatch {

namespace {

using kept_connections = std::vector<std::unique_ptr<connection>>;
using propagation_plan = std::vector<std::vector<std::vector<std::string>>>;

login_context login_for(const server_result& result, const host_entry& host,
                        const credentials_lookup& lookup) {
    return {!result.host.empty() ? std::string_view(result.host) : std::string_view(host.text),
            lookup};
}

// False when the run's time was up before the server was begun: no
// connection is then made. The connection is kept in `kept` when articles
// are read, for the propagation phase.
bool survey_within_limit(const host_entry& host, std::span<const group_entry> groups,
                         const credentials_lookup& lookup, server_result& result, int articles,
                         std::unique_ptr<connection>& kept, const overview_listener& overview_in) {
    result.entry = host.text;
    const entry_reading& reading = host.reading;
    if (reading.entry) {
        result.scheme = reading.entry->tls ? "nntps" : "nntp";
        result.host = reading.entry->host;
        result.port = reading.entry->port;
    }
    if (run_limit_reached()) {
        result.status = server_status::no_response;
        say(line_kind::failure, "Not surveyed: %s: the run's time limit has passed.",
            host.text.c_str());
        return false;
    }
    auto server = connect_to_server(host, result.not_connected, result.connect_error);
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
    survey_server(*server, groups, result, login_for(result, host, lookup), articles, overview_in);
    if (articles > 0) {
        kept = std::move(server);
    }
    return true;
}

// Fills everything of `result` but its notes, writing to the thread's console;
// `overview_in` is told each group whose overview is in (see survey_server).
void survey_host(const host_entry& host, std::span<const group_entry> groups,
                 const credentials_lookup& lookup, server_result& result, int articles,
                 std::unique_ptr<connection>& kept, const overview_listener& overview_in = {}) {
    clear_run_limit_cut();
    // With a time limit and articles to compare, what is left after the
    // surveys' share is the comparison's: a slow server is cut there, and
    // never takes it from the others.
    std::optional<survey_share_scope> share;
    if (articles > 0) {
        share.emplace();
    }
    const bool begun =
        survey_within_limit(host, groups, lookup, result, articles, kept, overview_in);
    result.timed_out = run_limit_cut_here();
    if (result.timed_out && begun) {
        say(line_kind::failure, "Not finished within the run's time limit.");
    }
}

// The propagation phase for one server: its own connection while it still
// answers; what a dropped connection left unanswered is asked once more, on a
// new one greeted as the first. A server the run's time limit cut short here
// is timed out, as one cut in its survey.
void ask_for_articles(const host_entry& host, const credentials_lookup& lookup,
                      server_result& result, std::unique_ptr<connection>& own,
                      const std::vector<std::vector<std::string>>& asks) {
    std::vector<std::string> ids;
    for (const auto& group_ids : asks) {
        ids.insert(ids.end(), group_ids.begin(), group_ids.end());
    }
    if (ids.empty()) {
        own.reset();
        return;
    }
    clear_run_limit_cut();
    stat_round round;
    if (result.timed_out) {
        // Cut in its survey: the rest of the run is for the servers that
        // finished theirs.
        own.reset();
        round.stopped = unasked_reason::time_limit;
        record_server_propagation(result.groups, asks, round);
        return;
    }
    const login_context login = login_for(result, host, lookup);
    round.stopped = unasked_reason::connection_lost;
    if (own && !run_limit_reached()) {
        round = stat_on_surveyed(*own, result, login, ids);
    }
    own.reset();
    if (round.stopped == unasked_reason::connection_lost && !run_limit_reached()) {
        const auto rest = std::span<const std::string>(ids).subspan(round.answers.size());
        stat_round again;
        again.stopped = unasked_reason::connection_lost;
        if (const auto renewed = connect_to_server(host)) {
            again = stat_on_new(*renewed, result, login, rest);
        }
        round = joined_rounds(std::move(round), again);
    }
    if (run_limit_cut_here()) {
        round.stopped =
            round.answers.size() < ids.size() ? unasked_reason::time_limit : round.stopped;
        if (round.answers.size() < ids.size() && !result.timed_out) {
            result.timed_out = true;
            say(line_kind::failure, "Not finished within the run's time limit.");
        }
    }
    record_server_propagation(result.groups, asks, round);
}

std::vector<server_result> survey_one_after_another(std::span<const host_entry> hosts,
                                                    std::span<const group_entry> groups,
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
    kept_connections kept(hosts.size());
    results.reserve(hosts.size());
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        server_result& result = results.emplace_back();
        const auto own = console_for(hosts[index].text);
        noting_console noting(*own, result.notes);
        const console_scope scope(noting);
        survey_host(hosts[index], groups, lookup, result, articles.articles, kept[index]);
    }
    if (articles.articles <= 0) {
        return results;
    }
    const propagation_plan plan = plan_propagation(results, articles.started, articles.grace);
    for (std::size_t index = 0; index < hosts.size(); ++index) {
        server_result& result = results[index];
        const auto own = console_for(hosts[index].text);
        noting_console noting(*own, result.notes);
        const console_scope scope(noting);
        ask_for_articles(hosts[index], lookup, result, kept[index], plan[index]);
    }
    return results;
}

// Runs `work` on `threads` threads at once, or on this one when none can be
// started.
template <typename work_type> void on_threads(std::size_t threads, const work_type& work) {
    std::vector<std::jthread> workers;
    {
        // Signals are handled on this thread, never on a worker.
        const signals_blocked held;
        for (std::size_t started = 0; started < threads; ++started) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // out of threads: those started share the work
            }
        }
    }
    if (workers.empty()) {
        work();
    }
}

// Runs `task(index)` for every server on up to `jobs` threads, each server's
// output through its console of `ordered`, taken in [Hosts] order so that the
// one printed live is always among those under way.
template <typename task_type>
void run_at_once(std::size_t count, std::size_t jobs, ordered_consoles& ordered,
                 const task_type& task) {
    std::atomic<std::size_t> next{0};
    on_threads(std::min(jobs, count), [&] {
        for (std::size_t index; (index = next++) < count;) {
            const console_scope scope(ordered.of(index));
            task(index);
            ordered.finish(index);
        }
    });
}

// The credentials for a server surveyed at once, whose lines go to console
// `place` of `where`; the refusal of .netrc told as a sequential run tells it.
credentials_lookup ordered_lookup(netrc_file& netrc, ordered_consoles& where, std::size_t place) {
    return [&netrc, &where, place](std::string_view name) {
        auto found = netrc.credentials_for(name);
        if (netrc.refusal()) {
            where.first_only_line(place, *netrc.refusal(), line_kind::failure);
        }
        return found;
    };
}

// Each server's survey and then, as soon as the overviews it is compared
// with are complete, its STATs, up to `jobs` at once. The STATs' lines are
// printed where a sequential run prints them, after every survey: those of
// server i go to console `count + i` of the run.
void survey_and_ask_at_once(std::span<const host_entry> hosts, std::span<const group_entry> groups,
                            std::size_t jobs, netrc_file& netrc,
                            std::span<console* const> downstream, const article_settings& articles,
                            std::vector<server_result>& results) {
    const std::size_t count = hosts.size();
    std::vector<console*> twice(downstream.begin(), downstream.end());
    twice.insert(twice.end(), downstream.begin(), downstream.end());
    ordered_consoles ordered(twice);
    asking_schedule schedule(results, groups.size(), articles.started, articles.grace);
    kept_connections kept(count);
    const auto survey = [&](std::size_t index) {
        survey_host(hosts[index], groups, ordered_lookup(netrc, ordered, index), results[index],
                    articles.articles, kept[index],
                    [&schedule, index](std::size_t group) { schedule.overview_in(index, group); });
        schedule.surveyed(index);
    };
    const auto ask = [&](std::size_t index) {
        ask_for_articles(hosts[index], ordered_lookup(netrc, ordered, count + index),
                         results[index], kept[index], schedule.plan(index));
    };
    on_threads(std::min(jobs, count), [&] {
        while (const auto task = schedule.next()) {
            const std::size_t place = task->asking ? count + task->server : task->server;
            const console_scope scope(ordered.of(place));
            if (task->asking) {
                ask(task->server);
            } else {
                survey(task->server);
            }
            ordered.finish(place);
        }
    });
}

std::vector<server_result> survey_at_once(std::span<const host_entry> hosts,
                                          std::span<const group_entry> groups, std::size_t jobs,
                                          netrc_file& netrc,
                                          const server_console_maker& console_for,
                                          const article_settings& articles) {
    // The threads share the one heap: a heap of each thread's own keeps pages
    // that no other thread reuses, and twelve of them cost more than the
    // survey's own memory.
    mallopt(M_ARENA_MAX, 1);
    const std::size_t count = hosts.size();
    std::vector<server_result> results(count);
    // Written as each server's output is printed, by whichever thread prints it.
    std::vector<std::vector<server_note>> notes(count);
    std::vector<std::unique_ptr<console>> own;
    std::deque<noting_console> noting;
    std::vector<console*> downstream;
    for (std::size_t index = 0; index < count; ++index) {
        const auto& next = own.emplace_back(console_for(hosts[index].text));
        downstream.push_back(&noting.emplace_back(*next, notes[index]));
    }
    if (articles.articles > 0) {
        survey_and_ask_at_once(hosts, groups, jobs, netrc, downstream, articles, results);
    } else {
        ordered_consoles ordered(downstream);
        kept_connections kept(count);
        run_at_once(count, jobs, ordered, [&](std::size_t index) {
            survey_host(hosts[index], groups, ordered_lookup(netrc, ordered, index), results[index],
                        0, kept[index]);
        });
    }
    for (std::size_t index = 0; index < count; ++index) {
        results[index].notes = std::move(notes[index]);
    }
    return results;
}

} // namespace

std::vector<server_result> survey_hosts(std::span<const host_entry> hosts,
                                        std::span<const group_entry> groups, int jobs,
                                        netrc_file& netrc, const server_console_maker& console_for,
                                        const article_settings& articles) {
    if (jobs <= 1 || hosts.size() <= 1) {
        return survey_one_after_another(hosts, groups, netrc, console_for, articles);
    }
    return survey_at_once(hosts, groups, static_cast<std::size_t>(jobs), netrc, console_for,
                          articles);
}

} // namespace feedwatch

namespace feedwatch {

namespace {

// The last look-up is made this long before the run's limit, so that its
// reply still comes within it.
constexpr std::chrono::milliseconds PROBE_LIMIT_MARGIN{1000};

// The position in [Hosts] of the entry written `text`; none when no entry is.
std::optional<std::size_t> index_of_entry(std::span<const host_entry> hosts,
                                          std::string_view text) {
    const auto at = std::find_if(hosts.begin(), hosts.end(),
                                 [text](const host_entry& host) { return host.text == text; });
    if (at == hosts.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(at - hosts.begin());
}

// Where the probe goes: the index in [Hosts], or why none.
struct probe_target {
    std::optional<std::size_t> index;
    std::string why_none;
};

probe_target probe_target_of(std::span<const host_entry> hosts,
                             const std::vector<server_result>& results, const probe_plan& plan) {
    if (plan.via) {
        const auto index = index_of_entry(hosts, *plan.via);
        if (!index) {
            return {std::nullopt, *plan.via + " is not in [Hosts]"};
        }
        if (!greeted(results[*index])) {
            return {std::nullopt, "the server did not greet ready for readers"};
        }
        return {*index, {}};
    }
    for (std::size_t index = 0; index < results.size(); ++index) {
        if (results[index].status == server_status::posting) {
            return {index, {}};
        }
    }
    return {std::nullopt, "no server allows posting"};
}

credentials_lookup plain_lookup(netrc_file& netrc) {
    return [&netrc](std::string_view name) { return netrc.credentials_for(name); };
}

// The article posted on a new connection to the server of `index`.
reply_seen post_probe(const host_entry& host, const server_result& surveyed,
                      const credentials_lookup& lookup, std::string_view article) {
    if (run_limit_reached()) {
        return {std::nullopt, "the run's time limit has passed"};
    }
    auto server = connect_to_server(host);
    if (!server) {
        return {std::nullopt, "no connection"};
    }
    const auto session =
        reader_session::on_new(std::move(server), surveyed, login_for(surveyed, host, lookup));
    if (!session) {
        return {std::nullopt, "the server did not greet again as in the survey"};
    }
    reply_seen seen = session->post(article);
    if (!seen.code && seen.line.empty()) {
        seen.line = "no reply to POST";
    }
    return seen;
}

// One server watched for the probe until `end`; earlier probes asked once.
void watch_for_probe(const host_entry& host, const server_result& surveyed,
                     const credentials_lookup& lookup, const std::string& message_id,
                     reply_clock::time_point posted, reply_clock::time_point end,
                     probe_arrival& arrival, std::span<earlier_probe* const> earlier) {
    std::unique_ptr<reader_session> session;
    bool earlier_asked = false;
    for (;;) {
        auto at = posted + probe_poll_time(arrival.polls);
        const bool last = at >= end;
        if (last) {
            at = end; // one look at the very end of the wait
        }
        if (!pause_until(at)) {
            return;
        }
        if (!session) {
            if (auto server = connect_to_server(host)) {
                session = reader_session::on_new(std::move(server), surveyed,
                                                 login_for(surveyed, host, lookup));
            }
        }
        if (session) {
            for (; !earlier_asked && !earlier.empty(); earlier_asked = true) {
                for (earlier_probe* asked : earlier) {
                    asked->arrived = session->stat(asked->message_id) == NNTP_OK_STAT;
                }
            }
            ++arrival.polls;
            const auto code = session->stat(message_id);
            if (code == NNTP_OK_STAT) {
                arrival.seconds =
                    std::chrono::duration<double>(reply_clock::now() - posted).count();
                return;
            }
            if (!code) {
                session.reset(); // a new connection at the next look
            }
        }
        if (last) {
            return;
        }
    }
}

std::int64_t system_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

probe_result probe_hosts(std::span<const host_entry> hosts, std::vector<server_result>& results,
                         int jobs, netrc_file& netrc, const server_console_maker& console_for,
                         const probe_plan& plan) {
    probe_result probe;
    probe.group = plan.group;
    const auto target = probe_target_of(hosts, results, plan);
    if (!target.index) {
        probe.via = plan.via.value_or("");
        probe.reply = target.why_none;
        return probe;
    }
    const std::size_t via = *target.index;
    probe.via = hosts[via].text;
    const std::int64_t now = system_seconds_now();
    const auto random = probe_random_part();
    const std::string fqdn = machine_fqdn();
    const auto id = random ? probe_message_id(now, *random, fqdn) : std::nullopt;
    if (!id) {
        probe.reply = "no Message-ID could be made";
        return probe;
    }
    probe.message_id = *id;
    const std::string article = probe_article_text(
        {plan.from.empty() ? "feedwatch@" + fqdn : plan.from, plan.group, *id, now});
    {
        const auto own = console_for(hosts[via].text);
        noting_console noting(*own, results[via].notes);
        const console_scope scope(noting);
        const reply_seen seen = post_probe(hosts[via], results[via], plain_lookup(netrc), article);
        probe.code = seen.code;
        probe.reply = seen.line;
    }
    if (!probe_posted(probe)) {
        return probe;
    }
    const auto posted = reply_clock::now();
    probe.posted_utc = system_seconds_now();
    std::optional<std::chrono::milliseconds> left;
    if (const auto limit = run_limit_deadline()) {
        left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - posted) -
               PROBE_LIMIT_MARGIN;
    }
    const auto wait = probe_wait_within(plan.wait, left);
    // As long as it was waited for, which the run's limit may cut.
    probe.wait = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const auto end = posted + wait;

    // The servers watched: every other that greeted as a reader.
    std::vector<std::size_t> watched;
    for (std::size_t index = 0; index < results.size(); ++index) {
        if (!greeted(results[index])) {
            continue;
        }
        probe_arrival& arrival = probe.arrivals.emplace_back();
        arrival.entry = hosts[index].text;
        arrival.position = index;
        if (index == via) {
            arrival.seconds = 0.0;
        } else {
            watched.push_back(index);
        }
    }
    // An earlier probe is asked of the server of the same entry, where it
    // stands now; one whose entry is gone, or did not greet, waits.
    std::vector<std::vector<earlier_probe*>> earlier_of(results.size());
    for (const auto& kept : plan.earlier) {
        const auto index = index_of_entry(hosts, kept.entry);
        if (index && greeted(results[*index])) {
            probe.earlier.push_back(kept);
            probe.earlier.back().position = *index;
        }
    }
    for (auto& asked : probe.earlier) {
        earlier_of[asked.position].push_back(&asked);
    }
    const auto arrival_of = [&probe](std::size_t index) -> probe_arrival& {
        return *std::find_if(probe.arrivals.begin(), probe.arrivals.end(),
                             [index](const probe_arrival& a) { return a.position == index; });
    };
    // The server posted to is asked for the earlier probes too.
    if (!earlier_of[via].empty()) {
        watched.push_back(via);
    }
    std::sort(watched.begin(), watched.end());
    const auto watch = [&](std::size_t index, const credentials_lookup& lookup) {
        probe_arrival posted_here;
        probe_arrival& arrival = index == via ? posted_here : arrival_of(index);
        const auto until = index == via ? reply_clock::time_point{} : end;
        watch_for_probe(hosts[index], results[index], lookup, probe.message_id, posted, until,
                        arrival, earlier_of[index]);
    };
    if (jobs <= 1 || watched.size() <= 1) {
        for (const std::size_t index : watched) {
            const auto own = console_for(hosts[index].text);
            noting_console noting(*own, results[index].notes);
            const console_scope scope(noting);
            watch(index, plain_lookup(netrc));
        }
        return probe;
    }
    std::vector<std::unique_ptr<console>> own;
    std::deque<noting_console> noting;
    std::vector<console*> downstream;
    for (const std::size_t index : watched) {
        const auto& next = own.emplace_back(console_for(hosts[index].text));
        downstream.push_back(&noting.emplace_back(*next, results[index].notes));
    }
    ordered_consoles ordered(downstream);
    std::mutex netrc_mutex;
    const credentials_lookup shared = [&netrc, &netrc_mutex](std::string_view name) {
        const std::lock_guard lock(netrc_mutex);
        return netrc.credentials_for(name);
    };
    run_at_once(watched.size(), static_cast<std::size_t>(jobs), ordered,
                [&](std::size_t at) { watch(watched[at], shared); });
    return probe;
}

} // namespace feedwatch
