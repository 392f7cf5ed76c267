// A survey of one connected server, rendered as the report row it gives
// behind the host cell.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "nntp/survey.h"
#include "report/news_txt.h"

namespace feedwatch::testing {

inline server_result survey_row(connection& server, std::span<const std::string> groups,
                                std::FILE* report, const login_context& login = {}) {
    server_result result;
    survey_server(server, groups, result, login);
    write_server_cells(report, result);
    return result;
}

} // namespace feedwatch::testing
