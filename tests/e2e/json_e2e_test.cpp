// The built program with --json against scripted servers that between them
// give every status, group outcome and failure: standard output is one
// document, valid against the shipped schema, that says what news.txt says.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_schema.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using nlohmann::json;
using testing::answer;
using testing::carried_group;
using testing::send_line;

// The Date of news1's misc.test article in the script below, in seconds since the epoch. The two
// must change together: 20809 days of 86400 seconds plus 30600 for 08:30 give 1797928200.
constexpr std::int64_t DEC_22_2026_0830_UTC = 1797928200;
constexpr std::int64_t HOUR = 3600;

// The cells news.txt holds for what the document says: the report's formats,
// written once more here from the document's fields alone.
std::string format(const char* pattern, const std::string& value) {
    // A result longer than 255 characters is cut off by snprintf, not overrun. The pattern must
    // hold exactly one %s, as the value is the only argument.
    char cell[256];
    std::snprintf(cell, sizeof cell, pattern, value.c_str());
    return cell;
}

// Each cell is 38 characters wide, the same as a heading made by "| %-36s", so that columns line
// up. An article cell is put together from 7 characters for the count and 31 for the rest.
std::string group_cell(const json& group) {
    // The outcomes that need no number. The lookup uses at(), so an outcome unknown here throws
    // and fails the test instead of giving an empty cell.
    static const std::map<std::string, std::string> cells = {
        {"absent", "|    Absent"},
        {"empty", "|    No articles"},
        {"no_reply", "|    No reply"},
        {"reading_refused", "|    Reading refused"},
        {"login_required", "|    Login required"},
        {"login_refused", "|    Login refused"}};
    if (group["outcome"] != "articles") {
        return format("%-38s", cells.at(group["outcome"]));
    }
    // The count is right-aligned in five places: 934 gives "|  934,".
    std::string cell = format("|%5s,", std::to_string(group["count"].get<std::int64_t>()));
    // The member has to be in the document even when nothing failed, because operator[] on a const
    // json may not be asked for a missing key. A value that equals none of the three names, such
    // as null, falls through to the date.
    const json& failure = group["failure"];
    if (failure == "article_not_retrieved") {
        return cell + format("%-31s", " Article not retrieved");
    }
    if (failure == "header_not_retrieved") {
        return cell + format("%-31s", " Header not retrieved");
    }
    if (failure == "no_date") {
        // Right-aligned, unlike the two failures above, so the dots stand at the cell's end.
        return cell + format("%31s", "  ...");
    }
    // The precision cuts the date, with its leading blank, to 29 characters, and two blanks
    // follow. "Tue, 22 Dec 2026 08:30:00 +0000 (UTC)" ends as "+0", and a date in GMT ends as
    // "GM".
    return cell + format("%29.29s  ", " " + group["newest"]["date"].get<std::string>());
}

// Builds the whole report from the document: a heading, then one row per server in the document's
// order. The newline goes before each row, so the text ends without one.
std::string report_from(const json& document) {
    std::string report = "               Host               ";
    for (const auto& group : document["groups"]) {
        report += format("| %-36s", group.get<std::string>());
    }
    // The first two cells are 13 characters, which with the entry's 21 make the 34 of the "Host"
    // heading. The others end their row, so they need no padding.
    static const std::map<std::string, std::string> status_cells = {
        {"posting", " posting ok  "},
        {"no_posting", " no posting  "},
        {"refused", " - Connection refused"},
        {"no_response", " - No respond"},
        {"no_greeting", ""}};
    for (const auto& server : document["servers"]) {
        report += format("\n%-21s", server["entry"].get<std::string>()) +
                  status_cells.at(server["status"]);
        // A server that was asked no group must have an empty array here; any element would add a
        // cell to a row that news.txt ends after the status.
        for (const auto& group : server["groups"]) {
            report += group_cell(group);
        }
    }
    return report;
}

