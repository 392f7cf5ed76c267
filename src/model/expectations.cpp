/*
 * Looks up the operator's rules for a host by linear search, with every lookup going through
 * names_host so that host names compare alike throughout.
 */
#include "model/expectations.h"

#include <algorithm>

namespace feedwatch {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

bool names_host(const expect_rule& rule, std::string_view host) {
    // An entry without a host matches no rule.
    return !host.empty() && same_name(rule.host, host);
}

const expect_rule* rule_for(const peer_expectations& expectations, expect_kind kind,
                            std::string_view host) {
    // Searching from the back makes the later of two rules of one kind win.
    const auto found = std::find_if(
        expectations.rules.rbegin(), expectations.rules.rend(),
        [&](const expect_rule& rule) { return rule.kind == kind && names_host(rule, host); });
    return found == expectations.rules.rend() ? nullptr : &*found;
}

bool expected_not_carried(const peer_expectations& expectations, std::string_view host,
                          std::string_view group) {
    // Unlike the host, the group must match exactly, case included.
    return std::any_of(expectations.rules.begin(), expectations.rules.end(),
                       [&](const expect_rule& rule) {
                           return rule.kind == expect_kind::not_carried && names_host(rule, host) &&
                                  rule.group == group;
                       });
}

} // namespace feedwatch
