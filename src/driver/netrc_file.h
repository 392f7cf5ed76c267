// The user's ~/.netrc, read once, the first time a server asks for a login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nntp/login.h"

namespace feedwatch {

class netrc_file {
  public:
    // The credentials for `host`, or none. The first call reads the file; a
    // file that others could read or change is not used, with one line saying
    // why. A missing file is ordinary and says nothing.
    std::optional<credentials> credentials_for(std::string_view host);

  private:
    bool read_ = false;
    std::optional<std::string> text_;
};

// The file's path: $HOME/.netrc, or from the password database where HOME is
// unset or empty. None when neither names a home.
std::optional<std::string> netrc_path();

} // namespace feedwatch
