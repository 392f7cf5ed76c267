// A file the run writes whole, news.txt and the metrics file alike: written
// into a temporary file beside it and renamed over it only once complete, so
// an interrupted or failed run leaves the last good one as it was.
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

struct pending_file {
    unique_file stream;
    // Empty when the file is written in place: a device or a pipe that a
    // link names is written to, never replaced.
    std::string temporary_path;
    // The temporary file's place among the files a signal removes.
    int interrupt_token = NOT_REMOVED_ON_INTERRUPT;
    std::string target_path; // the file a symbolic link names, or the name itself
};

// Opens the temporary file for `name`, with the permission bits the file
// will have. None when it could not be created or replaced; errno then says
// why.
std::optional<pending_file> create_pending_file(const char* name);

// Closes the temporary file and renames it over `name`. True on success;
// otherwise the temporary file is removed, the old file stays and errno says
// why.
bool commit_pending_file(pending_file file);

// The path a chain of symbolic links ends at (the path itself when it is no
// link or does not exist).
std::string follow_links(const std::string& path);

} // namespace feedwatch
