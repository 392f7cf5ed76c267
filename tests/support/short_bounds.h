#pragma once

#include "nntp/socket_layer.h"

namespace feedwatch::testing {

using namespace std::chrono_literals;
inline constexpr socket_bounds SHORT_SOCKET_BOUNDS{300ms, 600ms};
// Wide enough for TLS handshakes under a memory checker.
inline constexpr socket_bounds TLS_TEST_BOUNDS{2000ms, 5000ms};

} // namespace feedwatch::testing
