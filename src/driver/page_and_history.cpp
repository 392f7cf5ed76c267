#include "driver/page_and_history.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "history/history.h"
#include "nntp/socket_layer.h"
#include "report/status_page.h"

namespace feedwatch {

namespace {

// Adds the run; the cells' history for the page, none when not added.
std::optional<run_history> keep_history(const std::string& path, std::chrono::seconds keep,
                                        const survey_outcome& outcome,
                                        const survey_judgement& judgement, std::int64_t now,
                                        written_file& told) {
    told.path = path;
    // A link another user planted in a shared directory is not followed.
    if (!links_trusted(path)) {
        told.written = false;
        told.error = EACCES;
        return std::nullopt;
    }
    // Another run holding the history never keeps this one past its time limit.
    auto lock_wait = std::chrono::milliseconds(HISTORY_BUSY_TIMEOUT_MS);
    if (const auto left = run_time_left()) {
        lock_wait = std::min(lock_wait, *left);
    }
    auto opening = open_history(path, lock_wait);
    if (!opening.database) {
        told.written = false;
        told.reason = std::move(opening.failure);
        told.unusable = std::move(opening.companion);
        return std::nullopt;
    }
    auto recording = record_run(*opening.database, outcome, judgement, keep, now);
    if (!recording.recorded) {
        told.written = false;
        told.reason = std::move(recording.failure);
        return std::nullopt;
    }
    return std::move(recording.cells);
}

} // namespace

pending_page create_page(const run_options& options) {
    pending_page page;
    if (options.page_path) {
        page.file = create_pending_file(options.page_path->c_str());
        page.error = page.file ? 0 : errno;
    }
    return page;
}

void commit_page_and_history(const run_options& options, pending_page page,
                             const survey_outcome& outcome, const survey_judgement& judgement,
                             std::int64_t now, committed_outputs& committed) {
    std::optional<run_history> history;
    if (options.history_path) {
        committed.history.emplace();
        history = keep_history(*options.history_path, options.history_keep, outcome, judgement, now,
                               *committed.history);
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
    const std::string text = render_status_page(outcome, judgement, history ? &*history : nullptr);
    std::fwrite(text.data(), 1, text.size(), page.file->stream.get());
    told.written = commit_pending_file(std::move(*page.file));
    told.error = told.written ? 0 : errno;
}

} // namespace feedwatch
