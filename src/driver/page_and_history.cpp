#include "driver/page_and_history.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "history/history.h"
#include "nntp/console.h"
#include "report/check.h"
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
    auto recording = record_run(*opening.database, outcome, judgement, options.history_keep, now);
    if (!recording.recorded) {
        unwritten.push_back({kept_file::history, path, std::move(recording.failure)});
        return std::nullopt;
    }
    return std::move(recording.cells);
}

// The summary of the check's first line, between its state and its
// performance data.
std::string check_summary(const survey_outcome& outcome, const check_thresholds& thresholds) {
    const std::string text = render_check(evaluate_check(outcome, thresholds));
    const auto start = text.find(" - ");
    const auto end = text.find_first_of("|\n", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::string summary = text.substr(start + 3, end - start - 3);
    while (!summary.empty() && summary.back() == ' ') {
        summary.pop_back();
    }
    return summary;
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
                                                    std::int64_t now) {
    std::vector<unwritten_file> unwritten;
    if (!options.history_path && !options.page_path) {
        return unwritten;
    }
    check_thresholds thresholds;
    thresholds.lag_warning = options.lag_warning;
    thresholds.lag_critical = options.lag_critical;
    thresholds.max_age = options.max_age;
    const survey_judgement judgement = judge_survey(outcome, thresholds);
    std::optional<run_history> history;
    if (options.history_path) {
        history = keep_history(*options.history_path, options, outcome, judgement, now, unwritten);
    }
    if (!options.page_path) {
        return unwritten;
    }
    const std::string& path = *options.page_path;
    if (!page.file) {
        unwritten.push_back({kept_file::page, path, std::strerror(page.error)});
        return unwritten;
    }
    const std::string text = render_status_page(
        outcome, judgement, check_summary(outcome, thresholds), history ? &*history : nullptr);
    std::fwrite(text.data(), 1, text.size(), page.file->stream.get());
    if (!commit_report(std::move(*page.file))) {
        unwritten.push_back({kept_file::page, path, std::strerror(errno)});
    }
    return unwritten;
}

std::string unwritten_subject(const unwritten_file& file) {
    return (file.what == kept_file::history ? "history " : "status page ") + file.path;
}

const char* unwritten_error(const unwritten_file& file) {
    return file.what == kept_file::history ? "Can't write history file" : "Can't write status page";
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
