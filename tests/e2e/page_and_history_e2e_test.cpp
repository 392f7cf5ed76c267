// The built program with --history and --html against scripted servers: the
// rows sqlite3 reads back are what the JSON document said, old runs go, runs
// at once all land, a file not ours stays as it was, the documented queries
// answer; a real browser reads the page.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/history_scratch.h"
#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using nlohmann::json;
using testing::carried_group;
using testing::holds;
using testing::lines_of;
using testing::mail_date;
using testing::output_of;
using testing::query;
using testing::quoted;
using testing::scratch_directory;
using testing::send_line;
using testing::survey_setup;

// In seconds. The 64-bit type keeps products such as 31 * DAY = 2678400 in the type the ages use,
// ready for std::to_string to put into SQL.
constexpr std::int64_t DAY = 86400;

// Replaces what the file held. The stream is a temporary, closed and flushed at the end of the
// statement, so a program started next sees the whole text. An empty text still creates the file,
// which the tests of planted companions rely on.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Two servers that carry misc.test (the second half an hour behind), neither
// alt.test, and one that is not there.
survey_setup three_servers() {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4\n[Groups]\nmisc.test\nalt.test\n";
    const auto server = [](const char* address, std::int64_t count, std::int64_t age) {
        // The replies stand in the order of [Groups]: misc.test is answered first, then the 411
        // answers alt.test. A change to the group order in the configuration needs the same change
        // here.
        return testing::news_server{address,
                                    send_line("200 ready") +
                                        carried_group("misc.test", count, count, mail_date(age)) +
                                        testing::answer("411 no such group")};
    };
    setup.servers = {server("127.0.0.2", 20, 60), server("127.0.0.3", 19, 1860)};
    return setup;
}

class page_and_history_e2e : public ::testing::Test {
  protected:
    // GoogleTest calls this before each test body, and does not run the body when a skip or a
    // fatal failure is raised here. The condition therefore holds for the whole fixture.
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
    // GoogleTest builds a new fixture object for each test, so a history.db made in one test is
    // not seen by the next, and run ids can be expected to start at 1.
    scratch_directory directory;
};

// Each run's rows, as sqlite3 reads them, say what its JSON document says.
void expect_rows_match(const std::string& database, std::int64_t run_id, const json& document) {
    const std::string run = std::to_string(run_id);
    // The expected row is built as JSON text: dump() writes numbers bare and strings quoted, so
    // the comparison also fails when a column comes back with another type than the document's.
    EXPECT_EQ(query(database, "SELECT started, finished, version FROM runs WHERE run_id = " + run),
              json::parse("[{\"started\":" + document["started"].dump() +
                          ",\"finished\":" + document["finished"].dump() +
                          ",\"version\":" + document["version"].dump() + "}]"));
    json servers = json::array();
    json groups = json::array();
    // Builds what the two tables should hold by walking the document in its own order. The index i
    // is the server's position, which ties a group row to its server; the queries below sort by it
    // so that the arrays can be compared whole.
    for (std::size_t i = 0; i < document["servers"].size(); ++i) {
        const json& server = document["servers"][i];
        servers.push_back(
            {{"position", i}, {"entry", server["entry"]}, {"status", server["status"]}});
        for (const json& group : server["groups"]) {
            // One null object in the document stands for a NULL in each column taken from it: a
            // null freshness gives NULL in freshness_utc, age_seconds and lag_seconds. The test
            // for null has to come first, because looking up a key in a const null json throws.
            const auto field = [&](const char* object, const char* name) {
                return group[object].is_null() ? json(nullptr) : group[object][name];
            };
            groups.push_back({{"server_position", i},
                              {"name", group["name"]},
                              {"outcome", group["outcome"]},
                              {"count", group["count"]},
                              {"newest_utc", field("newest", "utc")},
                              {"freshness_utc", field("freshness", "utc")},
                              {"age_seconds", field("freshness", "age_seconds")},
                              {"lag_seconds", field("freshness", "lag_seconds")},
                              {"asked", field("propagation", "asked")},
                              {"missing", field("propagation", "missing")}});
        }
    }
    EXPECT_EQ(query(database, "SELECT position, entry, status FROM server_results WHERE run_id = " +
                                  run + " ORDER BY position"),
              servers);
    // Sorting by rowid within a server gives the rows in the order they were inserted, so the
    // groups must also have been stored in the document's order, not just with the right values.
    EXPECT_EQ(query(database,
                    "SELECT server_position, name, outcome, count, newest_utc, freshness_utc, "
                    "age_seconds, lag_seconds, asked, missing FROM group_results WHERE run_id = " +
                        run + " ORDER BY server_position, rowid"),
              groups);
}

TEST_F(page_and_history_e2e, two_runs_land_as_their_documents_say) {
    const std::string database = directory.file("history.db");
    auto setup = three_servers();
    // --json puts the document on the console, where it can be parsed and compared with the rows
    // that the same run adds to the history.
    setup.arguments = {"--json", "--articles", "0", "--history", database};
    std::vector<json> documents;
    for (int run = 0; run < 2; ++run) {
        const auto result = testing::run_survey(setup);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        documents.push_back(json::parse(result.console));
        // The second run: 127.0.0.3 has caught up.
        setup.servers[1].script = setup.servers[0].script;
    }
    // The schema version the program writes. The newer.db case further down uses 5, one above it,
    // so a change of version has to be made in both places.
    EXPECT_EQ(query(database, "PRAGMA user_version"), json::parse(R"([{"user_version":4}])"));
    // WAL mode is kept in the database file itself, so a separate sqlite3 connection opened after
    // the run still reports it.
    EXPECT_EQ(query(database, "PRAGMA journal_mode"), json::parse(R"([{"journal_mode":"wal"}])"));
    expect_rows_match(database, 1, documents[0]);
    expect_rows_match(database, 2, documents[1]);
    // The judgement's states: absent is a warning, no response critical.
    EXPECT_EQ(query(database, "SELECT run_id, server_position, name, state FROM group_results "
                              "WHERE name = 'misc.test' ORDER BY run_id, server_position"),
              json::parse(R"([
        {"run_id":1,"server_position":0,"name":"misc.test","state":"ok"},
        {"run_id":1,"server_position":1,"name":"misc.test","state":"ok"},
        {"run_id":2,"server_position":0,"name":"misc.test","state":"ok"},
        {"run_id":2,"server_position":1,"name":"misc.test","state":"ok"}])"));
    EXPECT_EQ(query(database, "SELECT run_id, position, state FROM server_results ORDER BY "
                              "run_id, position"),
              json::parse(R"([{"run_id":1,"position":0,"state":"warning"},
        {"run_id":1,"position":1,"state":"warning"},{"run_id":1,"position":2,"state":"critical"},
        {"run_id":2,"position":0,"state":"warning"},{"run_id":2,"position":1,"state":"warning"},
        {"run_id":2,"position":2,"state":"critical"}])"));
}

