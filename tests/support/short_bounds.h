#pragma once

#include "nntp/socket_layer.h"

namespace feedwatch::testing {

using namespace std::chrono_literals;
inline constexpr socket_bounds SHORT_SOCKET_BOUNDS{300ms, 600ms};

} // namespace feedwatch::testing
