/*
 * Finds the user's .netrc, reads it whole under strict conditions and answers look-ups from the
 * text kept in memory. The first call of credentials_for works out the path, opens the file,
 * checks the open descriptor and reads it; later calls only parse the kept text again. When that
 * first read fails, no text is kept and later calls give none as well, without another try.
 */
#include "config/netrc_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/netrc.h"
#include "nntp/system_error.h"

namespace feedwatch {

namespace {

constexpr std::size_t READ_CHUNK_SIZE = 4096;
// Group and other permission bits: any of them lets someone else in.
constexpr mode_t NOT_OWNER_ONLY = S_IRWXG | S_IRWXO;

class unique_descriptor {
  public:
    explicit unique_descriptor(int descriptor) : descriptor_(descriptor) {}
    ~unique_descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    // One owner for each descriptor: a copy would close the same number twice, perhaps after it
    // was given to another file.
    unique_descriptor(const unique_descriptor&) = delete;
    unique_descriptor& operator=(const unique_descriptor&) = delete;
    explicit operator bool() const { return descriptor_ >= 0; }
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

// The failure line saying why the file is not used.
std::string failure_line(const char* format, const std::string& path, const std::string& why) {
    // The first call writes nothing and only measures; the second fills a string of that length,
    // its terminator falling on the one the string already keeps.
    const int length = std::snprintf(nullptr, 0, format, path.c_str(), why.c_str());
    std::string line(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(line.data(), line.size() + 1, format, path.c_str(), why.c_str());
    return line;
}

void refuse(std::optional<std::string>& refusal, const std::string& path, const std::string& why) {
    refusal = failure_line("Not using %s: %s", path, why);
}

// The text of the file, when it is safe to use; none otherwise, with the
// reason in `refusal` unless the file is simply missing.
std::optional<std::string> read_private_file(const std::string& path,
                                             std::optional<std::string>& refusal) {
    // Non-blocking, so that a FIFO in its place cannot stall the survey.
    const unique_descriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        if (errno != ENOENT) {
            refuse(refusal, path, system_error_text(errno));
        }
        return std::nullopt;
    }
    struct stat status {};
    // The checks ask the open descriptor, not the path, so the file examined is the one read even
    // if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        refuse(refusal, path, "it is not a regular file.");
        return std::nullopt;
    }
    if (status.st_uid != ::geteuid()) {
        refuse(refusal, path, "it is owned by another user.");
        return std::nullopt;
    }
    if ((status.st_mode & NOT_OWNER_ONLY) != 0) {
        refuse(refusal, path, "group or others have permissions on it (chmod 600 it).");
        return std::nullopt;
    }
    std::string text;
    char chunk[READ_CHUNK_SIZE];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            refuse(refusal, path, system_error_text(errno));
            return std::nullopt;
        }
        // Only the end of the file yields the text; an error midway drops what was read, so half
        // an entry is never parsed.
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

} // namespace

std::optional<std::string> netrc_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::string(home) + "/.netrc";
}

std::optional<credentials> netrc_file::credentials_for(std::string_view host) {
    // Threads that arrive during the first read wait here for its end, so text_ is complete and no
    // longer changes when it is read below.
    std::call_once(read_, [this] {
        if (const auto path = netrc_path()) {
            text_ = read_private_file(*path, refusal_);
        }
    });
    if (!text_) {
        return std::nullopt;
    }
    return find_netrc_credentials(*text_, host);
}

} // namespace feedwatch