TEST_F(page_and_history_e2e, keep_deletes_the_runs_started_before_it) {
    const std::string database = directory.file("history.db");
    auto setup = three_servers();
    setup.arguments = {"-q", "--articles", "0", "--history", database};
    ASSERT_EQ(testing::run_survey(setup).exit_status, 0);
    ASSERT_EQ(testing::run_survey(setup).exit_status, 0);
    // The first run as if it had been 31 days ago.
    query(database,
          "UPDATE runs SET started = started - " + std::to_string(31 * DAY) + " WHERE run_id = 1");
    // The cut lies 30 days = 2592000 s back. Run 1 now starts 2678400 s back, a day beyond it,
    // while run 2 is seconds old, so just run 1 goes. This run adds its own rows as run 3.
    setup.arguments = {"-q", "--articles", "0", "--history", database, "--keep", "30d"};
    const auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_FALSE(holds(result.errors, "cannot write"));
    EXPECT_EQ(query(database, "SELECT run_id FROM runs"),
              json::parse(R"([{"run_id":2},{"run_id":3}])"));
    // The rows that hang on a run have to go with it. DISTINCT folds the several rows of a run
    // into one, so a single row left over from run 1 would show as an extra element here and in
    // group_results.
    EXPECT_EQ(query(database, "SELECT DISTINCT run_id FROM server_results ORDER BY run_id"),
              json::parse(R"([{"run_id":2},{"run_id":3}])"));
    EXPECT_EQ(query(database, "SELECT DISTINCT run_id FROM group_results ORDER BY run_id"),
              json::parse(R"([{"run_id":2},{"run_id":3}])"));
}

TEST_F(page_and_history_e2e, runs_started_at_once_all_land) {
    const std::string database = directory.file("history.db");
    auto setup = three_servers();
    // Neither host has a scripted server, so the four programs have no dialogue to share between
    // them. Servers that do not answer are a result like another: the run still records them and
    // ends with 0.
    setup.config = "[Hosts]\n127.0.0.4\n127.0.0.5\n[Groups]\nmisc.test\n";
    setup.servers.clear();
    // Four programs at once, from a new database on: each makes it or finds it
    // made, and waits for the others' transactions.
    setup.launcher = "sh -c 'for i in 1 2 3; do \"$0\" \"$@\" >/dev/null 2>&1 & done; "
                     "\"$0\" \"$@\"; s=$?; wait; exit $s'";
    // The shell receives the program as $0 and these arguments as "$@", and passes them to all
    // four copies. The status of the foreground copy is saved in s before wait, which would
    // overwrite $?, and wait keeps the shell alive until the background copies have finished their
    // writes.
    setup.arguments = {"-q", "--articles", "0", "--history", database};
    const auto result = testing::run_survey(setup);
    // This is the status of the foreground copy alone. The other three run with their output and
    // status dropped, so a failure of one of them shows as a missing run in the counts below.
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(query(database, "SELECT count(*) AS runs FROM runs"), json::parse(R"([{"runs":4}])"));
    // Four runs of two hosts each make 4 * 2 = 8 rows. A run recorded without its servers would
    // leave the count of runs right and this one short.
    EXPECT_EQ(query(database, "SELECT count(*) AS servers FROM server_results"),
              json::parse(R"([{"servers":8}])"));
}

// One server with nothing wrong: what a file not written adds stands alone.
survey_setup one_good_server() {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {
        {"127.0.0.2", send_line("200 ready") + carried_group("misc.test", 20, 20, mail_date(60))}};
    // A marker for the callers: a run that goes on despite an unwritten file must replace it,
    // while a run refused at the start must leave it as it is.
    setup.existing_report = "previous report";
    return setup;
}

// A file a run cannot write is told as the metrics file is, in each form of
// run: a console line, a line on standard error under -q, the JSON error, an
// UNKNOWN problem; the status is 255 and news.txt is replaced all the same.
void expect_told(survey_setup setup, const std::vector<std::string>& arguments,
                 const std::string& line, const std::string& quiet_line,
                 const std::string& json_error, const std::string& check_line) {
    // Runs one form of the program: its own flag first, then the common arguments. Each call
    // assigns setup.arguments anew, so no flag of the form before is carried over, and setup is
    // this function's own copy, so the caller's stays unchanged.
    const auto run = [&](std::vector<std::string> form) {
        // The scripted servers answer the plain dialogue only.
        form.insert(form.end(), {"--articles", "0"});
        form.insert(form.end(), arguments.begin(), arguments.end());
        setup.arguments = form;
        return testing::run_survey(setup);
    };
    auto result = run({});
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_TRUE(holds(result.console, "\n" + line + "\n"));
    // Guards the dereference on the next line. A failed ASSERT returns from this function only;
    // the test that called it goes on with its next statement.
    ASSERT_TRUE(result.report);
    EXPECT_NE(*result.report, "previous report");

    result = run({"-q"});
    EXPECT_EQ(result.exit_status, 255);
    // Compared whole, not searched: under -q the one line must be all there is on standard error,
    // and the console must stay empty.
    EXPECT_EQ(result.errors, quiet_line + "\n");
    EXPECT_EQ(result.console, "");

    result = run({"--json"});
    EXPECT_EQ(result.exit_status, 255);
    // The JSON error is the short text without path or reason, unlike the console line: "Can't
    // write history file" here, "Can't write history file <path>: <reason>" there.
    EXPECT_EQ(json::parse(result.console)["error"], json_error);

    result = run({"--check"});
    // Monitoring plugins report with 0 to 3, where 3 means UNKNOWN, so the 255 of the other forms
    // would be out of range for the engine that runs the check.
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_TRUE(holds(result.console, "FEEDWATCH UNKNOWN - " + check_line + " |"));
    // The problem is told twice: in the status line before the bar that opens the performance
    // data, and again as the last line with its state in front.
    EXPECT_EQ(lines_of(result.console).back(), "UNKNOWN: " + check_line);
}

// A file that a history path may wrongly lead to. `reason` is the end that the console line and
// the -q line share, after the path. `sql` is used when `content` is empty, so the text file
// leaves it empty.
struct foreign_file {
    const char* name;
    std::string content; // empty: made by sqlite3 from `sql`
    const char* sql;
    const char* reason;
};

TEST_F(page_and_history_e2e, a_file_not_ours_is_left_byte_for_byte) {
    // Three ways to be refused: no database at all, a version one above the program's 4 in a file
    // that does have a table named runs, and a database with its user_version still 0 and someone
    // else's table.
    const std::vector<foreign_file> files{
        {"notes.txt", "my notes, not a database\n", "", "not an SQLite database"},
        {"newer.db", "", "CREATE TABLE runs (x); PRAGMA user_version = 5;",
         "written by a newer feedwatch (user_version 5)"},
        {"other.db", "", "CREATE TABLE accounts (name TEXT);", "not a feedwatch history"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = directory.file(file.name);
        if (file.content.empty()) {
            // Both the path and the SQL pass through a shell, so both are quoted; the semicolons
            // and parentheses in the SQL would otherwise be read by the shell.
            output_of("sqlite3 " + quoted(path) + " " + quoted(file.sql));
        } else {
            write_text(path, file.content);
        }
        // Without this ASSERT a file that was not made would pass the comparison below, since two
        // empty optionals are equal.
        const auto before = testing::read_whole_file(path);
        ASSERT_TRUE(before);
        expect_told(one_good_server(), {"--history", path},
                    "Can't write history file " + path + ": " + file.reason,
                    "feedwatch: cannot write " + path + ": " + file.reason,
                    "Can't write history file", "history " + path + " not written");
        EXPECT_EQ(testing::read_whole_file(path), before);
        // A refusal must leave nothing beside the file either: SQLite creates these companions
        // when it begins to write to a database.
        EXPECT_FALSE(fs::exists(path + "-wal"));
        EXPECT_FALSE(fs::exists(path + "-journal"));
    }
}

TEST_F(page_and_history_e2e, a_page_that_cannot_be_written_is_told_as_the_metrics_file_is) {
    // A relative path whose directory does not exist in the run's working directory, so opening it
    // fails with the system's own message, which the expected lines quote.
    const std::string page = "no-such-directory/status.html";
    expect_told(one_good_server(), {"--html", page},
                "Can't write status page " + page + ": No such file or directory",
                "feedwatch: cannot write " + page + ": No such file or directory",
                "Can't write status page", "status page " + page + " not written");
}

// An engine's command pipe that no one reads is not waited for: the run goes
// on and tells it, as any output not written.
TEST_F(page_and_history_e2e, nagios_results_not_written_are_told_as_the_page_is) {
    const std::string fifo = directory.file("nagios.cmd");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for writing blocks until some process opens it for reading, so a
    // program that used one would hang here. The second case expects its own wording in place of a
    // system error text, as a FIFO without a reader is a normal state and not a broken path.
    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {"no-such-directory/nagios.cmd", "No such file or directory"},
             {fifo, "no process reads the FIFO"}}) {
        SCOPED_TRACE(path);
        expect_told(one_good_server(), {"--nagios-results", path},
                    "Can't write Nagios results " + path + ": " + reason,
                    "feedwatch: cannot write " + path + ": " + reason, "Can't write Nagios results",
                    "Nagios results " + path + " not written");
    }
}

