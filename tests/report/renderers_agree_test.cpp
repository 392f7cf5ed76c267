// Every renderer shows the judgement's states as they are: the check, the
// metrics, the page and the JSON document of each case of the judgement's
// table.
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/feed_values.h"
#include "report/check.h"
#include "report/json.h"
#include "report/metrics.h"
#include "report/status_page.h"
#include "support/case_name.h"
#include "support/judgement_cases.h"
#include "words/words.h"

namespace feedwatch {
namespace {

using testing::judgement_case;

// The shift from small to capital letters holds for a to z alone, so a state's word must not
// contain a space, hyphen or digit.
std::string upper_word(check_state state) {
    std::string word(state_word(state));
    for (char& c : word) {
        c = static_cast<char>(c - 'a' + 'A');
    }
    return word;
}

// Gives the state as the metrics write it, a warning as "1" for example.
std::string number_of(check_state state) {
    return std::to_string(state_number(state));
}

// "server\tgroup" (the group empty for a server's series) -> value.
std::map<std::string, std::string> series(const std::string& metrics, const std::string& name) {
    // The labels are optional, since the run's state has none, and so is the group within them.
    // The raw string has the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote.
    const std::regex line("^" + name +
                          R"re((?:\{server="([^"]*)"(?:,group="([^"]*)")?\})? ([0-9]+)$)re");
    std::map<std::string, std::string> found;
    std::size_t at = 0;
    // Goes through the text line by line and counts on a newline after the last line as well,
    // which brings `at` to the text's size and ends the loop.
    while (at < metrics.size()) {
        const auto end = metrics.find('\n', at);
        const std::string text = metrics.substr(at, end - at);
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            // A label that is not there matches as an empty string, so the run's state is found
            // under a bare tab. HELP and TYPE lines start with # and never match.
            found[match[1].str() + "\t" + match[2].str()] = match[3];
        }
        at = end + 1;
    }
    return found;
}

class renderers_agree : public ::testing::TestWithParam<judgement_case> {};

TEST_P(renderers_agree, the_check_shows_the_state_and_each_problem) {
    const auto& c = GetParam();
    // The expected states come from the case's table and not from this judgement, so a wrong
    // judgement cannot confirm itself. The wording of the problems is taken from the judgement.
    const auto judgement = judge_survey(c.outcome, c.thresholds);
    const std::string text = render_check(judgement);
    EXPECT_TRUE(text.starts_with("FEEDWATCH " + upper_word(c.run) + " - ")) << text;
    // Walks the lines after the summary: first the problems in the judgement's order, then the
    // notices, with `at` on the start of the next line each time.
    std::size_t at = text.find('\n') + 1;
    for (const auto& problem : judgement.problems) {
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at),
                  upper_word(problem.state) + ": " + problem_text(problem));
        at = text.find('\n', at) + 1;
    }
    for (const auto& notice : judgement.notices) {
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at), "NOTICE: " + problem_text(notice));
        at = text.find('\n', at) + 1;
    }
    // Nothing may follow the last notice.
    EXPECT_EQ(at, text.size()) << text;
    EXPECT_EQ(exit_status_of(judgement.state), state_number(c.run));
}

TEST_P(renderers_agree, the_metrics_show_every_server_and_cell_and_the_run) {
    const auto& c = GetParam();
    const std::string metrics = render_metrics(c.outcome, judge_survey(c.outcome, c.thresholds));
    EXPECT_EQ(series(metrics, "feedwatch_run_state"),
              (std::map<std::string, std::string>{{"\t", number_of(c.run)}}));
    // Both maps are compared whole, so a series too many fails just as a missing one does. The
    // cells are indexed by server and then by group, in the order of the outcome's own lists.
    std::map<std::string, std::string> servers;
    std::map<std::string, std::string> cells;
    for (std::size_t i = 0; i < c.outcome.servers.size(); ++i) {
        const std::string& entry = c.outcome.servers[i].entry;
        servers[entry + "\t"] = number_of(c.servers[i]);
        for (std::size_t j = 0; j < c.outcome.group_list.size(); ++j) {
            cells[entry + "\t" + c.outcome.group_list[j]] = number_of(c.cells[i][j]);
        }
    }
    EXPECT_EQ(series(metrics, "feedwatch_server_state"), servers);
    EXPECT_EQ(series(metrics, "feedwatch_group_state"), cells);
}

TEST_P(renderers_agree, the_page_colours_every_cell_by_its_state) {
    const auto& c = GetParam();
    const std::string page = render_status_page(c.outcome, judge_survey(c.outcome, c.thresholds));
    EXPECT_NE(page.find("<h1>feedwatch <span class=\"state-" + std::string(state_word(c.run)) +
                        "\">" + upper_word(c.run) + "</span></h1>"),
              std::string::npos);
    for (std::size_t i = 0; i < c.outcome.servers.size(); ++i) {
        for (std::size_t j = 0; j < c.outcome.group_list.size(); ++j) {
            const std::string word(state_word(c.cells[i][j]));
            // The search ends at the quote after the group's name and leaves the tag open, because
            // a cell may carry further attributes such as a title. Names are escaped first, as the
            // page writes them.
            EXPECT_NE(page.find("<td class=\"state-" + word + "\" data-server=\"" +
                                escaped_html(c.outcome.servers[i].entry) + "\" data-group=\"" +
                                escaped_html(c.outcome.group_list[j]) + "\""),
                      std::string::npos)
                << c.outcome.servers[i].entry << " " << c.outcome.group_list[j];
        }
    }
}

TEST_P(renderers_agree, the_json_document_holds_the_whole_judgement) {
    const auto& c = GetParam();
    const auto judgement = judge_survey(c.outcome, c.thresholds);
    // The member is copied out of the parsed document, which is gone at the end of this statement.
    const auto document = nlohmann::json::parse(render_json(c.outcome, judgement))["judgement"];
    EXPECT_EQ(document["state"], state_word(c.run));
    // The sizes are asserted, not just expected: reading a constant JSON array past its end is
    // undefined, so the test has to stop before the loop.
    ASSERT_EQ(document["servers"].size(), c.outcome.servers.size());
    for (std::size_t i = 0; i < c.outcome.servers.size(); ++i) {
        const auto& server = document["servers"][i];
        EXPECT_EQ(server["entry"], c.outcome.servers[i].entry);
        EXPECT_EQ(server["state"], state_word(c.servers[i]));
        ASSERT_EQ(server["groups"].size(), c.outcome.group_list.size());
        for (std::size_t j = 0; j < c.outcome.group_list.size(); ++j) {
            EXPECT_EQ(server["groups"][j]["name"], c.outcome.group_list[j]);
            EXPECT_EQ(server["groups"][j]["state"], state_word(c.cells[i][j]));
        }
    }
    // Order counts as well as number: problem p of the document is held against problem p of the
    // table and of the judgement.
    ASSERT_EQ(document["problems"].size(), c.problems.size());
    for (std::size_t p = 0; p < c.problems.size(); ++p) {
        const auto& problem = document["problems"][p];
        EXPECT_EQ(problem["state"], state_word(c.problems[p].state));
        EXPECT_EQ(problem["kind"], problem_kind_word(c.problems[p].kind));
        EXPECT_EQ(problem["subject"], subject_word(c.problems[p].subject));
        EXPECT_EQ(problem["text"], problem_text(judgement.problems[p]));
    }
}

// Each case runs through all four tests above and gives them its name.
INSTANTIATE_TEST_SUITE_P(rules, renderers_agree, ::testing::ValuesIn(testing::judgement_cases()),
                         testing::by_case_name{});

} // namespace
} // namespace feedwatch