// The example of README and man page that prints each server's lag per group:
// its jq command, as both give it.
std::string documented_jq_command() {
    // The last three characters, "jq ", belong to the command to be returned. That is why both
    // substr calls below step back by 3.
    const std::string example_start = "feedwatch --json | jq ";
    std::string readme_command;
    std::ifstream readme(FEEDWATCH_SOURCE_DIR "/README.md");
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("    " + example_start)) {
            // Skips the four blanks of the Markdown code block and all of the example's start but
            // "jq ": 4 + 22 - 3 = 23. If several lines match, the last one counts.
            readme_command = line.substr(4 + example_start.size() - 3);
        }
    }
    std::string manual_command;
    std::ifstream manual(FEEDWATCH_SOURCE_DIR "/doc/feedwatch.1");
    // The order matters: were \e turned into a backslash first, a minus after it would look like
    // an escaped minus and the backslash would be lost.
    for (std::string line; std::getline(manual, line);) {
        // Roff's escapes for a minus and a backslash.
        for (const auto& [escape, plain] : {std::pair{"\\-", "-"}, std::pair{"\\e", "\\"}}) {
            for (std::size_t at; (at = line.find(escape)) != std::string::npos;) {
                // Two characters become one, so the line shrinks with each replacement and the
                // search comes to an end.
                line.replace(at, 2, plain);
            }
        }
        if (line.starts_with(example_start)) {
            manual_command = line.substr(example_start.size() - 3);
        }
    }
    // Two empty strings are equal too, so this passes when neither text has the example. The
    // caller's check for a leading "jq " catches that case.
    EXPECT_EQ(manual_command, readme_command) << "README and man page differ";
    return readme_command;
}

// The output of `command` run by the shell with `input` on its standard input.
std::string filtered(const std::string& command, const std::string& input) {
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("feedwatch-jq-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // shell opens the file.
    std::ofstream(path, std::ios::binary) << input;
    std::string output;
    // The redirection is put after the command, so the command must be a single one; in a pipeline
    // only the last part would get the input. Only standard output is collected. If popen fails,
    // the result is empty.
    if (std::FILE* pipe = popen((command + " < '" + path.string() + "'").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, got);
        }
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return output;
}

// Gives each test a home directory of its own with a .netrc in it. A test has to pass that
// directory as HOME for the program to look there.
class json_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        FEEDWATCH_NEEDS_NAMESPACES();
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char pattern[] = "/tmp/feedwatch-json-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        const std::string netrc = home + "/.netrc";
        std::ofstream(netrc) << "machine in.tls.test login reader password " << password << "\n";
        chmod(netrc.c_str(), 0600);
    }
    void TearDown() override { std::filesystem::remove_all(home); }

    // Written to .netrc and later searched for in the program's output, so both uses must take it
    // from here.
    const std::string password = "json-Secret-7";
    std::string home;
};

