// The system's text for an errno value, safe to call from any thread
// (strerror may share one buffer between threads).
#pragma once

#include <array>
#include <cstring>
#include <string>

namespace feedwatch {

inline constexpr std::size_t SYSTEM_ERROR_TEXT_SIZE = 256;

inline std::string system_error_text(int error) {
    std::array<char, SYSTEM_ERROR_TEXT_SIZE> buffer{};
    // The GNU form returns the text, in the buffer or in static storage.
    return ::strerror_r(error, buffer.data(), buffer.size());
}

} // namespace feedwatch
