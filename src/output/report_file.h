// Every output file is replaced whole: the new content is written into a
// temporary file beside it that has no name until it is complete, then
// renamed over the old one, so that an interrupted, killed or failed run
// leaves the last good file as it was and no stray file behind. A device or
// a pipe is written in place instead.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "output/signals.h"

namespace feedwatch {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// How the new content reaches the output's name.
enum class report_replacement {
    in_place, // a device or a pipe, written to, never replaced
    unnamed,  // a file with no name yet (O_TMPFILE), linked and renamed at the end
    named,    // where the file system has no unnamed files: a hidden temporary file
};

struct pending_file {
    unique_file stream;
    report_replacement replacement = report_replacement::in_place;
    // The directory the temporary file lives in (for `named`, the file itself).
    std::string temporary_path;
    // The temporary file's place among the files a signal removes.
    int interrupt_token = NOT_REMOVED_ON_INTERRUPT;
    std::string target_path; // the file a symbolic link names, or the name itself
};

// Opens the new content of the output `name`, with the permission bits the
// file will have; every output of a run (report, metrics, any other) is
// made here. None when it could not be; errno then says why (EACCES for a
// link that another user planted in a shared directory, ENXIO for a FIFO
// that no process reads).
std::optional<pending_file> create_pending_file(const char* name);

// Closes the new content and puts it in place. True on success; otherwise
// the old file stays, nothing is left behind and errno says why. A write
// that failed before (a full disk, /dev/full) fails this too.
bool commit_pending_file(pending_file report);

// The path a chain of symbolic links ends at (the path itself when it is no
// link or does not exist).
std::string follow_links(const std::string& path);

// False, with errno EACCES, when a link of the chain from `path` lies in a
// shared directory and belongs to someone the rule does not trust (see
// link_may_be_followed); create_pending_file() refuses such a path.
bool links_trusted(const std::string& path);

// The reason to print for a failed create_pending_file() or commit_pending_file().
const char* report_failure_text(int error);

} // namespace feedwatch
