/*
 * Prepares and commits output files so that readers see the old content or the complete new one.
 * create_pending_file resolves links, inspects the target and opens a temporary file beside it;
 * commit_pending_file flushes, syncs, closes and renames. A target that exists but is not a
 * regular file is opened directly, and its empty temporary_path tells the commit to skip the sync
 * and rename. Failures are passed back through errno.
 */
#include "driver/report_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/signals.h"

namespace feedwatch {

namespace {

// The kernel gives up on longer chains too.
constexpr int MAX_LINK_HOPS = 40;
// Less the umask when used, since fchmod does not apply it: with a umask of 022 a new file gets
// 0644.
constexpr mode_t NEW_FILE_MODE = 0666;

// "news.txt" gives ".", "/news.txt" gives "/" and "out/news.txt" gives "out".
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t current_umask() {
    // umask can only be read by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

struct existing_file {
    bool found = false;
    bool regular = false;
    mode_t mode = 0;
};

// None when the report cannot be replaced: a directory of that name, or a
// file we may not write.
std::optional<existing_file> look_at_target(const std::string& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        // Only a missing target counts as a fresh start; another stat failure leaves its errno for
        // the caller.
        return errno == ENOENT ? std::optional(existing_file{}) : std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    // rename needs write permission on the directory, not on the file, so without this check a
    // read-only report would be replaced.
    if (::access(target.c_str(), W_OK) != 0) {
        return std::nullopt;
    }
    return existing_file{true, S_ISREG(status.st_mode) != 0, status.st_mode & 07777};
}

std::optional<pending_file> open_in_place(pending_file report) {
    report.stream.reset(std::fopen(report.target_path.c_str(), "wb"));
    if (!report.stream) {
        return std::nullopt;
    }
    return report;
}

void discard(pending_file& report) {
    // Closing and unlinking may change errno, which callers read for the original failure.
    const int failure = errno; // why the report failed, for its reader
    report.stream.reset();
    ::unlink(report.temporary_path.c_str());
    forget_file_on_interrupt(report.interrupt_token);
    errno = failure;
}

} // namespace

// Renaming over a link would replace the link and not the file it names, so the end of the chain
// is found first. readlink fails on a path that is no link, which ends the loop.
std::string follow_links(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size() - 1);
        if (length < 0) {
            break;
        }
        std::string next(target.data(), static_cast<std::size_t>(length));
        // A relative target counts from the link's own directory: "out/news.txt" pointing to
        // "a/n.txt" leads to "out/a/n.txt".
        at = next.front() == '/' ? next : directory_of(at) + "/" + next;
    }
    return at;
}

std::optional<pending_file> create_pending_file(const char* name) {
    pending_file report;
    report.target_path = follow_links(name);
    const auto existing = look_at_target(report.target_path);
    if (!existing) {
        return std::nullopt;
    }
    if (existing->found && !existing->regular) {
        return open_in_place(std::move(report));
    }
    // An existing report keeps its permission bits; a new one gets the usual ones.
    const mode_t mode = existing->found ? existing->mode : NEW_FILE_MODE & ~current_umask();
    // Kept in the target's directory because rename cannot cross file systems. "out/news.txt"
    // gives "out/.news.txt.XXXXXX", whose last six characters mkostemp replaces in place.
    report.temporary_path =
        directory_of(report.target_path) + "/." + base_name_of(report.target_path) + ".XXXXXX";
    const int fd = ::mkostemp(report.temporary_path.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    report.interrupt_token = remove_file_on_interrupt(report.temporary_path.c_str());
    report.stream.reset(::fdopen(fd, "wb"));
    if (!report.stream) {
        ::close(fd);
        discard(report);
        return std::nullopt;
    }
    // mkostemp creates the file readable and writable by its owner alone, so the intended bits are
    // set here.
    if (::fchmod(fd, mode) != 0) {
        discard(report);
        return std::nullopt;
    }
    return report;
}

bool commit_pending_file(pending_file report) {
    std::FILE* stream = report.stream.get();
    // A report whose writes failed is incomplete, whatever closing it says.
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (report.temporary_path.empty()) {
        return std::fclose(report.stream.release()) == 0 && written;
    }
    // On disk before the rename, so that a crash cannot leave an empty report.
    const bool synced = written && ::fsync(::fileno(stream)) == 0;
    const bool closed = std::fclose(report.stream.release()) == 0;
    // The rename is tried only after both sync and close succeed; otherwise the target is left
    // untouched.
    if (!synced || !closed ||
        std::rename(report.temporary_path.c_str(), report.target_path.c_str()) != 0) {
        discard(report);
        return false;
    }
    forget_file_on_interrupt(report.interrupt_token);
    return true;
}

} // namespace feedwatch
