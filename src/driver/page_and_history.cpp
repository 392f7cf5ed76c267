#include "driver/page_and_history.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "history/history.h"
#include "nntp/console.h"
#include "report/status_page.h"

namespace feedwatch {

namespace {

// Adds the run; the cells' history for the page, or why there is none.
std::optional<run_history> keep_history(const std::string& path, const run_options& options,
                                        const survey_outcome& outcome,
                                        const survey_judgement& judgement, std::int64_t now,
                                        std::vector<unwritten_file>& unwritten) {
    auto opening = open_history(path);
    if (!opening.database) {
        unwritten.push_back({kept_file::history, path, std::move(opening.failure)});
        return std::nullopt;
    }
    auto recording =
        record_run(*opening.database, outcome, judgement, options.history_keep, now);
    if (!recording.recorded) {
        unwritten.push_back({kept_file::history, path, std::move(recording.failure)});
        return std::nullopt;
    }
    return std::move(recording.cells);
}

} // namespace

pending_page create_page(const run_options& options) {
    pending_page page;
    if (options.page_path) {
        page.file = create_report(options.page_path->c_str());
        page.error = page.file ? 0 : errno;
    }
    return page;
}

std::vector<unwritten_file> commit_page_and_history(const run_options& options, pending_page page,
                                                    const survey_outcome& outcome,
                                                    const survey_judgement& judgement,
                                                    std::string_view summary, std::int64_t now) {
    std::vector<unwritten_file> unwritten;
    std::optional<run_history> history;
    if (options.history_path) {
        history =
            keep_history(*options.history_path, options, outcome, judgement, now, unwritten);
    }
    if (!options.page_path) {
        return unwritten;
    }
    const std::string& path = *options.page_path;
    if (!page.file) {
        unwritten.push_back({kept_file::page, path, std::strerror(page.error)});
        return unwritten;
    }
    const std::string text =
        render_status_page(outcome, judgement, summary, history ? &*history : nullptr);
    std::fwrite(text.data(), 1, text.size(), page.file->stream.get());
    if (!commit_report(std::move(*page.file))) {
        unwritten.push_back({kept_file::page, path, std::strerror(errno)});
    }
    return unwritten;
}

std::string unwritten_subject(const unwritten_file& file) {
    return (file.what == kept_file::history ? "history " : "status page ") + file.path;
}

void tell_unwritten(const unwritten_file& file) {
    if (file.what == kept_file::history) {
        say(line_kind::failure, "Can't write history file %s: %s", file.path.c_str(),
            file.reason.c_str());
    } else {
        say(line_kind::failure, "Can't write status page %s: %s", file.path.c_str(),
            file.reason.c_str());
    }
}

} // namespace feedwatch
