// A number's decimal text, the same in every locale.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace feedwatch {

inline std::string number_text(std::int64_t value) {
    // Room for any 64-bit decimal with its sign.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return std::string(digits.data(), end);
}

} // namespace feedwatch
