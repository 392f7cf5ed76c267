// The expectations reader over any text: it never fails badly, every rule
// holds words that stood in the text, and every line it tells is one of it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/expect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto reading = feedwatch::read_expectations(text, "rules");
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const auto& rule : reading.expectations.rules) {
        const bool stood = text.find(rule.host) != std::string_view::npos &&
                           text.find(rule.group) != std::string_view::npos;
        if (rule.host.empty() || !stood || rule.line == 0 || rule.line > lines ||
            (rule.kind == feedwatch::expect_kind::lag && rule.first > rule.second)) {
            std::abort();
        }
    }
    for (const auto& fault : reading.faults) {
        if (fault.line == 0 || fault.line > lines || fault.file != "rules") {
            std::abort();
        }
    }
    return 0;
}