TEST_F(page_and_history_e2e, the_page_and_the_history_are_no_other_file_of_the_run) {
    // One set of arguments that names a file twice, and the text of the refusal. The launcher has
    // a default so that the cases without one can leave it out; the last case uses it to make a
    // symbolic link before the program starts.
    struct clash {
        std::vector<std::string> arguments;
        std::string refusal;
        std::string launcher{};
    };
    // The wording depends on the kind of clash: two outputs "are the same file", an output "is the
    // configuration", and a file SQLite would use beside the history "is the history's companion".
    // The first case gives no -o: the report's default name, news.txt, is enough for a clash.
    for (const auto& [arguments, refusal, launcher] : std::vector<clash>{
             {{"--history", "news.txt"},
              "the report news.txt and the history news.txt are the same file"},
             {{"--html", "feedwatch.ini"},
              "the status page feedwatch.ini is the configuration feedwatch.ini"},
             {{"--nagios-results", "feedwatch.ini"},
              "the Nagios results feedwatch.ini is the configuration feedwatch.ini"},
             {{"--html", "h.db", "--history", "h.db"},
              "the status page h.db and the history h.db are the same file"},
             // SQLite would delete them, or replay them into the history.
             {{"-o", "h.db-wal", "--history", "h.db"},
              "the report h.db-wal is the history's companion h.db-wal"},
             {{"--prometheus", "h.db-shm", "--history", "h.db"},
              "the metrics file h.db-shm is the history's companion h.db-shm"},
             {{"--html", "h.db-journal", "--history", "h.db"},
              "the status page h.db-journal is the history's companion h.db-journal"},
             {{"-f", "h.db-wal", "--history", "h.db"},
              "the configuration h.db-wal is the history's companion h.db-wal"},
             // Named by the file a link to the history leads to, as SQLite names them.
             {{"--history", "link.db", "--html", "real.db-wal"},
              "the status page real.db-wal is the history's companion ./real.db-wal",
              "sh -c 'ln -s real.db link.db && exec \"$0\" \"$@\"'"},
         }) {
        SCOPED_TRACE(refusal);
        auto setup = one_good_server();
        // The -f case needs a readable configuration under this name, or it would fail for want of
        // a file and not for the clash. The other cases find the same file there.
        setup.files = {{"work/h.db-wal", *setup.config}};
        setup.arguments = arguments;
        setup.launcher = launcher;
        setup.read_back = {"feedwatch.ini"};
        const auto result = testing::run_survey(setup);
        // A refusal ends with 2, apart from the 255 of a run that did its work but could not write
        // a file.
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.errors, "feedwatch: " + refusal + "\n");
        // The old report, the configuration and the silence towards the server together show that
        // the refusal comes before an output is touched and before the first command is sent.
        EXPECT_EQ(result.report, "previous report");
        EXPECT_EQ(result.read_back[0], setup.config);
        EXPECT_TRUE(result.received[0].empty()) << result.received[0];
    }
    // The same refusal is a check that could not run.
    auto setup = one_good_server();
    // Under --check the refusal must not end with 2, which a monitoring engine reads as CRITICAL.
    // It becomes 3, UNKNOWN, and is told on the console as a status line.
    setup.arguments = {"--check", "-o", "h.db-wal", "--history", "h.db"};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_TRUE(holds(result.console, "FEEDWATCH UNKNOWN - the report h.db-wal is the history's "
                                      "companion h.db-wal"))
        << result.console;
    EXPECT_EQ(result.report, "previous report");
    EXPECT_TRUE(result.received[0].empty()) << result.received[0];
}

// Another user's uid, for a file planted by someone else; none where this
// test may not give a file away (it is not root).
std::optional<std::string> give_away(const std::string& path) {
    constexpr uid_t OTHER_USER = 65534;
    // Gives nullopt on success and the reason on failure, so callers write value_or("") to turn
    // success into an empty text. lchown changes a symbolic link itself and not the file it leads
    // to.
    if (::lchown(path.c_str(), OTHER_USER, OTHER_USER) == 0) {
        return std::nullopt;
    }
    return "cannot give " + path + " to another user: " + std::strerror(errno);
}

// Every statement of `sql` run on `database` through the library; the WAL it
// leaves is copied to `wal` before the connection closes and checkpoints it.
void write_keeping_wal(const std::string& database, const std::string& sql,
                       const std::string& wal) {
    // The database has to be in WAL mode already, a setting its file keeps from the run that made
    // it. In another mode no -wal file would exist and the copy below would throw.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // This must come before sqlite3_close: closing the last connection moves the WAL's pages into
    // the database and deletes the WAL. An older file at the target is replaced, where the default
    // would be to throw.
    fs::copy_file(database + "-wal", wal, fs::copy_options::overwrite_existing);
    sqlite3_close(db);
}

