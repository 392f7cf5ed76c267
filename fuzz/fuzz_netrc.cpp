// The .netrc reader over any text: it never fails badly, and what it finds
// is text that stood in the file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/netrc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The host is the first line, the file the rest.
    const std::size_t line_end = text.find('\n');
    const std::string_view host = text.substr(0, line_end);
    const std::string_view file =
        line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
    const auto found = feedwatch::find_netrc_credentials(file, host);
    if (found && found->login.size() + found->password.size() > file.size()) {
        std::abort();
    }
    return 0;
}
