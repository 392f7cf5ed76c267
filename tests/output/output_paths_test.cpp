// The rules on output paths, as pure functions of what stat says, and the
// files made for them.
#include "output/output_paths.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "output/report_file.h"

namespace feedwatch {
namespace {

// A link is refused when three things meet: the directory is sticky, it is world-writable, and the
// link's owner is neither the user nor the directory's owner. The first case has all three and
// each later one breaks one of them. The facts are plain values, so no root rights or real links
// are needed.
TEST(output_paths, a_link_in_a_shared_directory_is_followed_only_as_the_kernel_allows) {
    constexpr uid_t user = 1000;
    constexpr uid_t other = 4321;
    const struct {
        const char* name;
        // Owner first, then the mode with its file type bits, as stat reports them.
        file_facts link;
        file_facts directory;
        bool followed;
    } cases[] = {
        {"another's link in a sticky world-writable directory",
         {other, S_IFLNK | 0777},
         {0, S_IFDIR | 01777},
         false},
        {"the user's own link there", {user, S_IFLNK | 0777}, {0, S_IFDIR | 01777}, true},
        {"the directory owner's link", {0, S_IFLNK | 0777}, {0, S_IFDIR | 01777}, true},
        {"another's link, sticky but not world-writable",
         {other, S_IFLNK | 0777},
         {0, S_IFDIR | 01775},
         true},
        {"another's link, world-writable but not sticky",
         {other, S_IFLNK | 0777},
         {0, S_IFDIR | 0777},
         true},
        {"another's link in a directory of its own",
         {other, S_IFLNK | 0777},
         {other, S_IFDIR | 01777},
         true},
    };
    for (const auto& given : cases) {
        EXPECT_EQ(link_may_be_followed(given.link, given.directory, user), given.followed)
            << given.name;
    }
}

// For a file that exists, device and inode decide what is the same file; the path serves for the
// message.
file_identity existing(const char* role, const char* path, dev_t device, ino_t inode,
                       bool regular = true) {
    return {role, path, path, true, regular, device, inode};
}

// A new file has no inode yet, so its resolved path has to identify it. Device and inode are 0 in
// every such entry and must not be compared, or "two new files" would clash.
file_identity missing(const char* role, const char* path, const char* resolved) {
    return {role, path, resolved, false, false, 0, 0};
}

TEST(output_paths, outputs_that_are_one_file_or_an_input_clash) {
    const auto config = existing("the configuration", "feedwatch.ini", 1, 10);
    const std::vector<file_identity> inputs{config};
    const struct {
        const char* name;
        std::vector<file_identity> outputs;
        // The full message, naming the outputs in the order given, or nothing when the outputs may
        // be used together. A device such as /dev/null may be named twice because writing to it
        // replaces no file.
        std::optional<std::string> clash;
    } cases[] = {
        {"two new files",
         {missing("the report", "a", "/w/a"), missing("the metrics file", "b", "/w/b")},
         std::nullopt},
        {"one new file by two names",
         {missing("the report", "a", "/w/a"), missing("the metrics file", "./a", "/w/a")},
         "the report a and the metrics file ./a are the same file"},
        {"one existing file by two names",
         {existing("the report", "a", 1, 7), existing("the metrics file", "b", 1, 7)},
         "the report a and the metrics file b are the same file"},
        {"the same inode on another device",
         {existing("the report", "a", 1, 7), existing("the metrics file", "b", 2, 7)},
         std::nullopt},
        {"the configuration",
         {existing("the metrics file", "m", 1, 10)},
         "the metrics file m is the configuration feedwatch.ini"},
        {"one device twice",
         {existing("the report", "/dev/null", 5, 6, false),
          existing("the metrics file", "/dev/null", 5, 6, false)},
         std::nullopt},
    };
    for (const auto& given : cases) {
        EXPECT_EQ(outputs_clash(given.outputs, inputs), given.clash) << given.name;
    }
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// Sorted, because a directory is read in no particular order. A file without a name does not
// appear here.
std::vector<std::string> names_in(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// While it is written, the new file has no name: a run killed then leaves
// nothing behind; committed, it alone replaces the old one.
TEST(pending_files, have_no_name_until_they_are_put_in_place) {
    // The process id keeps runs at the same time apart. The checks compare the whole list of
    // names, so nothing else may be put into this directory.
    const auto directory = std::filesystem::temp_directory_path() /
                           ("feedwatch-pending-" + std::to_string(::getpid()));
    std::filesystem::create_directory(directory);
    const std::string target = (directory / "news.txt").string();
    {
        std::FILE* old = std::fopen(target.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("the last good report", old);
        std::fclose(old);
    }
    auto pending = create_pending_file(target.c_str());
    ASSERT_TRUE(pending);
    // The unnamed way is demanded, so the temporary directory must be on a file system that
    // supports files without a name.
    EXPECT_EQ(pending->replacement, report_replacement::unnamed);
    std::fputs("the new report", pending->stream.get());
    // Flushed so that the new text has left the stream's buffer when the names are listed;
    // otherwise the check could pass before anything was written.
    std::fflush(pending->stream.get());
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"news.txt"});
    // The pending file is moved from and must not be used after this.
    ASSERT_TRUE(commit_pending_file(std::move(*pending)));
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"news.txt"});
    std::ifstream in(target);
    // Reads to the end of the file: the old text must be gone, not merely followed by the new one.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the new report");
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace feedwatch