TEST_F(page_and_history_e2e, a_wal_another_user_planted_is_never_replayed) {
    const std::string database = directory.file("history.db");
    const fs::path shared = fs::path(database).parent_path();
    // Open to all with the sticky bit, as /tmp is: other users may create files beside the
    // history, but may not remove or rename those they do not own. That is how a foreign
    // history.db-wal could come to lie there.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    auto setup = one_good_server();
    setup.arguments = {"-q", "--articles", "0", "--history", database};
    ASSERT_EQ(testing::run_survey(setup).exit_status, 0);

    // The WAL of a copy whose rows someone rewrote: it replays into the
    // history itself, as a copy shows.
    const std::string copy = directory.file("copy.db");
    // The main file alone is enough for the copy. The run has closed its connection, so its rows
    // have been moved out of the WAL into this file.
    fs::copy_file(database, copy);
    write_keeping_wal(copy, "UPDATE server_results SET entry = 'FORGED', state = 'ok'",
                      database + "-wal");
    // Tried on a second copy, because opening the real history with sqlite3 would replay the
    // planted WAL into it and spoil the test. The step is needed: if SQLite ignored the forged
    // WAL, the checks further down would pass without showing anything.
    fs::copy_file(database, directory.file("proof.db"));
    fs::copy_file(database + "-wal", directory.file("proof.db-wal"));
    ASSERT_EQ(query(directory.file("proof.db"), "SELECT entry, state FROM server_results"),
              json::parse(R"([{"entry":"FORGED","state":"ok"}])"));
    // Writable by all, as its planter would leave it, so that SQLite can use it.
    fs::permissions(database + "-wal", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::group_write |
                                           fs::perms::others_read | fs::perms::others_write);
    // An empty text means the file now belongs to someone else and the test can go on. Where the
    // owner cannot be changed there is no foreign WAL to refuse.
    FEEDWATCH_SKIP_UNLESS_SET_UP(give_away(database + "-wal").value_or(""));

    const auto history = testing::read_whole_file(database);
    const auto planted = testing::read_whole_file(database + "-wal");
    // The -q line built from this says "cannot use" and names the companion, where other
    // unwritable files give "cannot write" and the path from the command line. The console line
    // still starts with the history and carries this text as its reason.
    const std::string why = "cannot use " + database + "-wal: owned by another user";
    expect_told(one_good_server(), {"--history", database},
                "Can't write history file " + database + ": " + why, "feedwatch: " + why,
                "Can't write history file", "history " + database + " not written");
    EXPECT_EQ(testing::read_whole_file(database), history);
    EXPECT_EQ(testing::read_whole_file(database + "-wal"), planted);
    // SQLite makes the -shm file when it opens a database in WAL mode. Its absence shows that the
    // program refused before it let SQLite open the history.
    EXPECT_FALSE(fs::exists(database + "-shm"));
    // The WAL has to go before the query, or sqlite3 itself would replay the forged rows. What is
    // read after that is the history as the first run left it.
    fs::remove(database + "-wal");
    EXPECT_EQ(query(database, "SELECT entry, state FROM server_results"),
              json::parse(R"([{"entry":"127.0.0.2","state":"ok"}])"));
}

TEST_F(page_and_history_e2e, each_companion_of_the_history_is_checked_before_it_is_opened) {
    const std::string database = directory.file("history.db");
    auto setup = one_good_server();
    setup.arguments = {"-q", "--articles", "0", "--history", database};
    ASSERT_EQ(testing::run_survey(setup).exit_status, 0);
    enum class planted { foreign_file, a_directory, link, own_file };
    // One file planted at the database's path plus `ending`. A null reason selects the branch in
    // which the run must succeed; otherwise the reason is the end of the expected error line.
    struct companion {
        const char* ending;
        planted kind;
        const char* reason; // none: the run adds its rows
    };
    for (const auto& [ending, kind, reason] : std::vector<companion>{
             {"-shm", planted::foreign_file, "owned by another user"},
             {"-journal", planted::foreign_file, "owned by another user"},
             {"-journal", planted::a_directory, "not a regular file"},
             {"-wal", planted::link, "a symbolic link"},
             {"-journal", planted::own_file, nullptr},
         }) {
        const std::string file = database + ending;
        SCOPED_TRACE(file + (reason != nullptr ? reason : " of our own"));
        switch (kind) {
        case planted::foreign_file:
            write_text(file, "");
            FEEDWATCH_SKIP_UNLESS_SET_UP(give_away(file).value_or(""));
            break;
        case planted::a_directory:
            fs::create_directory(file);
            break;
        case planted::link:
            // Nothing exists at the link's target. The check must look at the link itself: one
            // that followed it would find no file and let SQLite go on to create one elsewhere.
            fs::create_symlink(directory.file("elsewhere"), file);
            break;
        case planted::own_file:
            write_text(file, "");
            break;
        }
        const auto history = testing::read_whole_file(database);
        const auto result = testing::run_survey(setup);
        // The journal of our own is empty, so SQLite finds nothing in it to roll back and the run
        // adds its rows as usual.
        if (reason == nullptr) {
            EXPECT_EQ(result.exit_status, 0) << result.errors;
            EXPECT_EQ(result.errors, "");
        } else {
            EXPECT_EQ(result.exit_status, 255);
            EXPECT_EQ(result.errors, "feedwatch: cannot use " + file + ": " + reason + "\n");
            EXPECT_EQ(testing::read_whole_file(database), history);
        }
        // Works for a file, a directory and a link alike, without following the link, and does not
        // mind if the file has already gone. The next case must start without a companion from
        // this one.
        fs::remove_all(file);
    }
    // Through a link, the companions are those of the file it leads to, as
    // SQLite names them.
    const std::string link = directory.file("link.db");
    // The link's target is relative and so is resolved from the link's own directory. The error
    // expected below names history.db-wal and not link.db-wal.
    fs::create_symlink("history.db", link);
    fs::create_directory(database + "-wal");
    setup.arguments = {"-q", "--articles", "0", "--history", link};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.errors, "feedwatch: cannot use " + database + "-wal: not a regular file\n");
    fs::remove(database + "-wal");
    // Two runs: the one that made the history and the one that met our own journal. The four
    // refused companions and the refusal through the link added none.
    EXPECT_EQ(query(database, "SELECT count(*) AS runs FROM runs"), json::parse(R"([{"runs":2}])"));
}

// The queries the README gives, as the manual gives them too.
std::vector<std::string> documented_queries() {
    std::vector<std::string> readme;
    std::ifstream readme_file(FEEDWATCH_SOURCE_DIR "/README.md");
    for (std::string line; std::getline(readme_file, line);) {
        // A query is taken from an indented code line, whose four leading spaces are cut off. It
        // must therefore stand on one line; a query broken over two would be read only up to the
        // break.
        if (line.starts_with("    SELECT ")) {
            readme.push_back(line.substr(4));
        }
    }
    std::vector<std::string> manual;
    std::ifstream manual_file(FEEDWATCH_SOURCE_DIR "/doc/feedwatch.1");
    for (std::string line; std::getline(manual_file, line);) {
        // In a man page a plain minus is written as a backslash and a minus, so "a \- b" is turned
        // back into "a - b" before it is compared with the README. Each replacement shortens the
        // line by one character, so the loop ends.
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) {
            line.replace(at, 2, "-");
        }
        if (line.starts_with("SELECT ")) {
            manual.push_back(line);
        }
    }
    // An EXPECT, because GoogleTest's ASSERT cannot be used in a function that returns a value. If
    // both files were unreadable, two empty lists would compare equal; the caller's check of the
    // size catches that.
    EXPECT_EQ(manual, readme) << "README and man page differ";
    return readme;
}

std::string with_names(std::string sql) {
    // Puts a scripted server in place of the sample name in the documentation. The quotes are part
    // of the text searched for, so only a whole SQL string is replaced. The search starts over
    // after each replacement, so a new name must not contain the one it replaces, or the loop
    // would not end.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"'news.example.org'", "'127.0.0.3'"}}) {
        for (std::size_t at; (at = sql.find(from)) != std::string::npos;) {
            sql.replace(at, from.size(), to);
        }
    }
    return sql;
}

// "yyyymmddhhmmss": the DATE reply of a server whose clock is right.
std::string clock_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // NNTP's DATE is in UTC, hence gmtime_r above and not local time. The text takes 14 characters
    // and a NUL, well within the buffer.
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

