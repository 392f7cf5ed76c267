// The files a fatal signal removes: several at once, each until forgotten,
// in a child process that the signal then ends.
#include "output/signals.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

namespace fs = std::filesystem;

class files_removed_on_interrupt : public ::testing::Test {
  protected:
    void SetUp() override {
        // Not const, because mkdtemp writes the name it chose over the X's.
        std::string pattern = (fs::temp_directory_path() / "feedwatch-signals-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
            std::ofstream(directory / name) << name;
        }
    }
    void TearDown() override { fs::remove_all(directory); }

    std::string path(const char* name) const { return (directory / name).string(); }

    // The names left in the directory, sorted.
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path directory;
};

TEST_F(files_removed_on_interrupt, every_named_file_goes_and_a_forgotten_one_stays) {
    // SIGQUIT dumps core by default, so it also tests that the cleanup ends the process without
    // one.
    for (const int signal_number : {SIGHUP, SIGQUIT}) {
        // The signal ends the process that raises it, so a child takes it. Its handlers and list
        // of files are its own, and the second signal starts with an empty list again.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit or by the signal. Returning would run TearDown in it and
        // delete the directory under the parent. The exit codes 1 to 4 tell which step failed.
        if (child == 0) {
            install_interrupt_cleanup();
            for (const char* name : {"a", "b", "c", "d"}) {
                if (remove_file_on_interrupt(path(name).c_str()) == NOT_REMOVED_ON_INTERRUPT) {
                    ::_exit(1);
                }
            }
            // Every place is taken until one is forgotten.
            if (remove_file_on_interrupt(path("e").c_str()) != NOT_REMOVED_ON_INTERRUPT) {
                ::_exit(2);
            }
            // Places count from 0 in the order of naming, so b holds 1; f can then take its place.
            forget_file_on_interrupt(1); // b
            if (remove_file_on_interrupt(path("f").c_str()) == NOT_REMOVED_ON_INTERRUPT) {
                ::_exit(3);
            }
            std::raise(signal_number);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_FALSE(WCOREDUMP(status));
        // b was forgotten and e never found a place, so both survive.
        EXPECT_EQ(left(), (std::vector<std::string>{"b", "e"}));
        // Makes the removed files again for the next signal.
        for (const char* name : {"a", "c", "d", "f"}) {
            std::ofstream(directory / name) << name;
        }
    }
}

} // namespace
} // namespace feedwatch
