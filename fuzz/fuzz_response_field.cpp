// Reading a numeric field of any reply; the first byte picks the field.
#include <cstdint>
#include <string_view>

#include "nntp/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int n = data[0] % 8 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    volatile const auto value = feedwatch::response_field(text, n);
    (void)value;
    return 0;
}
