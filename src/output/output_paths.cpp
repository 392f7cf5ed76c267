/*
 * Finds out which file a path really names and tells when two names mean the same one.
 * identify_file() gathers the facts from the file system, same_file() compares two such records,
 * and the clash functions try it on pairs and put the first match into words.
 */
#include "output/output_paths.h"

#include <array>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "output/report_file.h"

namespace feedwatch {

namespace {

constexpr mode_t WORLD_WRITABLE = S_IWOTH;

// The directory made absolute, links in it followed; as written when it
// cannot be (it does not exist).
std::string absolute_path(const std::string& path) {
    std::array<char, PATH_MAX> real{};
    // Only the directory is resolved, since the file itself may not exist yet.
    if (::realpath(directory_of(path).c_str(), real.data()) == nullptr) {
        return path;
    }
    const std::string directory(real.data());
    // For the root, "/" becomes "", giving "/news.txt" and not "//news.txt".
    return (directory == "/" ? "" : directory) + "/" + base_name_of(path);
}

std::string named(const file_identity& file) {
    return file.role + " " + file.path;
}

} // namespace

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/news.txt" the part before the slash is empty, so the root is named outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool link_may_be_followed(const file_facts& link, const file_facts& directory, uid_t user) {
    // Both bits are needed: mode 1777 is shared, while 0777 and 1755 are not.
    const bool shared = (directory.mode & S_ISVTX) != 0 && (directory.mode & WORLD_WRITABLE) != 0;
    return !shared || link.owner == user || link.owner == directory.owner;
}

bool same_file(const file_identity& a, const file_identity& b) {
    if ((a.exists && !a.regular) || (b.exists && !b.regular)) {
        return false;
    }
    // Device and inode also match hard links, whose paths differ.
    if (a.exists && b.exists) {
        return a.device == b.device && a.inode == b.inode;
    }
    return a.resolved == b.resolved;
}

std::optional<std::string> outputs_clash(std::span<const file_identity> outputs,
                                         std::span<const file_identity> inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Starting at i + 1 never compares an output with itself.
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (same_file(outputs[i], outputs[j])) {
                return named(outputs[i]) + " and " + named(outputs[j]) + " are the same file";
            }
        }
    }
    return files_clash(outputs, inputs);
}

std::optional<std::string> files_clash(std::span<const file_identity> files,
                                       std::span<const file_identity> others) {
    for (const auto& file : files) {
        for (const auto& other : others) {
            if (same_file(file, other)) {
                return named(file) + " is " + named(other);
            }
        }
    }
    return std::nullopt;
}

file_identity identify_file(std::string role, const std::string& path) {
    file_identity file;
    file.role = std::move(role);
    file.path = path;
    file.resolved = absolute_path(follow_links(path));
    struct stat status {};
    // stat follows links. If it fails, `exists` stays false and same_file() goes by `resolved`.
    if (::stat(path.c_str(), &status) == 0) {
        file.exists = true;
        file.regular = S_ISREG(status.st_mode);
        file.device = status.st_dev;
        file.inode = status.st_ino;
    }
    return file;
}

} // namespace feedwatch
