// Reading ~/.netrc: `machine NAME` entries with `login`, `password` and
// `account` (ignored), one `default` entry, and `macdef NAME` skipped up to
// its blank line. Tokens are separated by any white space; a token may be
// written in double quotes, a backslash taking the next byte as it stands.
// Where a keyword may stand, a word that begins with '#' begins a comment that
// runs to the end of its line.
// Pure: it only reads the text.
#pragma once

#include <optional>
#include <string_view>

#include "nntp/login.h"

namespace feedwatch {

// The login and password of the first `machine` entry naming `host` (without
// regard to case), else of the `default` entry. None when the entry found
// lacks either, or when neither exists.
std::optional<credentials> find_netrc_credentials(std::string_view text, std::string_view host);

} // namespace feedwatch
