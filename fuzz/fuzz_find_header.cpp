// Finding the Date header in any text: the value must lie inside the text and
// hold no line end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nntp/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto value = feedwatch::find_header(text, "Date:")) {
        const bool inside = value->data() >= text.data() &&
                            value->data() + value->size() <= text.data() + text.size();
        if (!inside || value->find_first_of("\r\n") != std::string_view::npos) {
            std::abort();
        }
    }
    return 0;
}