// One line of an overview reply, its fields parted by tabs: number, subject, author, date,
// message-id, references (left empty), size in bytes and line count. The doubled backslashes leave
// the escapes in the script's text, for the scripted server to turn into tabs and line ends.
std::string overview_line(int number, std::int64_t seconds_ago, const std::string& id) {
    return std::to_string(number) + "\\tsubject\\tposter@test\\t" + mail_date(seconds_ago) + "\\t" +
           id + "\\t\\t1000\\t10\\r\\n";
}

// Both read misc.test's articles: 127.0.0.2 shows two, 127.0.0.3 only the
// first, and lacks the second when asked for it.
survey_setup one_lacking_an_article() {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    // The date sent with the group is that of the last article: with last = 2 it is 3000 - 100 =
    // 2900 s ago, with last = 1 it is 3000 s ago. Both agree with the ages in the overview lines
    // passed in below.
    const auto reader = [](std::int64_t last, const std::string& overview) {
        return send_line("200 ready") + testing::answer("111 " + clock_now()) +
               carried_group("misc.test", last, last, mail_date(3000 - 100 * (last - 1))) +
               testing::answer("224 overview follows\\r\\n" + overview + ".");
    };
    setup.servers = {{"127.0.0.2", reader(2, overview_line(1, 3000, "<a1@test>") +
                                                 overview_line(2, 2900, "<a2@test>"))},
                     {"127.0.0.3", reader(1, overview_line(1, 3000, "<a1@test>")) +
                                       testing::answer("430 no such article")}};
    return setup;
}

TEST_F(page_and_history_e2e, the_documented_queries_answer) {
    const auto queries = documented_queries();
    ASSERT_EQ(queries.size(), 4U); // the fourth, of probes, is run by the probe's test
    const std::string database = directory.file("history.db");
    // A first run in which 127.0.0.3 misses an article (no grace: it counts
    // at once), then a plain one.
    auto setup = one_lacking_an_article();
    // Without --articles 0, unlike most setups here: the articles have to be read for one to be
    // found missing.
    setup.arguments = {"-q", "--grace", "0", "--history", database};
    auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(query(database, "SELECT server_position, asked, missing FROM group_results"),
              json::parse(R"([{"server_position":0,"asked":0,"missing":0},
                              {"server_position":1,"asked":1,"missing":1}])"));
    // Taken now as text in datetime's format, the form in which the documented query is expected
    // to answer below.
    const auto first_started = query(database, "SELECT datetime(started, 'unixepoch') AS t FROM "
                                               "runs WHERE run_id = 1")[0]["t"];
    setup = three_servers();
    setup.arguments = {"-q", "--articles", "0", "--history", database};
    ASSERT_EQ(testing::run_survey(setup).exit_status, 0);

    const std::string last_states =
        output_of("sqlite3 " + quoted(database) + " " + quoted(with_names(queries[0])));
    EXPECT_EQ(last_states, "127.0.0.2|misc.test|ok\n127.0.0.2|alt.test|warning\n"
                           "127.0.0.3|misc.test|ok\n127.0.0.3|alt.test|warning\n"
                           "127.0.0.4||critical\n");
    EXPECT_EQ(output_of("sqlite3 " + quoted(database) + " " + quoted(with_names(queries[1]))),
              first_started.get<std::string>() + "\n");
    const auto lags =
        lines_of(output_of("sqlite3 " + quoted(database) + " " + quoted(with_names(queries[2]))));
    ASSERT_EQ(lags.size(), 2U);
    // First it lacks an article 2900 s old dated after its own freshest: that
    // article's age; then, without articles read, its freshest article 30
    // minutes behind 127.0.0.2's. Give or take the seconds between the
    // dialogues.
    for (const auto& [line, expected] : {std::pair{lags[0], 2900L}, std::pair{lags[1], 1800L}}) {
        // The lag is the number after the first bar. The checks allow 10 s either way, so 2890 to
        // 2910 passes for the first run and 1790 to 1810 for the second.
        const auto bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        const long lag = std::stol(line.substr(bar + 1));
        EXPECT_GE(lag, expected - 10) << line;
        EXPECT_LE(lag, expected + 10) << line;
    }
}

// A greeting holding a NUL and bytes that are not UTF-8: the page says what
// the JSON document of the same run says, the NUL as U+FFFD too.
TEST_F(page_and_history_e2e, the_page_writes_a_nul_and_what_is_not_utf8_as_the_json_does) {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    // The escapes stay in the script and become bytes when the server sends them. 0xFF cannot
    // occur in UTF-8, and 0xC3 opens a two-byte character but is followed by a space, so both are
    // invalid; the later pair C3 A9 is a proper character and must survive.
    setup.servers = {{"127.0.0.2", send_line("200 a\\0b \\xff\\xc3 caf\\xc3\\xa9") +
                                       carried_group("misc.test", 20, 20, mail_date(60))}};
    setup.arguments = {"--json", "--articles", "0", "--html", "status.html"};
    setup.read_back = {"status.html"};
    const auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    ASSERT_TRUE(result.read_back[0]);
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string greeting = json::parse(result.console)["servers"][0]["greeting"]["text"];
    // Each invalid byte becomes one U+FFFD, while the JSON text keeps the NUL. The s suffix is
    // needed: a plain C string would end at the NUL and the comparison would stop after "200 a".
    EXPECT_EQ(greeting, "200 a\0b "s + replacement + replacement + " caf\xC3\xA9");
    EXPECT_TRUE(holds(*result.read_back[0], "greeting 200 a" + replacement + "b " + replacement +
                                                replacement + " caf\xC3\xA9<"))
        << *result.read_back[0];
    EXPECT_EQ(result.read_back[0]->find('\0'), std::string::npos);
}

// An article dated three hours ago that reached 127.0.0.2 just now, as a
// moderator's approval does: 127.0.0.3, which keeps articles five hours old,
// lacks it when asked.
survey_setup a_late_article() {
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    // The group's date follows its highest article number: article 3 is the late one, dated 10800
    // s ago, though article 2, at 3000 s, is newer by date. Numbers follow arrival, not the date
    // in the article.
    const auto reader = [](std::int64_t last, const std::string& overview) {
        return send_line("200 ready") + testing::answer("111 " + clock_now()) +
               carried_group("misc.test", last, last, mail_date(last == 3 ? 10800 : 3000)) +
               testing::answer("224 overview follows\\r\\n" + overview + ".");
    };
    const std::string kept =
        overview_line(1, 18000, "<a1@test>") + overview_line(2, 3000, "<a2@test>");
    setup.servers = {{"127.0.0.2", reader(3, kept + overview_line(3, 10800, "<late@test>"))},
                     {"127.0.0.3", reader(2, kept) + testing::answer("430 no such article")}};
    return setup;
}

