// What an operator expects of each peer, read from the --expect file: a
// group it does not carry, its own lag limits and retention, or that it is
// left unjudged for now. A rule names a server by its host name and holds
// for every [Hosts] entry of that host, whatever its port or scheme.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feedwatch {

enum class expect_kind { not_carried, lag, retention, skip };

struct expect_rule {
    expect_kind kind = expect_kind::skip;
    std::size_t line = 0; // in the file, for what is told of it
    std::string host;
    std::string group;             // for not_carried
    std::chrono::seconds first{};  // lag's warning, or the retention expected
    std::chrono::seconds second{}; // lag's critical
};

struct peer_expectations {
    std::string path; // as given to --expect
    std::vector<expect_rule> rules;
};

// Whether a rule names this host: host names are compared without regard
// to case, as DNS does.
bool names_host(const expect_rule& rule, std::string_view host);

// The last rule of `kind` for this host, as a later line mends an earlier.
const expect_rule* rule_for(const peer_expectations& expectations, expect_kind kind,
                            std::string_view host);

// Whether the host is expected not to carry the group.
bool expected_not_carried(const peer_expectations& expectations, std::string_view host,
                          std::string_view group);

} // namespace feedwatch
