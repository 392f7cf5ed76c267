// What a survey needs to log in when a server asks (480): where credentials
// come from, looked up only then.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace feedwatch {

struct credentials {
    std::string login;
    std::string password;
};

// Credentials for a host, or none; called at most once a connection.
using credentials_lookup = std::function<std::optional<credentials>(std::string_view host)>;

struct login_context {
    std::string_view host; // the entry's host as written, for the lookup
    credentials_lookup lookup{};
};

} // namespace feedwatch