TEST_F(page_and_history_e2e, a_late_article_is_pending_for_the_grace_then_missing) {
    const std::string database = directory.file("history.db");
    auto setup = a_late_article();
    setup.arguments = {"--json", "--history", database};
    auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    const json first = json::parse(result.console);
    EXPECT_EQ(first["servers"][1]["groups"][0]["propagation"]["asked"], 1);
    EXPECT_EQ(first["servers"][1]["groups"][0]["propagation"]["missing"], 0);
    EXPECT_EQ(first["servers"][1]["groups"][0]["propagation"]["missing_ids"], json::array());
    EXPECT_EQ(first["servers"][1]["groups"][0]["propagation"]["pending"], 1);
    // A pending article is recorded but does not worsen the judgement, so the first sight of it
    // raises no alarm.
    EXPECT_EQ(first["judgement"]["state"], "ok");

    // Still lacked a grace (10 minutes) later: missing.
    query(database, "UPDATE runs SET started = started - 600");
    // The shift of 600 s is the whole grace, and the time that passes between the two runs comes
    // on top. The second run learns from the history when the article was first found lacking,
    // which is why the same file is given again.
    setup.arguments = {"--check", "--history", database};
    result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 1) << result.console;
    EXPECT_TRUE(holds(result.console, "127.0.0.3 misc.test: 1 article missing"));
    // The article moves from one column to the other: pending 1 and missing 0 in run 1, pending 0
    // and missing 1 in run 2. It is not counted in both.
    EXPECT_EQ(query(database, "SELECT run_id, server_position, missing, pending FROM group_results "
                              "ORDER BY run_id, server_position"),
              json::parse(R"([{"run_id":1,"server_position":0,"missing":0,"pending":0},
                              {"run_id":1,"server_position":1,"missing":0,"pending":1},
                              {"run_id":2,"server_position":0,"missing":0,"pending":0},
                              {"run_id":2,"server_position":1,"missing":1,"pending":0}])"));
    // Both runs keep a row for the same message-id, and the pending flag tells them apart. Run 1's
    // row is not rewritten when run 2 decides that the article is missing.
    EXPECT_EQ(query(database, "SELECT run_id, server_position, name, message_id, pending "
                              "FROM missing_articles ORDER BY run_id"),
              json::parse(R"([
        {"run_id":1,"server_position":1,"name":"misc.test","message_id":"<late@test>","pending":1},
        {"run_id":2,"server_position":1,"name":"misc.test","message_id":"<late@test>","pending":0}
        ])"));

    // Without a history, it counts at once, as it always did.
    setup.arguments = {"--check"};
    EXPECT_EQ(testing::run_survey(setup).exit_status, 1);
}

// A break on 127.0.0.3 grows from WARNING to CRITICAL, then the servers swap
// places in [Hosts]: its cell is in the same break since the first run.
TEST_F(page_and_history_e2e, a_break_keeps_its_start_as_it_worsens_and_moves) {
    const std::string database = directory.file("history.db");
    const auto setup_of = [](std::int64_t lag, bool swapped) {
        survey_setup setup;
        setup.config = swapped ? "[Hosts]\n127.0.0.3\n127.0.0.2\n[Groups]\nmisc.test\n"
                               : "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
        setup.servers = {
            {"127.0.0.2",
             send_line("200 ready") + carried_group("misc.test", 20, 20, mail_date(60))},
            {"127.0.0.3",
             send_line("200 ready") + carried_group("misc.test", 19, 19, mail_date(60 + lag))}};
        setup.arguments = {"-q", "--articles", "0", "--html", "status.html", "--history"};
        setup.read_back = {"status.html"};
        return setup;
    };
    struct step {
        std::int64_t lag;
        bool swapped;
        const char* state;
    };
    std::string page;
    for (const auto& [lag, swapped, state] :
         {step{2 * 3600, false, "warning"}, step{7 * 3600, false, "critical"},
          step{7 * 3600, true, "critical"}}) {
        auto setup = setup_of(lag, swapped);
        setup.arguments.push_back(database);
        const auto result = testing::run_survey(setup);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        ASSERT_TRUE(result.read_back[0]);
        page = *result.read_back[0];
        // Each run an hour after the one before.
        query(database, "UPDATE runs SET started = started - 3600");
    }
    const json first = query(database, "SELECT started FROM runs WHERE run_id = 1");
    // Run 1 was moved back by an hour after each of the three runs, so 3 * 3600 s are added to get
    // its real start. state_since was not moved with it, so it is compared with that real start.
    const std::int64_t started = first[0]["started"].get<std::int64_t>() + 3 * 3600;
    // A difference of 0 in all three rows means that the start was carried on unchanged, both when
    // the state rose to critical and when the server went from position 1 to 0. The server is
    // matched by its entry, not by its place.
    EXPECT_EQ(query(database, "SELECT s.run_id, s.position, g.state, g.state_since - " +
                                  std::to_string(started) +
                                  " AS since FROM server_results s JOIN group_results g ON "
                                  "g.run_id = s.run_id AND g.server_position = s.position "
                                  "WHERE s.entry = '127.0.0.3' ORDER BY s.run_id"),
              json::parse(R"([{"run_id":1,"position":1,"state":"warning","since":0},
                              {"run_id":2,"position":1,"state":"critical","since":0},
                              {"run_id":3,"position":0,"state":"critical","since":0}])"));
    const auto cell = page.find("data-server=\"127.0.0.3\"");
    ASSERT_NE(cell, std::string::npos);
    // Cuts out the text from the cell's attribute to its closing tag, so that the checks cannot be
    // met by the cell of the other server.
    const std::string text = page.substr(cell, page.find("</td>", cell) - cell);
    std::time_t since = started;
    std::tm utc{};
    gmtime_r(&since, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &utc);
    EXPECT_TRUE(holds(text, std::string("critical since ") + when)) << text;
    EXPECT_TRUE(holds(text, "<title>lag over the last 3 runs, largest 7h"));
}

