// A survey of one connected server, rendered as the report row it gives
// behind the host cell; each group entry read as the configuration reads it.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "nntp/group_entry.h"
#include "nntp/survey.h"
#include "report/news_txt.h"

namespace feedwatch::testing {

inline server_result survey_row(connection& server, std::span<const std::string> groups,
                                std::FILE* report, const login_context& login = {}) {
    std::vector<group_entry> entries;
    for (const auto& group : groups) {
        entries.push_back(read_group_entry(group));
    }
    server_result result;
    survey_server(server, entries, result, login);
    write_server_cells(report, result);
    return result;
}

} // namespace feedwatch::testing
