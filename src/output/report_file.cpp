#include "output/report_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/output_paths.h"
#include "output/signals.h"

namespace feedwatch {

namespace {

// The kernel gives up on longer chains too.
constexpr int MAX_LINK_HOPS = 40;
constexpr mode_t NEW_FILE_MODE = 0666;
// Tries at a free name for the moment between linking and renaming.
constexpr int MAX_NAME_TRIES = 100;
constexpr const char* OWN_DESCRIPTORS = "/proc/self/fd";

std::string next_hop(const std::string& at, const std::string& link_text) {
    return link_text.front() == '/' ? link_text : directory_of(at) + "/" + link_text;
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

bool links_trusted(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return true;
        }
        struct stat directory {};
        if (::stat(directory_of(at).c_str(), &directory) == 0 &&
            !link_may_be_followed({link.st_uid, link.st_mode},
                                  {directory.st_uid, directory.st_mode}, ::geteuid())) {
            errno = EACCES;
            return false;
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            return true;
        }
        at = next_hop(at, std::string(target.data(), static_cast<std::size_t>(length)));
    }
    return true;
}

namespace {

struct existing_file {
    bool found = false;
    bool regular = false;
    mode_t mode = 0;
};

// None when the file cannot be replaced: a directory of that name, or a
// file we may not write.
std::optional<existing_file> look_at_target(const std::string& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        return errno == ENOENT ? std::optional(existing_file{}) : std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    if (::access(target.c_str(), W_OK) != 0) {
        return std::nullopt;
    }
    return existing_file{true, S_ISREG(status.st_mode) != 0, status.st_mode & 07777};
}

// The name is opened as given, so that the kernel follows /dev/stdout to
// whatever standard output is. Without blocking: a FIFO that no process
// reads is refused at once (ENXIO) instead of waiting for one for ever.
std::optional<pending_file> open_in_place(const char* name, pending_file report) {
    const int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    report.stream.reset(::fdopen(fd, "wb"));
    if (!report.stream) {
        ::close(fd);
        return std::nullopt;
    }
    report.replacement = report_replacement::in_place;
    return report;
}

void discard(pending_file& report) {
    const int failure = errno; // why the report failed, for its reader
    report.stream.reset();
    if (report.replacement == report_replacement::named) {
        ::unlink(report.temporary_path.c_str());
    }
    forget_file_on_interrupt(report.interrupt_token);
    errno = failure;
}

// A file without a name in `directory`, or -1 where the file system or the
// system has none (then errno says why).
int open_unnamed(const std::string& directory) {
    if (::access(OWN_DESCRIPTORS, X_OK) != 0) {
        errno = EOPNOTSUPP; // linking it later needs its descriptor's path
        return -1;
    }
    return ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

bool unnamed_unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Gives the unnamed file a hidden name beside the target, for the moment
// until it is renamed; false, errno set, when none could be given.
bool link_unnamed(pending_file& report, int fd) {
    const std::string own = std::string(OWN_DESCRIPTORS) + "/" + std::to_string(fd);
    const std::string stem =
        directory_of(report.target_path) + "/." + base_name_of(report.target_path) + ".";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        std::array<char, 8> suffix{};
        std::snprintf(suffix.data(), suffix.size(), "%06x",
                      static_cast<unsigned>(pick() & 0xFFFFFF));
        std::string name = stem + suffix.data();
        if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            // Named only once it is ours: a signal never removes another's file.
            report.interrupt_token = remove_file_on_interrupt(name.c_str());
            report.temporary_path = std::move(name);
            report.replacement = report_replacement::named;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

} // namespace

std::string follow_links(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size() - 1);
        if (length <= 0) {
            break;
        }
        at = next_hop(at, std::string(target.data(), static_cast<std::size_t>(length)));
    }
    return at;
}

std::optional<pending_file> create_pending_file(const char* name) {
    if (!links_trusted(name)) {
        return std::nullopt;
    }
    pending_file report;
    // Followed by the kernel first: a device or pipe behind /dev/stdout has a
    // link chain whose last text ("pipe:[N]") names no file.
    struct stat status {};
    if (::stat(name, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        report.target_path = name;
        return open_in_place(name, std::move(report));
    }
    report.target_path = follow_links(name);
    const auto existing = look_at_target(report.target_path);
    if (!existing) {
        return std::nullopt;
    }
    if (existing->found && !existing->regular) {
        return open_in_place(report.target_path.c_str(), std::move(report));
    }
    // An existing file keeps its permission bits; a new one gets the usual ones.
    const mode_t mode = existing->found ? existing->mode : NEW_FILE_MODE & ~current_umask();
    const std::string directory = directory_of(report.target_path);
    int fd = open_unnamed(directory);
    if (fd >= 0) {
        report.replacement = report_replacement::unnamed;
        report.temporary_path = directory;
    } else if (unnamed_unsupported(errno)) {
        report.replacement = report_replacement::named;
        report.temporary_path = directory + "/." + base_name_of(report.target_path) + ".XXXXXX";
        fd = ::mkostemp(report.temporary_path.data(), O_CLOEXEC);
        if (fd < 0) {
            return std::nullopt;
        }
        report.interrupt_token = remove_file_on_interrupt(report.temporary_path.c_str());
    } else {
        return std::nullopt;
    }
    report.stream.reset(::fdopen(fd, "wb"));
    if (!report.stream) {
        ::close(fd);
        discard(report);
        return std::nullopt;
    }
    if (::fchmod(fd, mode) != 0) {
        discard(report);
        return std::nullopt;
    }
    return report;
}

bool commit_pending_file(pending_file report) {
    std::FILE* stream = report.stream.get();
    // A file whose writes failed is incomplete, whatever closing it says.
    const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (report.replacement == report_replacement::in_place) {
        const int failure = errno;
        const bool closed = std::fclose(report.stream.release()) == 0;
        if (!written) {
            errno = failure;
        }
        return closed && written;
    }
    // On disk before the rename, so that a crash cannot leave an empty file.
    if (!written || ::fsync(::fileno(stream)) != 0) {
        discard(report);
        return false;
    }
    if (report.replacement == report_replacement::unnamed &&
        !link_unnamed(report, ::fileno(stream))) {
        discard(report);
        return false;
    }
    if (std::fclose(report.stream.release()) != 0 ||
        std::rename(report.temporary_path.c_str(), report.target_path.c_str()) != 0) {
        discard(report);
        return false;
    }
    forget_file_on_interrupt(report.interrupt_token);
    return true;
}

const char* report_failure_text(int error) {
    if (error == ENXIO) {
        return "no process reads the FIFO";
    }
    return std::strerror(error);
}

} // namespace feedwatch
