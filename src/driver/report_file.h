// news.txt is replaced whole: the new report is written into a temporary file
// beside it and renamed over it only once complete, so an interrupted or
// failed run leaves the last good report as it was.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "driver/signals.h"

namespace feedwatch {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

struct pending_report {
    unique_file stream;
    // Empty when the report is written in place: a device or a pipe that a
    // link names is written to, never replaced.
    std::string temporary_path;
    // The temporary file's place among the files a signal removes.
    int interrupt_token = NOT_REMOVED_ON_INTERRUPT;
    std::string target_path; // the file a symbolic link names, or the name itself
};

// Opens the temporary file for `name`, with the permission bits the report
// will have. None when the report could not be created or replaced; errno
// then says why.
std::optional<pending_report> create_report(const char* name);

// Closes the temporary file and renames it over the report. True on success;
// otherwise the temporary file is removed, the old report stays and errno
// says why.
bool commit_report(pending_report report);

// The path a chain of symbolic links ends at (the path itself when it is no
// link or does not exist).
std::string follow_links(const std::string& path);

} // namespace feedwatch
