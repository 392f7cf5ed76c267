// The user's ~/.netrc, read once a run, the first time any server asks for a
// login; servers surveyed at once share it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nntp/login.h"

namespace feedwatch {

class netrc_file {
  public:
    // The credentials for `host`, or none. The first call reads the file,
    // from whichever thread makes it; a file that others could read or change
    // is not used. A missing file is ordinary.
    std::optional<credentials> credentials_for(std::string_view host);

    // The line saying why the file is not used, once a call has read it; the
    // caller prints it, once a run.
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    std::once_flag read_;
    std::optional<std::string> text_;
    std::optional<std::string> refusal_;
};

// The file's path: $HOME/.netrc, or from the password database where HOME is
// unset or empty. None when neither names a home.
std::optional<std::string> netrc_path();

} // namespace feedwatch