// The browser Debian packages for headless use; empty when not installed.
std::string browser_binary() {
    for (const char* path :
         {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium/chrome-headless-shell"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Runs the browser on `page` in a network namespace of its own: it can reach
// nothing, so the page must hold all it shows.
std::string browse(const std::string& browser, const std::string& directory,
                   const std::string& page, const std::string& what,
                   const std::string& window = "1000,700") {
    // Chromium refuses to run as root inside its sandbox.
    const bool root = ::geteuid() == 0;
    // Creating a network namespace needs privileges, which --map-current-user gains for an
    // ordinary user through a user namespace. HOME and the profile lie in the given directory, so
    // the caller's own browser data is not used. `what` goes in unquoted, so callers quote the
    // values in it; `page` must be an absolute path.
    const std::string command =
        std::string(root ? "unshare --net " : "unshare --net --map-current-user ") +
        "env HOME=" + quoted(directory) + " " + quoted(browser) + (root ? " --no-sandbox" : "") +
        " --disable-gpu --no-first-run --user-data-dir=" + quoted(directory + "/profile") +
        " --window-size=" + window + " " + what + " " + quoted("file://" + page);
    // The browser's messages are dropped, so a browser that fails to start shows as an empty
    // result, which the callers' checks on the text then catch.
    return output_of(command + " 2>/dev/null");
}

TEST_F(page_and_history_e2e, a_browser_shows_every_cell_and_only_text_from_servers) {
    const std::string browser = browser_binary();
    FEEDWATCH_SKIP_UNLESS_SET_UP(browser.empty() ? "chromium-headless-shell is not installed" : "");
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4\n[Groups]\nmisc.test\n<b>alt.x</b>\n";
    setup.servers = {
        {"127.0.0.2", send_line("200 ready <img src=x onerror=alert(1)>") +
                          carried_group("misc.test", 20, 20, mail_date(60)) +
                          testing::answer("411 no such group")},
        {"127.0.0.3", send_line("200 ready") + carried_group("misc.test", 19, 19, mail_date(60)) +
                          carried_group("<b>alt.x</b>", 5, 5, mail_date(60))},
    };
    setup.arguments = {"--articles",  "0",         "--html",
                       "status.html", "--history", directory.file("history.db")};
    setup.read_back = {"status.html"};
    auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.console;
    // The second run adds to the history of the first, and its page is the one examined below.
    result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.console;
    ASSERT_TRUE(result.read_back[0]);
    const std::string page = directory.file("status.html");
    write_text(page, *result.read_back[0]);

    // The browser prints the document as it parsed it, not the file's own text, so the checks tell
    // what became an element and what stayed text.
    const std::string dom = browse(browser, directory.file(""), page, "--dump-dom");
    ASSERT_TRUE(holds(dom, "<table id=\"feeds\">"));
    EXPECT_EQ(testing::count_of(dom, "<td class=\"state-"), 6U);
    EXPECT_TRUE(holds(dom, "<td class=\"state-ok\" data-server=\"127.0.0.2\" "
                           "data-group=\"misc.test\">"));
    EXPECT_TRUE(holds(dom, "<td class=\"state-warning\" data-server=\"127.0.0.2\" "
                           "data-group=\"&lt;b&gt;alt.x&lt;/b&gt;\">"));
    EXPECT_TRUE(holds(dom, "<td class=\"state-ok\" data-server=\"127.0.0.3\" "
                           "data-group=\"&lt;b&gt;alt.x&lt;/b&gt;\">"));
    EXPECT_TRUE(holds(dom, "<td class=\"state-critical\" data-server=\"127.0.0.4\" "
                           "data-group=\"misc.test\">"));
    // The hostile texts are text: the browser writes them back escaped, and
    // made no element of them.
    EXPECT_TRUE(holds(dom, "<th scope=\"col\">&lt;b&gt;alt.x&lt;/b&gt;</th>"));
    EXPECT_TRUE(holds(dom, "greeting 200 ready &lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_FALSE(holds(dom, "<b>alt.x</b></th>"));
    EXPECT_FALSE(holds(dom, "<img"));
    EXPECT_FALSE(holds(dom, "<b>"));
    EXPECT_EQ(testing::count_of(dom, "<svg class=\"history\""), 6U);
    EXPECT_TRUE(holds(dom, "critical since "));

    const std::string shot = directory.file("shot.png");
    browse(browser, directory.file(""), page, "--screenshot=" + quoted(shot));
    // The checks below look for a line that starts with a colour and a space. The newline in front
    // keeps a colour from matching in the middle of a line.
    const std::string colours =
        output_of("python3 " + quoted(FEEDWATCH_SOURCE_DIR "/tests/support/png_colours.py") + " " +
                  quoted(shot));
    // Not blank: the cells' own backgrounds are drawn.
    EXPECT_TRUE(holds(colours, "\ndafbe1 ")) << colours.substr(0, 400); // ok
    EXPECT_TRUE(holds(colours, "\nfff8c5 ")) << colours.substr(0, 400); // warning
    EXPECT_TRUE(holds(colours, "\nffebe9 ")) << colours.substr(0, 400); // critical
}

// A run that missed articles is marked at the foot of its cell's drawing,
// beside the lag, and the drawing's time axis runs from the oldest run to now.
TEST_F(page_and_history_e2e, the_page_marks_missing_articles_on_a_time_axis) {
    auto setup = one_lacking_an_article();
    // No grace: the article lacked counts missing at once.
    setup.arguments = {
        "-q", "--grace", "0", "--html", "status.html", "--history", directory.file("history.db")};
    setup.read_back = {"status.html"};
    const auto result = testing::run_survey(setup);
    ASSERT_EQ(result.exit_status, 0) << result.errors;
    ASSERT_TRUE(result.read_back[0]);
    const std::string& page = *result.read_back[0];
    const auto lacking = page.find("data-server=\"127.0.0.3\"");
    ASSERT_NE(lacking, std::string::npos);
    const std::string second_row = page.substr(lacking, page.find("</td>", lacking) - lacking);
    // This is the only run, so it is also the oldest one on the axis and its mark stands at x = 0.
    // With y at 16 and a height of 4 the mark reaches down to 20.
    EXPECT_TRUE(holds(second_row, "<rect class=\"missing\" x=\"0\" y=\"16\" width=\"3\" "
                                  "height=\"4\"/>"))
        << second_row;
    EXPECT_TRUE(holds(second_row, "articles missing in 1 of them</title>")) << second_row;
    EXPECT_TRUE(holds(second_row, "<span class=\"axis\" style=\"width:96px\"><span>"))
        << second_row;
    EXPECT_TRUE(holds(second_row, "</span><span>now</span></span>")) << second_row;
    EXPECT_EQ(testing::count_of(page, "<rect class=\"missing\""), 1U);
}

// Five groups fit a laptop's 1400 x 900 window whole, with the probe's column
// too; with more, the rest scrolls while the server column stays where it is.
// The page itself has no script: the measure is the test's own, added to a
// copy.
TEST_F(page_and_history_e2e, five_groups_fit_a_laptop_screen_and_the_server_column_stays) {
    const std::string browser = browser_binary();
    if (browser.empty()) {
        // Under CI a browser that is not there is a failure, so that the check cannot drop out
        // unnoticed; elsewhere it is a skip.
        if (std::getenv("CI") != nullptr) {
            FAIL() << "chromium-headless-shell is not installed";
        }
        GTEST_SKIP() << "chromium-headless-shell is not installed";
    }
    // Whether the table fits is read before scrolling. The box is then scrolled to its far end,
    // and a row header still within 2 pixels of the box's left edge has stayed in place. The
    // answer goes into an attribute of the body because --dump-dom prints it from there.
    const std::string measure =
        "<script>const s=document.querySelector('.scroll');"
        "const th=document.querySelector('tbody th');"
        "const fits=s.scrollWidth<=s.clientWidth;"
        "s.scrollLeft=s.scrollWidth;"
        "const kept=Math.abs(th.getBoundingClientRect().left-s.getBoundingClientRect().left)<2;"
        "document.body.setAttribute('data-measure',(fits?'fits':'scrolls')+' '+"
        "(kept?'kept':'moved'));</script>";
    std::string config = "[Hosts]\n127.0.0.2\n127.0.0.3\n127.0.0.4:8119\n[Groups]\n";
    std::string script = send_line("200 news.example InterNetNews server ready (posting ok)");
    for (int g = 1; g <= 5; ++g) {
        const std::string name = "comp.os.linux.networking" + std::to_string(g);
        config += name + "\n";
        script += carried_group(name, 1000 + g, 1000 + g, mail_date(600 * g));
    }
    // With the probe, the first server takes it and the second has it at once.
    std::string posted = testing::answer("340 send article");
    // The script takes the posted article in one line for each "read", so the number of these
    // steps has to match the lines that the program sends. The test of the late probe uses the
    // same nine.
    for (int line = 0; line < 9; ++line) {
        posted += "read\n";
    }
    // The probe speaks to a server over a second connection, after the survey's own dialogue, so
    // it gets a greeting of its own.
    const std::string again = "connection\n" + send_line("200 news.example ready (posting ok)");
    const std::vector<std::pair<std::vector<std::string>, std::vector<testing::news_server>>> runs{
        {{}, {{"127.0.0.2", script}, {"127.0.0.3", script}}},
        {{"--probe", "comp.os.linux.networking1"},
         {{"127.0.0.2", script + again + posted + send_line("240 article posted") + "hold\n"},
          {"127.0.0.3", script + again + testing::answer("223 0 <x@y> there") + "hold\n"}}}};
    for (const auto& [probe, servers] : runs) {
        SCOPED_TRACE(probe.empty() ? "without a probe" : "with a probe");
        // A directory for each round, so that the run with a probe does not find the history of
        // the rounds without one.
        const scratch_directory kept;
        survey_setup setup;
        setup.config = config;
        setup.servers = servers;
        setup.arguments = {"--articles",           "0", "-q", "--html", "status.html", "--history",
                           kept.file("history.db")};
        setup.arguments.insert(setup.arguments.end(), probe.begin(), probe.end());
        setup.read_back = {"status.html"};
        auto result = testing::run_survey(setup);
        ASSERT_EQ(result.exit_status, 0) << result.errors;
        result = testing::run_survey(setup);
        ASSERT_TRUE(result.read_back[0]);
        std::string page = *result.read_back[0];
        // The probe's column has one cell for each of the three servers, the one that does not
        // answer included, and is left out when no probe was asked for.
        EXPECT_EQ(testing::count_of(page, "data-probe="), probe.empty() ? 0U : 3U);
        // Placed just before the last closing body tag, so that the table has been parsed by the
        // time the script looks for it.
        page.insert(page.rfind("</body>"), measure);
        const std::string path = kept.file("measured.html");
        write_text(path, page);
        // A narrower window scrolls the groups, the servers' column kept in view.
        for (const auto& [window, expected] :
             {std::pair{"1400,900", "fits kept"}, std::pair{"800,600", "scrolls kept"}}) {
            const std::string dom = browse(browser, kept.file(""), path, "--dump-dom", window);
            EXPECT_TRUE(holds(dom, std::string("data-measure=\"") + expected + "\"")) << window;
        }
    }
}

// A probe that never reached a server is asked for again in the next run,
// before that run's own probe: found, its row says it came late.
TEST_F(page_and_history_e2e, a_probe_not_arrived_is_found_late_by_the_next_run) {
    const std::string database = directory.file("history.db");
    // The group exists but is empty, so the survey has no articles to report and the probe is what
    // the two runs differ in.
    const std::string empty = testing::answer("211 0 0 0 misc.test");
    std::string article;
    for (int line = 0; line < 9; ++line) {
        article += "read\n";
    }
    const std::string poster = send_line("200 ready") + empty + "connection\n" +
                               send_line("200 ready") + testing::answer("340 send") + article +
                               send_line("240 posted") + "hold\n";
    const auto watched = [&](const std::vector<std::string>& looks) {
        std::string script =
            send_line("201 ready") + empty + "connection\n" + send_line("201 ready");
        for (const auto& reply : looks) {
            script += testing::answer(reply);
        }
        return script + "hold\n";
    };
    survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    setup.arguments = {"--json", "--articles", "0",      "--probe", "misc.test",  "--probe-wait",
                       "2s",     "--history",  database, "--html",  "status.html"};
    setup.read_back = {"status.html"};
    setup.servers = {{"127.0.0.2", poster},
                     {"127.0.0.3", watched(std::vector<std::string>(4, "430 no such article"))}};
    const auto missed = testing::run_survey(setup);
    ASSERT_EQ(missed.exit_status, 0) << missed.errors;
    // The program makes a new message-id in each run, so it is read from the document. It is
    // needed later to tell the earlier probe from the second run's own.
    const std::string first_id = json::parse(missed.console)["probe"]["message_id"];
    // The earlier probe first, then the new one at its first look.
    setup.servers[1] = {"127.0.0.3", watched({"223 0 <x@y> there", "223 0 <x@y> there"})};
    const auto found = testing::run_survey(setup);
    ASSERT_EQ(found.exit_status, 0) << found.errors;
    const json probe = json::parse(found.console)["probe"];
    ASSERT_EQ(probe["earlier"].size(), 1u) << probe;
    EXPECT_EQ(probe["earlier"][0]["entry"], "127.0.0.3");
    EXPECT_EQ(probe["earlier"][0]["message_id"], first_id);
    EXPECT_EQ(probe["earlier"][0]["late"], true);
    // The two questions must follow each other directly in this order: the earlier probe first,
    // then the new one. Both get a 223, so the replies alone would not show a wrong order.
    EXPECT_TRUE(holds(found.received[1], "STAT " + first_id + "\r\nSTAT " +
                                             probe["message_id"].get<std::string>() + "\r\n"));
    // The page marks the first run's probe as found late, and says so.
    ASSERT_TRUE(found.read_back[0]);
    const std::string& page = *found.read_back[0];
    const auto cell = page.find("data-server=\"127.0.0.3\" data-probe");
    ASSERT_NE(cell, std::string::npos) << page;
    const std::string probe_cell = page.substr(cell, page.find("</td>", cell) - cell);
    EXPECT_TRUE(holds(probe_cell, "<span class=\"value\">earlier probe late</span>"));
    EXPECT_TRUE(holds(probe_cell, "not arrived in 1 of them, late in 1</title>"));
    // The mark stands at x = 0, the place of the oldest run: the late find is shown where the
    // probe was posted, not in the run that found it.
    EXPECT_TRUE(holds(probe_cell, "<rect class=\"late\" x=\"0\" y=\"16\" width=\"3\" "
                                  "height=\"4\"/></svg>"));
    // The delays in seconds differ from one execution to the next, so the query asks just whether
    // there is one.
    const json rows = query(database, "SELECT run_id, server_position, entry, message_id, "
                                      "seconds IS NULL AS not_arrived, late FROM probe_results "
                                      "ORDER BY rowid");
    // Two rows from the first run, one for each server, and three from the second: its own probe
    // on both servers and the earlier probe on 127.0.0.3.
    ASSERT_EQ(rows.size(), 5u) << rows;
    const auto row = [](int run, int position, const std::string& id, int not_arrived, int late) {
        return json{{"run_id", run},
                    {"server_position", position},
                    {"entry", position == 0 ? "127.0.0.2" : "127.0.0.3"},
                    {"message_id", id},
                    {"not_arrived", not_arrived},
                    {"late", late}};
    };
    const std::string second_id = probe["message_id"];
    // The late find is a new row under run 2 with the first run's message-id. It has no delay in
    // seconds, so late = 1 is what tells it from a probe that was not found; run 1's row stays as
    // it was written.
    EXPECT_EQ(rows, json({row(1, 0, first_id, 0, 0), row(1, 1, first_id, 1, 0),
                          row(2, 0, second_id, 0, 0), row(2, 1, second_id, 0, 0),
                          row(2, 1, first_id, 1, 1)}));
    // The manual's query of the delays.
    const std::string delays_query = documented_queries()[3];
    const auto delays =
        lines_of(output_of("sqlite3 " + quoted(database) + " " + quoted(delays_query)));
    ASSERT_EQ(delays.size(), 5u) << output_of("sqlite3 " + quoted(database) + " .dump");
    EXPECT_TRUE(delays[0].starts_with("127.0.0.2|") && delays[0].ends_with("|0.0")) << delays[0];
    EXPECT_TRUE(delays[2].ends_with("|not arrived")) << delays[2];
    // The last two rows belong to the same server and the same run, so either may come first.
    EXPECT_TRUE(delays[3].ends_with("|late") || delays[4].ends_with("|late")) << delays[3];
    // Found once, it is asked no more.
    const auto third = testing::run_survey(setup);
    EXPECT_EQ(json::parse(third.console)["probe"]["earlier"], json::array());
}

} // namespace
} // namespace feedwatch
