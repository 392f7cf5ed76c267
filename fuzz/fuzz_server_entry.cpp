// The [Hosts] entry reader over any text: it never fails badly, and what it
// accepts is a usable host and port.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nntp/server_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reading = feedwatch::read_server_entry(text);
    if (reading.entry) {
        if (reading.entry->host.empty() || reading.entry->port == 0 || !reading.error.empty() ||
            reading.entry->host.size() > text.size()) {
            std::abort();
        }
    } else if (reading.error.empty()) {
        std::abort();
    }
    return 0;
}
