// Small views of this test process: a report stream in memory, and the count
// of descriptors it holds open.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

namespace feedwatch::testing {

// A report stream whose bytes the test reads back once it is done.
class memory_report {
  public:
    memory_report() : stream_(open_memstream(&bytes_, &length_)) {}
    ~memory_report() {
        close();
        std::free(bytes_);
    }
    memory_report(const memory_report&) = delete;
    memory_report& operator=(const memory_report&) = delete;

    std::FILE* stream() const { return stream_; }
    // Closes the stream and returns all that was written to it.
    std::string text() {
        close();
        return std::string(bytes_, length_);
    }

  private:
    void close() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
            stream_ = nullptr;
        }
    }
    char* bytes_ = nullptr;
    std::size_t length_ = 0;
    std::FILE* stream_;
};

inline std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

} // namespace feedwatch::testing
