/*
 * Carries the optional history database and status page through a run. The history is opened
 * first, then consulted for late arrivals, arrival counts and earlier probes, and finally given
 * the run itself; the page is drawn last, from what that recording returns. The opened_history
 * object is shared by these steps: once its database is empty the later ones do without it, and
 * told keeps the reason for the final account.
 */
#include "driver/page_and_history.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "history/history.h"
#include "nntp/console.h"
#include "nntp/socket_layer.h"
#include "report/status_page.h"

namespace feedwatch {

namespace {

// How long a use of the history may wait for another run's lock: never past
// the run's time limit.
std::chrono::milliseconds lock_wait() {
    // The shorter of the usual wait and the time left to the run: with 2000 ms left, a longer
    // usual wait is cut to 2000 ms. Without a time limit the usual wait stands.
    auto wait = std::chrono::milliseconds(HISTORY_BUSY_TIMEOUT_MS);
    if (const auto left = run_time_left()) {
        wait = std::min(wait, *left);
    }
    return wait;
}

// The deadline is a point in time, not a length, and one set for an earlier step may have passed
// by now. That is why callers set it again just before they use the database.
void bound_lock_waits(history_database& database) {
    database.wait_for_locks_until(std::chrono::steady_clock::now() + lock_wait());
}

// Adds the run; what the page draws of the history, none when not added.
std::optional<history_recording> keep_history(history_database& database, std::chrono::seconds keep,
                                              const survey_outcome& outcome,
                                              const survey_judgement& judgement, std::int64_t now,
                                              page_drawn page, written_file& told) {
    bound_lock_waits(database);
    auto recording = record_run(database, outcome, judgement, keep, now, page);
    if (!recording.recorded) {
        told.written = false;
        told.reason = std::move(recording.failure);
        return std::nullopt;
    }
    return recording;
}

} // namespace

opened_history open_run_history(const run_plan& options) {
    opened_history history;
    if (!options.history_path) {
        return history;
    }
    // Filled in before anything can fail, so a database is never present without told;
    // count_arrivals relies on this when it writes its failure there.
    written_file& told = history.told.emplace();
    told.path = *options.history_path;
    // A link another user planted in a shared directory is not followed.
    if (!links_trusted(told.path)) {
        told.written = false;
        told.error = EACCES;
        return history;
    }
    auto opening = open_history(told.path, lock_wait());
    if (!opening.database) {
        told.written = false;
        told.reason = std::move(opening.failure);
        told.unusable = std::move(opening.companion);
        return history;
    }
    history.database.emplace(std::move(*opening.database));
    return history;
}

void weigh_late_arrivals(opened_history& history, const run_plan& options,
                         survey_outcome& outcome) {
    if (history.database) {
        bound_lock_waits(*history.database);
        settle_late_arrivals(*history.database, outcome, options.grace);
    }
}

void count_arrivals(opened_history& history, survey_outcome& outcome) {
    if (!history.database) {
        return;
    }
    if (auto failure = fill_from_history(*history.database, outcome)) {
        // Closing the database here makes earlier_probes return nothing and keeps
        // commit_page_and_history from adding the run, while told carries the failure through to
        // the end.
        history.database.reset();
        history.told->written = false;
        history.told->reason = std::move(*failure);
        return;
    }
    for (const auto& server : outcome.servers) {
        for (const auto& group : server.groups) {
            if (group.arrivals && group.arrivals->renumbered) {
                say(line_kind::information,
                    "History: %s %s renumbered, its last article number fell; its arrivals are "
                    "counted anew",
                    server.entry.c_str(), group.name.c_str());
            }
        }
    }
}

std::vector<earlier_probe> earlier_probes(opened_history& history, const run_plan& options,
                                          std::int64_t now) {
    if (!options.probe_group || !history.database) {
        return {};
    }
    bound_lock_waits(*history.database);
    return unarrived_probes(*history.database, now);
}

pending_page create_page(const run_plan& options) {
    pending_page page;
    if (options.page_path) {
        page.file = create_pending_file(options.page_path->c_str());
        // errno is kept now because the page is reported on much later, after other calls may have
        // changed it.
        page.error = page.file ? 0 : errno;
    }
    return page;
}

void commit_page_and_history(const run_plan& options, pending_page page, opened_history opened,
                             const survey_outcome& outcome, const survey_judgement& judgement,
                             std::int64_t now, committed_outputs& committed) {
    // Declared out here because the page is drawn from pointers into it. The run is recorded
    // before the page is rendered, so the cells and probes drawn are those the recording returned.
    std::optional<history_recording> history;
    if (opened.told) {
        written_file& told = committed.history.emplace(std::move(*opened.told));
        if (opened.database) {
            history = keep_history(*opened.database, options.history_keep, outcome, judgement, now,
                                   options.page_path ? page_drawn::yes : page_drawn::no, told);
        }
    }
    if (!options.page_path) {
        return;
    }
    written_file& told = committed.page.emplace();
    told.path = *options.page_path;
    if (!page.file) {
        told.written = false;
        told.error = page.error;
        return;
    }
    // Null pointers stand for no history, whether it was not asked for, could not be opened or
    // could not take the run; the page is still drawn from the outcome and judgement.
    const std::string text =
        render_status_page(outcome, judgement, history ? &history->cells : nullptr,
                           history ? &history->probes : nullptr);
    std::fwrite(text.data(), 1, text.size(), page.file->stream.get());
    told.written = commit_pending_file(std::move(*page.file));
    // Read straight after the commit, before another call can replace the reason it left in errno.
    told.error = told.written ? 0 : errno;
}

} // namespace feedwatch
