// Which output paths a run may write: a link that another user planted in a
// shared directory is never followed, and no output may overwrite another
// output or a file the run reads. The rules are pure functions of what stat
// says; output_paths_problem() gathers those facts.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

namespace feedwatch {

// "dir/news.txt": "dir" and "news.txt"; "news.txt": "." and "news.txt".
std::string directory_of(const std::string& path);
std::string base_name_of(const std::string& path);

// What lstat or stat says of one file.
struct file_facts {
    uid_t owner = 0;
    mode_t mode = 0;
};

// The rule the kernel applies where fs.protected_symlinks is set, applied
// here whatever the setting: a link in a sticky, world-writable directory is
// followed only by its owner, or when the directory's owner owns it too.
bool link_may_be_followed(const file_facts& link, const file_facts& directory, uid_t user);

// One file a run reads or writes, as found before the run.
struct file_identity {
    std::string role; // "the report", "the metrics file", "the configuration file"
    std::string path; // as given
    // The path a chain of links ends at, its directory made absolute; the
    // same for two names of one file that does not exist yet.
    std::string resolved;
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Two names for the same file: the same device and inode, or the same path
// once links are followed. Devices and pipes are written in place, never
// replaced, and so never clash.
bool same_file(const file_identity& a, const file_identity& b);

// Why these outputs cannot all be written: one is another, or one is a file
// the run reads. None when they can.
std::optional<std::string> outputs_clash(std::span<const file_identity> outputs,
                                         std::span<const file_identity> inputs);

// Why one of `files` is one of `others`: "the report x is the configuration
// x". None when none is.
std::optional<std::string> files_clash(std::span<const file_identity> files,
                                       std::span<const file_identity> others);

// What the file system says of `path` now.
file_identity identify_file(std::string role, const std::string& path);

} // namespace feedwatch