TEST_F(json_e2e, every_status_and_outcome_as_news_txt_says_it) {
    testing::survey_setup setup;
    setup.arguments = {"--json", "--articles", "0"};
    setup.environment = "HOME=" + home;
    // The order of the hosts gives servers[0] to servers[7] in the checks below, and the order of
    // the groups is the order in which each script answers. The stray first line is there for the
    // note about feedwatch.ini:1.
    setup.config =
        "stray line\n[Hosts]\nnews1\n127.0.0.3\nrefused.test\n127.0.0.5\n127.0.0.6\n127.0.0.7\n"
        "127.0.0.8\nnntps://in.tls.test\n"
        "[Groups]\nmisc.test\nalt.test\nnews.groups\na.b.c\nfeedwatch.test\n";
    // Scripts are keyed by address, so the names in the configuration are mapped to loopback
    // addresses here.
    setup.hosts = "127.0.0.2 news1\n127.0.0.4 refused.test\n127.0.0.9 in.tls.test\n";
    // Every GROUP is answered with 480; after one login refused, none is tried again.
    std::string login_first;
    for (int group = 0; group < 5; ++group) {
        login_first += answer("480 authentication required");
    }
    const std::string login_once = answer("480 authentication required");
    setup.servers = {
        {"127.0.0.2",
         send_line("200 news1 ready") +
             carried_group("misc.test", 934, 934, "Tue, 22 Dec 2026 08:30:00 +0000 (UTC)") +
             answer("411 no such group") + answer("211 0 0 0 news.groups") +
             answer("211 17 1 17 a.b.c") + answer("423 no such article") +
             answer("211 5 1 5 feedwatch.test") + answer("223 5 <5@x>") + "read\n" +
             send_line("221 5 <5@x>\\r\\nFrom: x\\r\\n.")},
        {"127.0.0.3", send_line("201 no posting") +
                          carried_group("misc.test", 12, 40, "Tue, 22 Dec 2026 07:30:00 GMT") +
                          answer("211 3 1 3 alt.test") + answer("223 3 <3@x>") +
                          "read\nsend 221 3 <3@x>\\r\\nFrom: x\\r\\n\ncut\n"},
        {"127.0.0.4", send_line("502 access denied") + "hold\n"},
        {"127.0.0.6", "close\n"},
        {"127.0.0.7",
         send_line("200 transit") + answer("401 MODE-READER") + answer("502 no reading")},
        {"127.0.0.8", send_line("200 ready") + login_first},
        {"127.0.0.9",
         send_line("200 tls ready") + login_once + answer("381 password") + answer("481 no") +
             login_first,
         563, "server"},
    };
    const auto result = testing::run_survey(setup);
    // Servers that refuse, stay silent or want a login are results of the survey, not failures of
    // the run.
    EXPECT_EQ(result.exit_status, 0);
    const std::string absent = "|    Absent                           ";
    const std::string no_reply = "|    No reply                         ";
    // One cell for each of the five groups, for servers that treat them all alike.
    const auto refused_row = [](const std::string& cell) {
        std::string cells;
        for (int i = 0; i < 5; ++i) {
            cells += cell;
        }
        return cells;
    };
    // The text is spelled out here and not made with group_cell, so a wrong format there cannot
    // hide on both sides. The assertion also stops the test before the report is dereferenced
    // below.
    ASSERT_EQ(result.report,
              "               Host               | misc.test                           "
              "| alt.test                            | news.groups                         "
              "| a.b.c                               | feedwatch.test                      "
              "\nnews1                 posting ok  |  934, Tue, 22 Dec 2026 08:30:00 +0  " +
                  absent + "|    No articles                      " +
                  "|   17, Article not retrieved         |    5,                            ..." +
                  "\n127.0.0.3             no posting  |   12, Tue, 22 Dec 2026 07:30:00 GM  " +
                  "|    3, Header not retrieved          " + no_reply + no_reply + no_reply +
                  "\nrefused.test          - Connection refused"
                  "\n127.0.0.5             - No respond"
                  "\n127.0.0.6            "
                  "\n127.0.0.7             posting ok  " +
                  refused_row("|    Reading refused                  ") +
                  "\n127.0.0.8             posting ok  " +
                  refused_row("|    Login required                   ") +
                  "\nnntps://in.tls.test   posting ok  " +
                  refused_row("|    Login refused                    "));

    // The parser would accept blanks around the document, so its first and last characters are
    // checked on the text itself.
    ASSERT_TRUE(result.console.starts_with("{\n") && result.console.ends_with("\n}\n"))
        << result.console;
    const json document = json::parse(result.console); // one document, nothing around it
    EXPECT_EQ(testing::schema_problems(result.console), "");
    // With the report already held against literal text, this shows that the document has enough
    // in it to rebuild news.txt exactly.
    EXPECT_EQ(report_from(document), *result.report);
    // The login at in.tls.test takes its password from .netrc, and nothing of it may show in the
    // document.
    EXPECT_EQ(result.console.find(password), std::string::npos);

    EXPECT_EQ(document["schema"], 1);
    // Compared as a whole array: there is just this one note at the top, and problems with a
    // server stand in that server's own notes.
    EXPECT_EQ(document["notes"], json::parse(R"([{"kind": "failure", "text":
                  "feedwatch.ini:1: line ignored: not under [Hosts] or [Groups]"}])"));
    EXPECT_LE(document["started"], document["finished"]);
    const json& servers = document["servers"];
    // Stops the test on a wrong size, since the indexes up to 7 below would otherwise read past
    // the array.
    ASSERT_EQ(servers.size(), 8u);
    const json& freshest = servers[0]["groups"][0]["newest"];
    EXPECT_EQ(freshest["number"], 934);
    EXPECT_EQ(freshest["date"], "Tue, 22 Dec 2026 08:30:00 +0000 (UTC)");
    EXPECT_EQ(freshest["utc"], DEC_22_2026_0830_UTC);
    EXPECT_EQ(freshest["utc_iso"], "2026-12-22T08:30:00Z");
    EXPECT_EQ(freshest["lag_seconds"], 0);
    // Worked out from the document's own start time, so the check does not depend on when the test
    // runs. With a clock set before the article's date the number is negative, hence the signed
    // type.
    EXPECT_EQ(freshest["age_seconds"],
              document["started"].get<std::int64_t>() - DEC_22_2026_0830_UTC);
    const json& behind = servers[1]["groups"][0];
    // The count is 12 though the numbers run from 1 to 40: the two are reported separately and
    // need not agree.
    EXPECT_EQ(behind["first"], 1);
    EXPECT_EQ(behind["last"], 40);
    // The lag is the distance to the freshest article of the same group: 08:30 on news1 less 07:30
    // here is 3600 seconds, and news1 itself has 0.
    EXPECT_EQ(behind["newest"]["lag_seconds"], HOUR);
    // The article was found but has no date: its number stays, and each value that depends on the
    // date is null and not left out.
    EXPECT_EQ(servers[0]["groups"][4]["newest"],
              json::parse(R"({"number": 5, "date": null, "utc": null, "utc_iso": null,
                              "age_seconds": null, "lag_seconds": null})"));
    EXPECT_EQ(servers[0]["greeting"]["code"], 200);
    EXPECT_EQ(servers[0]["greeting"]["text"], "200 news1 ready");
    // A scripted server on loopback greets at once.
    EXPECT_GE(servers[0]["greeting"]["seconds"], 0.0);
    EXPECT_LT(servers[0]["greeting"]["seconds"], 5.0);
    EXPECT_EQ(servers[0]["address"], "127.0.0.2:119");
    EXPECT_EQ(servers[3]["notes"][0]["text"],
              "Could not connect to 127.0.0.5:119: Connection refused");
    EXPECT_EQ(servers[4]["greeting"], nullptr);
    // The script answers 401 first and 502 next; the code kept is the second one.
    EXPECT_EQ(servers[5]["reader_mode"], json::parse(R"({"code": 502})"));
    EXPECT_EQ(servers[6]["login"], "required");
    EXPECT_EQ(servers[7]["login"], "refused");
    EXPECT_EQ(servers[7]["scheme"], "nntps");
    EXPECT_EQ(servers[7]["port"], 563);
    // Which protocol is agreed on depends on the TLS library, so only its presence is checked.
    EXPECT_FALSE(servers[7]["tls"]["protocol"].get<std::string>().empty());

    const std::string jq = documented_jq_command();
    ASSERT_TRUE(jq.starts_with("jq ")) << jq;
    // Only misc.test has dates, on the first two servers; the servers asked
    // no group have a line each too.
    std::string lags;
    // Five servers with five groups each and three with a single line make 28 lines, in the order
    // of the configuration.
    for (const std::string server : {"news1", "127.0.0.3", "refused.test", "127.0.0.5", "127.0.0.6",
                                     "127.0.0.7", "127.0.0.8", "nntps://in.tls.test"}) {
        if (server == "refused.test" || server == "127.0.0.5" || server == "127.0.0.6") {
            lags += server + " - -\n";
            continue;
        }
        for (const std::string group :
             {"misc.test", "alt.test", "news.groups", "a.b.c", "feedwatch.test"}) {
            // feedwatch.test on news1 has an article, but without a date it has no lag either and
            // gets a dash.
            const char* lag = group != "misc.test"    ? "-"
                              : server == "news1"     ? "0"
                              : server == "127.0.0.3" ? "3600"
                                                      : "-";
            lags += server + " " + group + " " + lag + "\n";
        }
    }
    // Runs the command just as it is documented, so jq must be installed where the tests run.
    EXPECT_EQ(filtered(jq, result.console), lags);
}

