// A directory of the test's own under the temporary directory, for what
// must outlive a run's scratch directory; removed with all it holds.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

namespace feedwatch::testing {

class scratch_directory {
  public:
    explicit scratch_directory(const std::string& prefix = "feedwatch-history-") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~scratch_directory() {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace feedwatch::testing