// One way for a run to fail. The error is compared in full with the document's "error" member.
struct early_end_case {
    const char* name;
    bool config_present;
    bool report_is_directory;
    testing::work_directory directory;
    int exit_status;
    const char* error;
    // Left null, the run gets no --prometheus option.
    const char* metrics_path = nullptr;
};

TEST_F(json_e2e, a_run_that_ends_early_or_whose_report_fails_still_prints_one_document) {
    // The first two end with 10 before a server is asked. The last two end with 255 after the
    // survey, when its results are written.
    const early_end_case cases[] = {
        {"no configuration", false, false, testing::work_directory::writable, 10,
         "Can't create input file: cannot read feedwatch.ini: No such file or directory"},
        {"report not creatable", true, true, testing::work_directory::writable, 10,
         "Can't create output file: cannot write news.txt: Is a directory"},
        {"a full disk", true, false, testing::work_directory::full, 255, "Can't write output file"},
        {"metrics not writable", true, false, testing::work_directory::writable, 255,
         "Can't write metrics file", "no-such-directory/feedwatch.prom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::survey_setup setup;
        setup.arguments = {"--json", "--articles", "0"};
        if (c.metrics_path != nullptr) {
            setup.arguments.insert(setup.arguments.end(), {"--prometheus", c.metrics_path});
        }
        if (c.config_present) {
            setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
        }
        setup.report_is_directory = c.report_is_directory;
        setup.directory = c.directory;
        const auto result = testing::run_survey(setup);
        EXPECT_EQ(result.exit_status, c.exit_status);
        // A document cut short makes parse throw, which fails the test.
        const json document = json::parse(result.console);
        EXPECT_EQ(document["error"], c.error);
        // Shows how far the run came: no servers with status 10, the one configured server with
        // 255.
        EXPECT_EQ(document["servers"].size(), c.exit_status == 10 ? 0u : 1u);
        EXPECT_EQ(testing::schema_problems(result.console), "");
    }
}

TEST_F(json_e2e, a_quiet_run_tells_its_problems_on_standard_error_beside_the_document) {
    testing::survey_setup setup;
    setup.arguments = {"--json", "-q", "--articles", "0"};
    setup.config = "stray line\n[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    const json document = json::parse(result.console);
    EXPECT_EQ(document["servers"][0]["status"], "no_response");
    // Compared in full, so nothing else may be printed. A problem with a server carries the
    // server's name after the program's, while one with the configuration carries file and line.
    EXPECT_EQ(result.errors,
              "feedwatch: feedwatch.ini:1: line ignored: not under [Hosts] or [Groups]\n"
              "feedwatch: 127.0.0.2: Could not connect to 127.0.0.2:119: Connection refused\n"
              "feedwatch: 127.0.0.2: Error connecting socket!!\n");
}

// Here no document is printed at all: with wrong options standard output stays empty and the
// status is 2. The configuration is valid, so the option is the only thing to complain about.
TEST_F(json_e2e, a_usage_error_stays_on_standard_error) {
    testing::survey_setup setup;
    setup.arguments = {"--json", "--no-such-option"};
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.console, "");
    EXPECT_TRUE(testing::holds(result.errors, "--no-such-option"));
}

} // namespace
} // namespace feedwatch
