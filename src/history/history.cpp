#include "history/history.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history/sqlite_library.h"
#include "model/completion.h"
#include "model/feed_values.h"
#include "words/words.h"

namespace feedwatch {

namespace {

constexpr std::chrono::milliseconds JOURNAL_RETRY_PAUSE{5};

// The first bytes of every SQLite database file.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

// Every text the tables hold comes in through a bound parameter; these are
// the only SQL texts there are.

// The tables every history began with.
constexpr std::array<const char*, 6> LAYOUT_1{
    R"(CREATE TABLE runs (
    run_id INTEGER PRIMARY KEY,
    started INTEGER NOT NULL,
    finished INTEGER NOT NULL,
    version TEXT NOT NULL
))",
    R"(CREATE TABLE server_results (
    run_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    entry TEXT NOT NULL,
    status TEXT NOT NULL,
    state TEXT NOT NULL,
    state_since INTEGER NOT NULL,
    PRIMARY KEY (run_id, position)
) WITHOUT ROWID)",
    "CREATE INDEX server_results_by_server ON server_results (position, entry, run_id)",
    R"(CREATE TABLE group_results (
    run_id INTEGER NOT NULL,
    server_position INTEGER NOT NULL,
    name TEXT NOT NULL,
    outcome TEXT NOT NULL,
    count INTEGER,
    newest_utc INTEGER,
    freshness_utc INTEGER,
    age_seconds INTEGER,
    lag_seconds INTEGER,
    asked INTEGER,
    missing INTEGER,
    state TEXT NOT NULL,
    state_since INTEGER NOT NULL
))",
    "CREATE INDEX group_results_by_run ON group_results (run_id, server_position)",
    "PRAGMA user_version = 1",
};

// What a history of version 1 gains: a server is found by its entry, not its
// place in the list; the articles found missing, and when each article was
// first and last seen anywhere. Whatever else version 2 holds is added here.
constexpr std::array<const char*, 12> LAYOUT_2{
    "DROP INDEX server_results_by_server",
    "CREATE INDEX server_results_by_entry ON server_results (entry, run_id)",
    "ALTER TABLE group_results ADD COLUMN pending INTEGER",
    R"(CREATE TABLE missing_articles (
    run_id INTEGER NOT NULL,
    server_position INTEGER NOT NULL,
    name TEXT NOT NULL,
    message_id TEXT NOT NULL,
    pending INTEGER NOT NULL
))",
    "CREATE INDEX missing_articles_by_id ON missing_articles (message_id, run_id)",
    R"(CREATE TABLE articles_seen (
    message_id TEXT PRIMARY KEY,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL
) WITHOUT ROWID)",
    "CREATE INDEX articles_seen_by_last ON articles_seen (last_seen)",
    // Each cell's articles of a run, found by when the run started: what
    // arrived since the cell's previous run, and what it carried and lacked.
    R"(CREATE TABLE cell_arrivals (
    run_id INTEGER NOT NULL,
    entry TEXT NOT NULL,
    occurrence INTEGER NOT NULL,
    name TEXT NOT NULL,
    last_number INTEGER,
    arrivals INTEGER,
    renumbered INTEGER NOT NULL,
    carried INTEGER NOT NULL,
    missing INTEGER NOT NULL
))",
    "CREATE INDEX cell_arrivals_by_run ON cell_arrivals (run_id)",
    // Each server's sight of a run's probe (seconds NULL: not within the
    // wait), and an earlier run's probe found there late (late 1).
    R"(CREATE TABLE probe_results (
    run_id INTEGER NOT NULL,
    server_position INTEGER NOT NULL,
    entry TEXT NOT NULL,
    message_id TEXT NOT NULL,
    seconds REAL,
    late INTEGER NOT NULL,
    posted_utc INTEGER NOT NULL
))",
    "CREATE INDEX probe_results_by_id ON probe_results (message_id, entry)",
    "PRAGMA user_version = 2",
};

// What a history of version 2 gains: each cell's rows stored in the order of
// their runs and found by the run with no index beside them, read run after
// run as they were written. A cell has one row a run, however often its
// group is listed.
constexpr std::array<const char*, 6> LAYOUT_3{
    "CREATE TEMP TABLE cell_arrivals_kept AS SELECT * FROM cell_arrivals",
    "DROP TABLE cell_arrivals",
    R"(CREATE TABLE cell_arrivals (
    run_id INTEGER NOT NULL,
    entry TEXT NOT NULL,
    occurrence INTEGER NOT NULL,
    name TEXT NOT NULL,
    last_number INTEGER,
    arrivals INTEGER,
    renumbered INTEGER NOT NULL,
    carried INTEGER NOT NULL,
    missing INTEGER NOT NULL,
    PRIMARY KEY (run_id, entry, occurrence, name)
) WITHOUT ROWID)",
    "INSERT INTO cell_arrivals SELECT run_id, entry, occurrence, name, last_number, arrivals,"
    " renumbered, carried, missing FROM temp.cell_arrivals_kept WHERE true"
    " ORDER BY run_id, entry, occurrence, name ON CONFLICT DO NOTHING",
    "DROP TABLE temp.cell_arrivals_kept",
    "PRAGMA user_version = 3",
};

// What a history of version 3 gains: each cell named once, in `cells`, with
// its latest run, and each of its rows holding what the cell carried, lacked
// and saw arrive over its rows up to that one, so that a window's runs add up
// from a few rows rather than from one row a run. The rows stay in the order
// of their runs: a run writes and prunes a few pages, not one a cell.
constexpr std::array<const char*, 7> LAYOUT_4{
    R"(CREATE TABLE cells (
    cell_id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry TEXT NOT NULL,
    occurrence INTEGER NOT NULL,
    name TEXT NOT NULL,
    last_run INTEGER NOT NULL,
    UNIQUE (entry, occurrence, name)
))",
    "INSERT INTO cells (entry, occurrence, name, last_run) SELECT entry, occurrence, name,"
    " max(run_id) FROM cell_arrivals GROUP BY entry, occurrence, name"
    " ORDER BY entry, occurrence, name",
    "ALTER TABLE cell_arrivals RENAME TO cell_arrivals_3",
    R"(CREATE TABLE cell_arrivals (
    run_id INTEGER NOT NULL,
    cell_id INTEGER NOT NULL,
    last_number INTEGER,
    arrivals INTEGER,
    renumbered INTEGER NOT NULL,
    carried INTEGER NOT NULL,
    missing INTEGER NOT NULL,
    carried_total INTEGER NOT NULL,
    missing_total INTEGER NOT NULL,
    arrivals_total INTEGER NOT NULL,
    PRIMARY KEY (run_id, cell_id)
) WITHOUT ROWID)",
    "INSERT INTO cell_arrivals SELECT a.run_id, c.cell_id, a.last_number, a.arrivals,"
    " a.renumbered, a.carried, a.missing, sum(a.carried) OVER up_to, sum(a.missing) OVER up_to,"
    " sum(coalesce(a.arrivals, 0)) OVER up_to FROM cell_arrivals_3 a JOIN cells c"
    " USING (entry, occurrence, name)"
    " WINDOW up_to AS (PARTITION BY c.cell_id ORDER BY a.run_id ROWS UNBOUNDED PRECEDING)"
    " ORDER BY a.run_id, c.cell_id",
    "DROP TABLE cell_arrivals_3",
    "PRAGMA user_version = 4",
};

// LAYOUTS[n] takes a history of user_version n to n + 1; a new history is
// made by all of them. Each ends by setting its user_version.
constexpr std::array<std::span<const char* const>, HISTORY_USER_VERSION> LAYOUTS{
    LAYOUT_1,
    LAYOUT_2,
    LAYOUT_3,
    LAYOUT_4,
};

constexpr const char* INSERT_RUN = "INSERT INTO runs (started, finished, version) VALUES (?, ?, ?)";
// A server is the same server in another run when its entry reads the same;
// an entry listed twice is told apart by its place among those of its text.
constexpr const char* PREVIOUS_SERVER_RUN =
    "SELECT run_id, position, state, state_since FROM server_results"
    " WHERE entry = ?1 AND run_id ="
    " (SELECT max(run_id) FROM server_results WHERE entry = ?1 AND run_id < ?2)"
    " ORDER BY position LIMIT 1 OFFSET ?3";
constexpr const char* PREVIOUS_GROUP_RUN =
    "SELECT state, state_since FROM group_results"
    " WHERE run_id = ?1 AND server_position = ?2 AND name = ?3 LIMIT 1";
constexpr const char* INSERT_SERVER =
    "INSERT INTO server_results (run_id, position, entry, status, state, state_since)"
    " VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* INSERT_GROUP =
    "INSERT INTO group_results (run_id, server_position, name, outcome, count, newest_utc,"
    " freshness_utc, age_seconds, lag_seconds, asked, missing, pending, state, state_since)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* INSERT_MISSING =
    "INSERT INTO missing_articles (run_id, server_position, name, message_id, pending)"
    " VALUES (?, ?, ?, ?, ?)";
constexpr const char* INSERT_PROBE =
    "INSERT INTO probe_results (run_id, server_position, entry, message_id, seconds, late,"
    " posted_utc) VALUES (?, ?, ?, ?, ?, ?, ?)";
// Not arrived within its wait and not found late since, among the latest
// probes that have not expired.
constexpr const char* UNARRIVED_PROBES =
    "SELECT p.entry, p.message_id, p.posted_utc FROM probe_results p"
    " WHERE p.seconds IS NULL AND p.late = 0 AND p.posted_utc >= ?1"
    " AND p.message_id IN (SELECT message_id FROM probe_results WHERE late = 0"
    " GROUP BY message_id ORDER BY max(posted_utc) DESC LIMIT ?2)"
    " AND NOT EXISTS (SELECT 1 FROM probe_results q WHERE q.message_id = p.message_id"
    " AND q.entry = p.entry AND q.late = 1)"
    " ORDER BY p.posted_utc, p.server_position";
constexpr const char* SEEN_ARTICLE =
    "INSERT INTO articles_seen (message_id, first_seen, last_seen) VALUES (?1, ?2, ?2)"
    " ON CONFLICT (message_id) DO UPDATE SET last_seen = max(last_seen, excluded.last_seen)";
// The run being added stays, whatever it started; a cell goes once no run
// kept has a row of it, an article once no run kept has seen it.
constexpr std::array<const char*, 9> PRUNE{
    "DELETE FROM probe_results WHERE run_id IN"
    " (SELECT run_id FROM runs WHERE started < ?1 AND run_id <> ?2)",
    "DELETE FROM missing_articles WHERE run_id IN"
    " (SELECT run_id FROM runs WHERE started < ?1 AND run_id <> ?2)",
    "DELETE FROM cell_arrivals WHERE run_id IN"
    " (SELECT run_id FROM runs WHERE started < ?1 AND run_id <> ?2)",
    // A cell whose latest run goes (long gone from the list, or that run's
    // clock far behind) has its latest row looked for, through all rows.
    "UPDATE cells SET last_run = coalesce((SELECT max(run_id) FROM cell_arrivals a"
    " WHERE a.cell_id = cells.cell_id), 0)"
    " WHERE last_run IN (SELECT run_id FROM runs WHERE started < ?1 AND run_id <> ?2)",
    "DELETE FROM cells WHERE last_run = 0",
    "DELETE FROM group_results WHERE run_id IN"
    " (SELECT run_id FROM runs WHERE started < ?1 AND run_id <> ?2)",
    "DELETE FROM server_results WHERE run_id IN"
    " (SELECT run_id FROM runs WHERE started < ?1 AND run_id <> ?2)",
    "DELETE FROM runs WHERE started < ?1 AND run_id <> ?2",
    "DELETE FROM articles_seen WHERE last_seen <"
    " (SELECT min(started) FROM runs WHERE started >= ?1 OR run_id = ?2)",
};
// A cell with the totals of its latest row.
constexpr const char* FIND_CELL =
    "SELECT c.cell_id, a.carried_total, a.missing_total, a.arrivals_total FROM cells c"
    " LEFT JOIN cell_arrivals a ON a.run_id = c.last_run AND a.cell_id = c.cell_id"
    " WHERE c.entry = ?1 AND c.occurrence = ?2 AND c.name = ?3";
constexpr const char* INSERT_CELL =
    "INSERT INTO cells (entry, occurrence, name, last_run) VALUES (?, ?, ?, ?)";
// Each cell of the run `?1` has it as its latest.
constexpr const char* MOVE_CELLS =
    "UPDATE cells SET last_run = ?1"
    " WHERE cell_id IN (SELECT cell_id FROM cell_arrivals WHERE run_id = ?1)";
// A group listed twice is one cell: its second row of a run is not kept.
constexpr const char* INSERT_ARRIVALS =
    "INSERT INTO cell_arrivals (run_id, cell_id, last_number, arrivals, renumbered, carried,"
    " missing, carried_total, missing_total, arrivals_total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT DO NOTHING";
// The last run started at or before `?1` and every run after it (all of
// which started after `?1`: it is the last): the runs the last week's
// completion and this run's arrivals come from.
constexpr const char* RECENT_RUNS =
    "SELECT run_id, started FROM runs"
    " WHERE run_id >= (SELECT coalesce(max(run_id), 0) FROM runs WHERE started <= ?1)"
    " ORDER BY run_id";
constexpr const char* ALL_CELLS = "SELECT entry, occurrence, name, cell_id, last_run FROM cells";
// A cell's row of a run, found by its key.
constexpr const char* CELL_ROW =
    "SELECT last_number, carried, missing, arrivals, carried_total, missing_total,"
    " arrivals_total FROM cell_arrivals WHERE run_id = ?1 AND cell_id = ?2";
// Whether a server (by its entry) lacked the article in a run started by ?3,
// or any overview showed it by then.
constexpr const char* MISSING_BEFORE =
    "SELECT 1 FROM missing_articles m"
    " JOIN server_results s ON s.run_id = m.run_id AND s.position = m.server_position"
    " JOIN runs r ON r.run_id = m.run_id"
    " WHERE m.message_id = ?1 AND s.entry = ?2 AND r.started <= ?3 LIMIT 1";
constexpr const char* SEEN_BEFORE =
    "SELECT 1 FROM articles_seen WHERE message_id = ?1 AND first_seen <= ?2";
constexpr const char* DRAWN_RUNS = "SELECT run_id, started FROM runs ORDER BY run_id DESC LIMIT ?1";
constexpr const char* DRAWN_LAGS =
    "SELECT s.run_id, s.entry, (SELECT count(*) FROM server_results o WHERE o.run_id = s.run_id"
    " AND o.entry = s.entry AND o.position < s.position), g.name, g.lag_seconds, g.missing"
    " FROM server_results s"
    " JOIN group_results g ON g.run_id = s.run_id AND g.server_position = s.position"
    " WHERE s.run_id >= ?1";
// Each server's sight of the probes of the runs drawn: its own run's (late 0)
// and an earlier run's found late; the server told apart as in DRAWN_LAGS.
constexpr const char* DRAWN_PROBES =
    "SELECT p.run_id, p.entry, (SELECT count(*) FROM server_results o WHERE o.run_id = p.run_id"
    " AND o.entry = p.entry AND o.position < p.server_position), p.message_id, p.seconds, p.late"
    " FROM probe_results p WHERE p.run_id >= ?1 ORDER BY p.run_id, p.rowid";

// One prepared statement; every step and bind goes through it.
class statement {
  public:
    statement(sqlite3* db, const char* sql) {
        if (sqlite().prepare_v2(db, sql, -1, &handle_, nullptr) != SQLITE_OK) {
            handle_ = nullptr;
        }
    }
    ~statement() { sqlite().finalize(handle_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    bool ready() const { return handle_ != nullptr; }

    void bind(int index, std::int64_t value) { sqlite().bind_int64(handle_, index, value); }
    void bind(int index, const std::optional<std::int64_t>& value) {
        if (value.has_value()) {
            sqlite().bind_int64(handle_, index, value.value());
        } else {
            sqlite().bind_null(handle_, index);
        }
    }
    void bind(int index, const std::optional<double>& value) {
        if (value.has_value()) {
            sqlite().bind_double(handle_, index, value.value());
        } else {
            sqlite().bind_null(handle_, index);
        }
    }
    void bind(int index, std::string_view text) {
        sqlite().bind_text(handle_, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT);
    }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite().step(handle_); }
    // True when the statement ran to its end; ready to run again.
    bool run() {
        const int result = step();
        sqlite().reset(handle_);
        return result == SQLITE_DONE;
    }
    void reset() {
        sqlite().reset(handle_);
        sqlite().clear_bindings(handle_);
    }

    std::int64_t integer(int column) const { return sqlite().column_int64(handle_, column); }
    double real(int column) const { return sqlite().column_double(handle_, column); }
    bool null(int column) const { return sqlite().column_type(handle_, column) == SQLITE_NULL; }
    std::string_view text(int column) const {
        const auto* bytes = sqlite().column_text(handle_, column);
        return bytes == nullptr ? std::string_view()
                                : std::string_view(reinterpret_cast<const char*>(bytes),
                                                   static_cast<std::size_t>(
                                                       sqlite().column_bytes(handle_, column)));
    }

  private:
    sqlite3_stmt* handle_ = nullptr;
};

// Why the last call failed, as a person reads it: the system's word where the
// system refused.
std::string failure_of(sqlite3* db) {
    if (const int error = sqlite().system_errno(db); error != 0 && error != ENOENT) {
        return std::strerror(error);
    }
    return sqlite().errmsg(db);
}

bool execute(sqlite3* db, const char* sql) {
    return sqlite().exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One integer a query answers; none when it fails.
std::optional<std::int64_t> single_integer(sqlite3* db, const char* sql) {
    statement query(db, sql);
    if (!query.ready() || query.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return query.integer(0);
}

struct layout {
    std::int64_t version = 0; // PRAGMA user_version
    std::int64_t tables = 0;  // of any kind, ours or not
};

// What the database holds, read in the caller's transaction.
std::optional<layout> read_layout(sqlite3* db) {
    const auto version = single_integer(db, "PRAGMA user_version");
    const auto tables = single_integer(db, "SELECT count(*) FROM sqlite_schema");
    if (!version || !tables) {
        return std::nullopt;
    }
    return layout{*version, *tables};
}

// Why the open transaction failed; it is rolled back.
std::string abandoned(sqlite3* db) {
    std::string failure = failure_of(db);
    execute(db, "ROLLBACK");
    return failure;
}

// What an existing file's first bytes say: empty, an SQLite database, or
// neither. None, with errno, when it cannot be read.
enum class file_kind { missing, empty, sqlite, other };

std::optional<file_kind> look_at_file(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? std::optional(file_kind::missing) : std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        return file_kind::other;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::array<char, SQLITE_HEADER.size()> header{};
    const ssize_t length = ::read(fd, header.data(), header.size());
    const int error = errno;
    ::close(fd);
    if (length < 0) {
        errno = error;
        return std::nullopt;
    }
    if (length == 0) {
        return file_kind::empty;
    }
    return std::string_view(header.data(), static_cast<std::size_t>(length)) == SQLITE_HEADER
               ? file_kind::sqlite
               : file_kind::other;
}

// The kernel gives up on longer chains too.
constexpr int MAX_LINK_HOPS = 40;
constexpr const char* COMPANION_LINK = "a symbolic link";
constexpr const char* COMPANION_NOT_REGULAR = "not a regular file";
constexpr const char* COMPANION_FOREIGN = "owned by another user";

// The name SQLite gives the history's companions: links followed, as it
// follows them, to a history not yet made too.
std::string companion_stem(const std::string& path) {
    std::filesystem::path at(path);
    std::error_code error;
    for (int hop = 0; hop < MAX_LINK_HOPS && std::filesystem::is_symlink(at, error); ++hop) {
        const auto target = std::filesystem::read_symlink(at, error);
        if (error) {
            break;
        }
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at.string();
}

// Why SQLite may not be let at one companion file; none when it may, or when
// there is none.
std::optional<std::string> companion_problem(const std::string& companion) {
    struct stat status {};
    if (::lstat(companion.c_str(), &status) != 0) {
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode)) {
        return COMPANION_LINK;
    }
    if (!S_ISREG(status.st_mode)) {
        return COMPANION_NOT_REGULAR;
    }
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return COMPANION_FOREIGN;
    }
    return std::nullopt;
}

// The first companion of the history at `path` that SQLite may not be let
// at: its name, and why.
std::optional<std::pair<std::string, std::string>> untrusted_companion(const std::string& path) {
    const std::string stem = companion_stem(path);
    for (const auto ending : HISTORY_COMPANION_ENDINGS) {
        const std::string companion = stem + std::string(ending);
        if (auto problem = companion_problem(companion)) {
            return std::pair{companion, std::move(*problem)};
        }
    }
    return std::nullopt;
}

// Whether this program can bring the database to its layout: an empty one,
// or a history of an older version.
bool upgradable(const layout& found) {
    return (found.version == 0 && found.tables == 0) ||
           (found.version > 0 && found.version < HISTORY_USER_VERSION);
}

std::string newer_history(std::int64_t version) {
    return "written by a newer feedwatch (user_version " + std::to_string(version) + ")";
}

// Brings a database of user_version `from` (0: empty) to the present layout,
// in the caller's transaction.
bool upgrade_layout(sqlite3* db, std::int64_t from) {
    for (auto step = static_cast<std::size_t>(from); step < LAYOUTS.size(); ++step) {
        for (const char* sql : LAYOUTS[step]) {
            if (!execute(db, sql)) {
                return false;
            }
        }
    }
    return true;
}

// Makes the tables in a database that has none, or brings an older history
// to the present layout, in one transaction, unless another run did first.
// Called with no transaction open.
std::optional<std::string> update_layout(sqlite3* db,
                                         std::chrono::steady_clock::time_point give_up) {
    // WAL lets a run read while another writes, and a commit costs one write.
    // Changing to it takes the file whole and never waits on a busy handler:
    // while another run holds it, this one tries again.
    statement journal(db, "PRAGMA journal_mode = WAL");
    for (int result = SQLITE_BUSY; result != SQLITE_ROW;) {
        result = journal.ready() ? journal.step() : SQLITE_ERROR;
        journal.reset();
        if (result != SQLITE_ROW &&
            (result != SQLITE_BUSY || std::chrono::steady_clock::now() > give_up)) {
            return failure_of(db);
        }
        if (result == SQLITE_BUSY) {
            std::this_thread::sleep_for(JOURNAL_RETRY_PAUSE);
        }
    }
    if (!execute(db, "BEGIN IMMEDIATE")) {
        return failure_of(db);
    }
    const auto found = read_layout(db);
    if (!found) {
        return abandoned(db);
    }
    const bool update = upgradable(*found);
    if ((update && !upgrade_layout(db, found->version)) || !execute(db, "COMMIT")) {
        return abandoned(db);
    }
    if (found->version > HISTORY_USER_VERSION) {
        return newer_history(found->version);
    }
    if (!update && found->version != HISTORY_USER_VERSION) {
        return "not a feedwatch history";
    }
    return std::nullopt;
}

// Checks what the database holds before anything is written to it.
std::optional<std::string> check_layout(sqlite3* db,
                                        std::chrono::steady_clock::time_point give_up) {
    // Both read at one moment: another run may be making the tables.
    if (!execute(db, "BEGIN")) {
        return failure_of(db);
    }
    const auto found = read_layout(db);
    if (!found) {
        return abandoned(db);
    }
    execute(db, "COMMIT");
    if (found->version > HISTORY_USER_VERSION) {
        return newer_history(found->version);
    }
    if (found->version == HISTORY_USER_VERSION) {
        return std::nullopt;
    }
    if (!upgradable(*found)) {
        return "not a feedwatch history";
    }
    return update_layout(db, give_up);
}

struct previous_state {
    std::string state;
    std::int64_t since = 0;
};

// Since when a cell or server has been as it is: OK since its first run of
// OK, or in trouble since the first run of the trouble, whatever its states
// in between (a warning that grew critical is one break).
std::int64_t streak_start(const std::optional<previous_state>& previous, std::string_view state,
                          std::int64_t started) {
    const std::string_view ok = state_word(check_state::ok);
    return previous && (previous->state == ok) == (state == ok) ? previous->since : started;
}

// The newest article's date as JSON has it.
std::optional<std::int64_t> newest_utc(const group_result& group) {
    if (group.outcome != group_outcome::articles || !group.newest) {
        return std::nullopt;
    }
    return group.newest->utc;
}

// Which of the servers listed with the same entry each one is: 0 for the
// first of its text, 1 for the second.
std::vector<std::int64_t> occurrences(const std::vector<server_result>& servers) {
    std::map<std::string_view, std::int64_t> seen;
    std::vector<std::int64_t> occurrence;
    occurrence.reserve(servers.size());
    for (const auto& server : servers) {
        occurrence.push_back(seen[server.entry]++);
    }
    return occurrence;
}

class recorder {
  public:
    recorder(sqlite3* db, std::int64_t run_id, std::int64_t started)
        : run_id_(run_id), started_(started), previous_server_(db, PREVIOUS_SERVER_RUN),
          previous_group_(db, PREVIOUS_GROUP_RUN), insert_server_(db, INSERT_SERVER),
          insert_group_(db, INSERT_GROUP), insert_missing_(db, INSERT_MISSING),
          find_cell_(db, FIND_CELL), insert_cell_(db, INSERT_CELL),
          insert_arrivals_(db, INSERT_ARRIVALS), db_(db) {}

    bool ready() const {
        return previous_server_.ready() && previous_group_.ready() && insert_server_.ready() &&
               insert_group_.ready() && insert_missing_.ready() && find_cell_.ready() &&
               insert_cell_.ready() && insert_arrivals_.ready();
    }

    // Adds one server and its groups; the state since of each of its cells
    // goes to `cells`.
    bool add_server(std::size_t index, std::int64_t occurrence, const server_result& server,
                    const survey_judgement& judgement, std::vector<cell_history>& cells) {
        const auto position = static_cast<std::int64_t>(index);
        const std::string_view state = state_word(server_state(judgement, index));
        std::optional<std::int64_t> previous_run;
        std::int64_t previous_position = 0;
        std::optional<previous_state> previous;
        previous_server_.bind(1, server.entry);
        previous_server_.bind(2, run_id_);
        previous_server_.bind(3, occurrence);
        if (const int result = previous_server_.step(); result == SQLITE_ROW) {
            previous_run = previous_server_.integer(0);
            previous_position = previous_server_.integer(1);
            previous =
                previous_state{std::string(previous_server_.text(2)), previous_server_.integer(3)};
        } else if (result != SQLITE_DONE) {
            return false;
        }
        previous_server_.reset();
        const std::int64_t server_since = streak_start(previous, state, started_);
        insert_server_.bind(1, run_id_);
        insert_server_.bind(2, position);
        insert_server_.bind(3, server.entry);
        insert_server_.bind(4, status_word(server.status));
        insert_server_.bind(5, state);
        insert_server_.bind(6, server_since);
        if (!insert_server_.run()) {
            return false;
        }
        for (auto& cell : cells) {
            cell.state_since = server_since;
        }
        if (!greeted(server)) {
            return true;
        }
        for (std::size_t i = 0; i < server.groups.size(); ++i) {
            const group_result& group = server.groups[i];
            const check_state judged = cell_state(judgement, index, i);
            std::optional<previous_state> previous_cell;
            if (previous_run &&
                !find_group(*previous_run, previous_position, group.name, previous_cell)) {
                return false;
            }
            const std::int64_t since = streak_start(previous_cell, state_word(judged), started_);
            if (!add_group(position, group, judged, since) || !add_articles(position, group) ||
                !add_arrivals(server.entry, occurrence, group)) {
                return false;
            }
            if (i < cells.size()) {
                cells[i].state_since = since;
            }
        }
        return true;
    }

  private:
    // The group's row in an earlier run, when it has one.
    bool find_group(std::int64_t run_id, std::int64_t position, std::string_view name,
                    std::optional<previous_state>& found) {
        previous_group_.bind(1, run_id);
        previous_group_.bind(2, position);
        previous_group_.bind(3, name);
        const int result = previous_group_.step();
        if (result == SQLITE_ROW) {
            found =
                previous_state{std::string(previous_group_.text(0)), previous_group_.integer(1)};
        }
        previous_group_.reset();
        return result == SQLITE_ROW || result == SQLITE_DONE;
    }

    bool add_group(std::int64_t position, const group_result& group, check_state judged,
                   std::int64_t since) {
        const freshness_values freshness = freshness_of(group);
        const propagation_values propagation = propagation_of(group);
        insert_group_.bind(1, run_id_);
        insert_group_.bind(2, position);
        insert_group_.bind(3, group.name);
        insert_group_.bind(4, outcome_word(group.outcome));
        // A number that would show the password is not kept either.
        insert_group_.bind(5, group.count.shown());
        insert_group_.bind(6, newest_utc(group));
        insert_group_.bind(7, freshness.utc);
        insert_group_.bind(8, freshness.age_seconds);
        insert_group_.bind(9, freshness.lag_seconds);
        insert_group_.bind(10, propagation.asked);
        insert_group_.bind(11, propagation.missing);
        insert_group_.bind(12, propagation.pending);
        insert_group_.bind(13, state_word(judged));
        insert_group_.bind(14, since);
        const bool added = insert_group_.run();
        insert_group_.reset();
        return added;
    }

    // A cell as the history knows it before this run's row.
    struct known_cell {
        std::int64_t id = 0;
        cell_totals totals; // of its latest row; none before its first
    };

    // The cell, made when it is new; none on failure.
    std::optional<known_cell> latest_of(std::string_view entry, std::int64_t occurrence,
                                        std::string_view name) {
        find_cell_.bind(1, entry);
        find_cell_.bind(2, occurrence);
        find_cell_.bind(3, name);
        const int result = find_cell_.step();
        std::optional<known_cell> found;
        // A cell whose latest row is gone (deleted by hand) starts anew.
        if (result == SQLITE_ROW) {
            found = known_cell{
                find_cell_.integer(0),
                cell_totals{find_cell_.integer(1), find_cell_.integer(2), find_cell_.integer(3)}};
        }
        find_cell_.reset();
        if (result != SQLITE_DONE) {
            return found;
        }
        insert_cell_.bind(1, entry);
        insert_cell_.bind(2, occurrence);
        insert_cell_.bind(3, name);
        insert_cell_.bind(4, run_id_);
        const bool added = insert_cell_.run();
        insert_cell_.reset();
        return added ? std::optional(known_cell{sqlite().last_insert_rowid(db_), {}})
                     : std::nullopt;
    }

    // What arrived in the cell since its previous run, for a group whose last
    // number is known.
    bool add_arrivals(std::string_view entry, std::int64_t occurrence, const group_result& group) {
        const auto last = kept_last_number(group);
        if (!last) {
            return true;
        }
        const auto cell = latest_of(entry, occurrence, group.name);
        if (!cell) {
            return false;
        }
        const cell_run run = run_of(group, started_);
        const cell_totals totals = totals_after(cell->totals, run);
        insert_arrivals_.bind(1, run_id_);
        insert_arrivals_.bind(2, cell->id);
        insert_arrivals_.bind(3, last);
        insert_arrivals_.bind(4, run.arrivals);
        insert_arrivals_.bind(5, std::int64_t{group.arrivals && group.arrivals->renumbered});
        insert_arrivals_.bind(6, run.carried);
        insert_arrivals_.bind(7, run.missing);
        insert_arrivals_.bind(8, totals.carried);
        insert_arrivals_.bind(9, totals.missing);
        insert_arrivals_.bind(10, totals.arrivals);
        const bool added = insert_arrivals_.run();
        insert_arrivals_.reset();
        return added;
    }

    // The articles the group lacked on the server.
    bool add_articles(std::int64_t position, const group_result& group) {
        if (group.outcome != group_outcome::articles) {
            return true;
        }
        if (group.propagation) {
            for (const bool pending : {false, true}) {
                const auto& ids =
                    pending ? group.propagation->pending_ids : group.propagation->missing_ids;
                for (const std::string& id : ids) {
                    insert_missing_.bind(1, run_id_);
                    insert_missing_.bind(2, position);
                    insert_missing_.bind(3, group.name);
                    insert_missing_.bind(4, id);
                    insert_missing_.bind(5, std::int64_t{pending ? 1 : 0});
                    if (!insert_missing_.run()) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    std::int64_t run_id_;
    std::int64_t started_;
    statement previous_server_;
    statement previous_group_;
    statement insert_server_;
    statement insert_group_;
    statement insert_missing_;
    statement find_cell_;
    statement insert_cell_;
    statement insert_arrivals_;
    sqlite3* db_;
};

// Notes each Message-ID the run's overviews showed, once however many servers
// showed it.
bool add_seen_articles(sqlite3* db, const survey_outcome& outcome) {
    std::set<std::string_view> shown;
    for (const auto& server : outcome.servers) {
        for (const auto& group : server.groups) {
            for (const auto& article : group.overview) {
                if (!article.message_id.empty()) {
                    shown.insert(article.message_id);
                }
            }
        }
    }
    statement seen(db, SEEN_ARTICLE);
    if (!seen.ready()) {
        return false;
    }
    for (const std::string_view id : shown) {
        seen.bind(1, id);
        seen.bind(2, outcome.started);
        if (!seen.run()) {
            return false;
        }
    }
    return true;
}

bool prune(sqlite3* db, std::int64_t before, std::int64_t run_id) {
    for (const char* sql : PRUNE) {
        statement remove(db, sql);
        if (!remove.ready()) {
            return false;
        }
        remove.bind(1, before);
        remove.bind(2, run_id);
        if (!remove.run()) {
            return false;
        }
    }
    return true;
}

// The runs the page draws, the latest HISTORY_RUNS_DRAWN.
struct drawn_runs {
    std::int64_t oldest = 0;         // its run_id
    std::int64_t oldest_started = 0; // its start
    std::size_t count = 0;
    std::map<std::int64_t, std::size_t> slot; // run_id -> place, oldest first
};

// None where the history could not be read.
std::optional<drawn_runs> read_drawn_runs(sqlite3* db) {
    statement runs(db, DRAWN_RUNS);
    if (!runs.ready()) {
        return std::nullopt;
    }
    runs.bind(1, static_cast<std::int64_t>(HISTORY_RUNS_DRAWN));
    std::vector<std::int64_t> drawn; // newest first
    drawn_runs found;
    int result = SQLITE_ROW;
    while ((result = runs.step()) == SQLITE_ROW) {
        drawn.push_back(runs.integer(0));
        found.oldest_started = runs.integer(1);
    }
    if (result != SQLITE_DONE) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        found.slot[drawn[i]] = drawn.size() - 1 - i;
    }
    found.count = drawn.size();
    found.oldest = drawn.empty() ? 0 : drawn.back();
    return found;
}

// Each server of this run by its entry and its place among those of that
// text.
std::map<std::pair<std::string_view, std::int64_t>, std::size_t>
positions_of(const survey_outcome& outcome) {
    std::map<std::pair<std::string_view, std::int64_t>, std::size_t> position;
    const auto occurrence = occurrences(outcome.servers);
    for (std::size_t i = 0; i < outcome.servers.size(); ++i) {
        position[{outcome.servers[i].entry, occurrence[i]}] = i;
    }
    return position;
}

// Fills each cell's lags over the last runs drawn, this one included.
bool read_lags(sqlite3* db, const survey_outcome& outcome, const drawn_runs& drawn,
               run_history& cells) {
    if (drawn.count == 0) {
        return true;
    }
    const auto& slot = drawn.slot;
    for (auto& server : cells) {
        for (auto& cell : server) {
            cell.lags.assign(drawn.count, std::nullopt);
            cell.missing.assign(drawn.count, std::nullopt);
            cell.drawn_from = drawn.oldest_started;
        }
    }
    statement lags(db, DRAWN_LAGS);
    if (!lags.ready()) {
        return false;
    }
    lags.bind(1, drawn.oldest);
    const auto position = positions_of(outcome);
    int result = SQLITE_ROW;
    while ((result = lags.step()) == SQLITE_ROW) {
        const auto server = position.find({lags.text(1), lags.integer(2)});
        const auto place = slot.find(lags.integer(0));
        if (server == position.end() || place == slot.end()) {
            continue;
        }
        for (std::size_t j = 0; j < outcome.group_list.size(); ++j) {
            if (lags.text(3) != outcome.group_list[j]) {
                continue;
            }
            cell_history& cell = cells[server->second][j];
            if (!lags.null(4)) {
                cell.lags[place->second] = lags.integer(4);
            }
            if (!lags.null(5)) {
                cell.missing[place->second] = lags.integer(5);
            }
        }
    }
    return result == SQLITE_DONE;
}

// Fills each server's probe over the runs drawn; none at all where those runs
// had no probe.
bool read_probes(sqlite3* db, const survey_outcome& outcome, const drawn_runs& drawn,
                 run_probe_history& probes) {
    if (drawn.count == 0) {
        return true;
    }
    statement sights(db, DRAWN_PROBES);
    if (!sights.ready()) {
        return false;
    }
    sights.bind(1, drawn.oldest);
    const auto position = positions_of(outcome);
    // Where each probe's own sight on a server stands, for a later run that
    // found it late: message_id and entry -> server and place.
    std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>> own;
    run_probe_history found(outcome.servers.size());
    for (auto& server : found) {
        server.runs.assign(drawn.count, probe_sight{});
        server.drawn_from = drawn.oldest_started;
    }
    bool any = false;
    int result = SQLITE_ROW;
    while ((result = sights.step()) == SQLITE_ROW) {
        const auto server = position.find({sights.text(1), sights.integer(2)});
        const auto place = drawn.slot.find(sights.integer(0));
        if (server == position.end() || place == drawn.slot.end()) {
            continue;
        }
        const std::pair key{std::string(sights.text(3)), std::string(sights.text(1))};
        if (sights.integer(5) != 0) {
            if (const auto earlier = own.find(key); earlier != own.end()) {
                found[earlier->second.first].runs[earlier->second.second].late = true;
            }
            continue;
        }
        any = true;
        probe_sight& sight = found[server->second].runs[place->second];
        if (sights.null(4)) {
            sight.not_arrived = true;
        } else {
            sight.seconds = sights.real(4);
        }
        own[key] = {server->second, place->second};
    }
    if (any) {
        probes = std::move(found);
    }
    return result == SQLITE_DONE;
}

// The probe's sight on each server, and the earlier probes found late.
bool add_probe(sqlite3* db, std::int64_t run_id, const probe_result& probe) {
    statement insert(db, INSERT_PROBE);
    if (!insert.ready()) {
        return false;
    }
    const auto add = [&](std::size_t position, const std::string& entry, const std::string& id,
                         std::optional<double> seconds, bool late, std::int64_t posted) {
        insert.bind(1, run_id);
        insert.bind(2, static_cast<std::int64_t>(position));
        insert.bind(3, entry);
        insert.bind(4, id);
        insert.bind(5, seconds);
        insert.bind(6, std::int64_t{late ? 1 : 0});
        insert.bind(7, posted);
        const bool added = insert.run();
        insert.reset();
        return added;
    };
    if (probe_posted(probe) && probe.posted_utc) {
        for (const auto& arrival : probe.arrivals) {
            if (!add(arrival.position, arrival.entry, probe.message_id, arrival.seconds, false,
                     *probe.posted_utc)) {
                return false;
            }
        }
    }
    for (const auto& asked : probe.earlier) {
        if (asked.arrived && !add(asked.position, asked.entry, asked.message_id, std::nullopt, true,
                                  asked.posted_utc)) {
            return false;
        }
    }
    return true;
}

// Whether a query with its parameters bound answers a row; none on failure.
std::optional<bool> answers(statement& query) {
    const int result = query.step();
    query.reset();
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        return std::nullopt;
    }
    return result == SQLITE_ROW;
}

// Whether the history says the article was long enough lacking on the server
// or long enough known to count missing; none on failure.
std::optional<bool> long_missing(statement& missing_before, statement& seen_before,
                                 const std::string& entry, const std::string& id, std::int64_t by) {
    missing_before.bind(1, id);
    missing_before.bind(2, entry);
    missing_before.bind(3, by);
    const auto lacked = answers(missing_before);
    if (!lacked || *lacked) {
        return lacked;
    }
    seen_before.bind(1, id);
    seen_before.bind(2, by);
    return answers(seen_before);
}

// Splits one group's missing articles into those that count and those still
// pending; false when the history cannot tell.
bool settle_group(statement& missing_before, statement& seen_before, const std::string& entry,
                  group_propagation& propagation, std::int64_t by) {
    std::vector<std::string> missing;
    std::vector<std::string> pending;
    for (auto& id : propagation.missing_ids) {
        const auto counts = long_missing(missing_before, seen_before, entry, id, by);
        if (!counts) {
            return false;
        }
        (*counts ? missing : pending).push_back(std::move(id));
    }
    const auto moved = static_cast<std::int64_t>(pending.size());
    propagation.missing -= moved;
    propagation.pending += moved;
    propagation.missing_ids = std::move(missing);
    propagation.pending_ids.insert(propagation.pending_ids.end(),
                                   std::make_move_iterator(pending.begin()),
                                   std::make_move_iterator(pending.end()));
    return true;
}

// The run's run_id; none when it could not be added.
std::optional<std::int64_t> add_run(sqlite3* db, const survey_outcome& outcome,
                                    const survey_judgement& judgement, run_history& cells) {
    statement insert_run(db, INSERT_RUN);
    if (!insert_run.ready()) {
        return std::nullopt;
    }
    insert_run.bind(1, outcome.started);
    insert_run.bind(2, outcome.finished);
    insert_run.bind(3, std::string_view(FEEDWATCH_VERSION));
    if (!insert_run.run()) {
        return std::nullopt;
    }
    const std::int64_t run_id = sqlite().last_insert_rowid(db);
    recorder adding(db, run_id, outcome.started);
    if (!adding.ready()) {
        return std::nullopt;
    }
    const auto occurrence = occurrences(outcome.servers);
    for (std::size_t i = 0; i < outcome.servers.size(); ++i) {
        if (!adding.add_server(i, occurrence[i], outcome.servers[i], judgement, cells[i])) {
            return std::nullopt;
        }
    }
    statement move_cells(db, MOVE_CELLS);
    if (!move_cells.ready()) {
        return std::nullopt;
    }
    move_cells.bind(1, run_id);
    if (!move_cells.run()) {
        return std::nullopt;
    }
    if (!add_seen_articles(db, outcome)) {
        return std::nullopt;
    }
    if (outcome.probe && !add_probe(db, run_id, *outcome.probe)) {
        return std::nullopt;
    }
    return run_id;
}

// A cell as the history finds it across runs: its server's entry, the
// entry's place among the same entries of the list, and its group.
using cell_key = std::tuple<std::string_view, std::int64_t, std::string_view>;

// What the recent runs hold of one cell of this run.
struct cell_past {
    cell_key key;
    cell_tally tally;
    bool seen = false;                       // in any of them
    std::optional<std::int64_t> last_number; // of the latest
};

// The cells of this run whose last number is known, each once, in key order.
std::vector<cell_past> cells_of(const survey_outcome& outcome,
                                const std::vector<std::int64_t>& occurrence, std::int64_t now) {
    std::vector<cell_past> cells;
    for (std::size_t s = 0; s < outcome.servers.size(); ++s) {
        const server_result& server = outcome.servers[s];
        if (!greeted(server)) {
            continue;
        }
        for (const auto& group : server.groups) {
            if (kept_last_number(group)) {
                cells.push_back({{server.entry, occurrence[s], group.name},
                                 empty_cell_tally(now),
                                 false,
                                 std::nullopt});
            }
        }
    }
    const auto by_key = [](const cell_past& a, const cell_past& b) { return a.key < b.key; };
    const auto same_key = [](const cell_past& a, const cell_past& b) { return a.key == b.key; };
    std::sort(cells.begin(), cells.end(), by_key);
    cells.erase(std::unique(cells.begin(), cells.end(), same_key), cells.end());
    return cells;
}

// The cell of `key` among `cells`; none when it is not one of this run's.
// `next` is where the cell after the last one found is: the rows of each run
// come in key order, so it is most often the one.
cell_past* find_cell(std::vector<cell_past>& cells, const cell_key& key, std::size_t& next) {
    if (next < cells.size() && cells[next].key == key) {
        return &cells[next++];
    }
    const auto found = std::lower_bound(
        cells.begin(), cells.end(), key,
        [](const cell_past& cell, const cell_key& wanted) { return cell.key < wanted; });
    if (found == cells.end() || found->key != key) {
        return nullptr;
    }
    next = static_cast<std::size_t>(found - cells.begin()) + 1;
    return &*found;
}

// The runs of the last week and the last one before it, in id order; none
// when the history cannot be read.
std::optional<std::vector<listed_run>> recent_runs(sqlite3* db, std::int64_t now) {
    statement select(db, RECENT_RUNS);
    if (!select.ready()) {
        return std::nullopt;
    }
    select.bind(1, now - COMPLETION_WEEK_SECONDS);
    std::vector<listed_run> runs;
    int result = SQLITE_ROW;
    while ((result = select.step()) == SQLITE_ROW) {
        runs.push_back({select.integer(0), select.integer(1)});
    }
    if (result != SQLITE_DONE) {
        return std::nullopt;
    }
    return runs;
}

// Adds the recent runs of each cell of this run to its tallies: each window
// from the totals of a few of its rows, or, where runs among them are gone
// (deleted out of their order, or by hand), from all its rows one by one.
class recent_reader {
  public:
    recent_reader(sqlite3* db, std::vector<listed_run> runs, std::int64_t now)
        : runs_(std::move(runs)), cells_(db, ALL_CELLS), row_(db, CELL_ROW) {
        const cell_tally windows = empty_cell_tally(now);
        day_ = plan_of(windows.day, runs_);
        week_ = plan_of(windows.week, runs_);
        unbroken_ = runs_.empty() ? 0 : runs_.front().run_id;
        for (std::size_t i = 1; i < runs_.size() && runs_[i].run_id == unbroken_ + 1; ++i) {
            unbroken_ = runs_[i].run_id;
        }
    }

    bool ready() const { return cells_.ready() && row_.ready(); }

    // False when the history cannot be read.
    bool read(std::vector<cell_past>& cells) {
        if (runs_.empty()) {
            return true;
        }
        std::size_t next = 0;
        int result = SQLITE_ROW;
        while ((result = cells_.step()) == SQLITE_ROW) {
            cell_past* cell =
                find_cell(cells, cell_key{cells_.text(0), cells_.integer(1), cells_.text(2)}, next);
            if (cell != nullptr && !add_cell(*cell, cells_.integer(3), cells_.integer(4))) {
                return false;
            }
        }
        return result == SQLITE_DONE;
    }

  private:
    struct cell_row {
        std::optional<std::int64_t> last_number;
        cell_run run;
        cell_totals totals;
    };

    // The cell's row of a run listed, into `found` when it has one; false on
    // failure.
    bool row_of(std::int64_t cell, const listed_run& run, std::optional<cell_row>& found) {
        row_.bind(1, run.run_id);
        row_.bind(2, cell);
        const int result = row_.step();
        if (result == SQLITE_ROW) {
            // Arrivals not counted (NULL) read as none, which is what they add.
            found =
                cell_row{row_.null(0) ? std::nullopt : std::optional(row_.integer(0)),
                         cell_run{run.started, row_.integer(3), row_.integer(1), row_.integer(2)},
                         cell_totals{row_.integer(4), row_.integer(5), row_.integer(6)}};
        } else {
            found.reset();
        }
        row_.reset();
        return result == SQLITE_ROW || result == SQLITE_DONE;
    }

    // The place among the runs listed of the last one at or before `run_id`,
    // plus one; 0 when there is none.
    std::size_t listed_up_to(std::int64_t run_id) const {
        const auto after = std::upper_bound(
            runs_.begin(), runs_.end(), run_id,
            [](std::int64_t id, const listed_run& run) { return id < run.run_id; });
        return static_cast<std::size_t>(after - runs_.begin());
    }

    // The cell's latest row among the runs listed before place `end`: its
    // place into `at`, none found when it is `end`; false on failure.
    bool latest_row(std::int64_t cell, std::size_t end, std::size_t& at,
                    std::optional<cell_row>& found) {
        for (at = end; at > 0; --at) {
            if (!row_of(cell, runs_[at - 1], found)) {
                return false;
            }
            if (found) {
                --at;
                return true;
            }
        }
        at = end;
        return true;
    }

    // `last_run`: the cell's latest row, of a run listed or not.
    bool add_cell(cell_past& cell, std::int64_t id, std::int64_t last_run) {
        std::size_t newest_at = 0;
        std::optional<cell_row> newest;
        const std::size_t end = listed_up_to(last_run);
        if (!latest_row(id, end, newest_at, newest)) {
            return false;
        }
        if (!newest) {
            return true;
        }
        cell.seen = true;
        cell.last_number = newest->last_number;
        if (runs_[newest_at].run_id > unbroken_) {
            return add_one_by_one(cell, id, newest_at + 1);
        }
        const std::int64_t newest_run = runs_[newest_at].run_id;
        return add_window(cell.tally.day, day_, id, newest_run, newest->totals) &&
               add_window(cell.tally.week, week_, id, newest_run, newest->totals);
    }

    // The window's runs of a cell whose rows up to its newest are all of
    // runs listed: those after the window's last run before it from the
    // totals, less those after now; those up to it one by one. A window not
    // seen whole is left: it has no figures, whatever its sums.
    bool add_window(window_tally& tally, const window_plan& plan, std::int64_t cell,
                    std::int64_t newest_run, const cell_totals& newest) {
        if (!plan.last_before) {
            return true;
        }
        // The cell's latest row up to the last run before the window holds
        // the totals its later rows grew from; the window is seen whole once
        // a row of a run before it is found.
        std::optional<cell_totals> base;
        std::size_t end = listed_up_to(*plan.last_before);
        while (!tally.seen_whole) {
            std::size_t at = 0;
            std::optional<cell_row> row;
            if (!latest_row(cell, end, at, row)) {
                return false;
            }
            if (!row) {
                return true;
            }
            if (!base) {
                base = row->totals;
            }
            tally.seen_whole = place_of(tally, runs_[at].started) == window_place::before;
            end = at;
        }
        add_between(tally, *base, newest);
        return each_row(cell, plan.early_inside, newest_run,
                        [&](const cell_run& run) { add_run(tally, run); }) &&
               each_row(cell, plan.late_after, newest_run,
                        [&](const cell_run& run) { take_back(tally, run); });
    }

    // Hands `use` the cell's row of each of `runs` up to its newest that
    // has one; false on failure.
    template <typename Use>
    bool each_row(std::int64_t cell, std::span<const listed_run> runs, std::int64_t newest_run,
                  Use use) {
        std::optional<cell_row> row;
        for (const auto& run : runs) {
            if (run.run_id > newest_run) {
                break;
            }
            if (!row_of(cell, run, row)) {
                return false;
            }
            if (row) {
                use(row->run);
            }
        }
        return true;
    }

    // Every row of the cell among the runs listed before place `end`, one by
    // one; false on failure.
    bool add_one_by_one(cell_past& cell, std::int64_t id, std::size_t end) {
        std::optional<cell_row> row;
        for (std::size_t at = 0; at < end; ++at) {
            if (!row_of(id, runs_[at], row)) {
                return false;
            }
            if (row) {
                add_run(cell.tally, row->run);
            }
        }
        return true;
    }

    std::vector<listed_run> runs_;
    window_plan day_;
    window_plan week_;
    // The last run of the unbroken run of ids from the first listed: a cell
    // whose newest row is at most this one has a row of no run but those
    // listed.
    std::int64_t unbroken_ = 0;
    statement cells_;
    statement row_;
};

// Adds each cell's runs of the last week, and of the last run before it, to
// its tallies; why not, when the history cannot be read.
std::optional<std::string> add_recent_runs(sqlite3* db, std::vector<cell_past>& cells,
                                           std::int64_t now) {
    // All read at one moment: another run may add or prune runs meanwhile.
    if (!execute(db, "BEGIN")) {
        return failure_of(db);
    }
    auto runs = recent_runs(db, now);
    bool read = false;
    if (runs) {
        recent_reader reader(db, std::move(*runs), now);
        read = reader.ready() && reader.read(cells);
    }
    if (!read) {
        return abandoned(db);
    }
    execute(db, "COMMIT");
    return std::nullopt;
}

} // namespace

std::optional<std::string> fill_from_history(history_database& database, survey_outcome& outcome) {
    const std::int64_t now = outcome.started;
    const std::vector<std::int64_t> occurrence = occurrences(outcome.servers);
    std::vector<cell_past> cells = cells_of(outcome, occurrence, now);
    if (auto failure = add_recent_runs(database.handle(), cells, now)) {
        return failure;
    }
    std::vector<std::vector<cell_tally>> tallies(outcome.servers.size());
    for (std::size_t s = 0; s < outcome.servers.size(); ++s) {
        server_result& server = outcome.servers[s];
        tallies[s].resize(server.groups.size());
        if (!greeted(server)) {
            continue;
        }
        for (std::size_t g = 0; g < server.groups.size(); ++g) {
            group_result& group = server.groups[g];
            const auto last = kept_last_number(group);
            std::size_t next = 0;
            const cell_past* cell =
                last ? find_cell(cells, cell_key{server.entry, occurrence[s], group.name}, next)
                     : nullptr;
            if (cell == nullptr) {
                continue;
            }
            group.arrivals = arrivals_between(cell->last_number, last);
            tallies[s][g] = cell->tally;
            add_run(tallies[s][g], run_of(group, now));
        }
    }
    fill_completion(outcome, tallies);
    return std::nullopt;
}

history_database::~history_database() {
    sqlite().close_v2(handle_);
}

history_database::history_database(history_database&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      lock_deadline_(std::move(other.lock_deadline_)) {}

namespace {

// SQLite's busy handler: try again a moment later while the deadline allows.
int wait_for_lock(void* deadline, int) {
    const auto until = *static_cast<const std::chrono::steady_clock::time_point*>(deadline);
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
        return 0;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(JOURNAL_RETRY_PAUSE, until - now));
    return 1;
}

} // namespace

void history_database::wait_for_locks_until(std::chrono::steady_clock::time_point deadline) {
    lock_deadline_ = std::make_unique<std::chrono::steady_clock::time_point>(deadline);
    sqlite().busy_handler(handle_, wait_for_lock, lock_deadline_.get());
}

history_opening open_history(const std::string& path, std::chrono::milliseconds lock_wait) {
    // SQLite may read a name that begins "file:" as a URI; a path never is one.
    const std::string name = path.starts_with('/') ? path : "./" + path;
    const auto kind = look_at_file(name);
    if (!kind) {
        return {std::nullopt, std::strerror(errno)};
    }
    if (*kind == file_kind::other) {
        return {std::nullopt, "not an SQLite database"};
    }
    if (auto untrusted = untrusted_companion(path)) {
        return {std::nullopt, std::move(untrusted->second), std::move(untrusted->first)};
    }
    const sqlite_loading& loading = load_sqlite();
    if (loading.library == nullptr) {
        return {std::nullopt, loading.failure};
    }
    // An existing file is opened as it is: never created anew in its place.
    // Only the run's own thread uses the connection, so SQLite need not
    // lock it around every call.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (*kind == file_kind::missing) {
        flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3* handle = nullptr;
    const int opened = sqlite().open_v2(name.c_str(), &handle, flags, nullptr);
    history_database database(handle);
    if (opened != SQLITE_OK) {
        if (handle == nullptr) {
            return {std::nullopt, "out of memory"};
        }
        const int error = sqlite().system_errno(handle);
        return {std::nullopt, error != 0 ? std::strerror(error) : sqlite().errmsg(handle)};
    }
    sqlite().extended_result_codes(handle, 1);
    const auto give_up = std::chrono::steady_clock::now() + lock_wait;
    database.wait_for_locks_until(give_up);
    // With WAL a commit then needs no fsync of its own, only a checkpoint
    // does: a crash may lose the last runs, never the file.
    execute(handle, "PRAGMA synchronous = NORMAL");
    if (auto failure = check_layout(handle, give_up)) {
        return {std::nullopt, std::move(*failure)};
    }
    return {std::move(database), {}};
}

std::vector<earlier_probe> unarrived_probes(history_database& database, std::int64_t now) {
    std::vector<earlier_probe> found;
    statement select(database.handle(), UNARRIVED_PROBES);
    if (!select.ready()) {
        return found;
    }
    select.bind(1, now - PROBE_LIFETIME.count());
    select.bind(2, static_cast<std::int64_t>(MAX_EARLIER_PROBES));
    while (select.step() == SQLITE_ROW) {
        earlier_probe probe;
        probe.entry = select.text(0);
        probe.message_id = select.text(1);
        probe.posted_utc = select.integer(2);
        found.push_back(std::move(probe));
    }
    return found;
}

namespace {

// What the page draws of the runs kept: each cell's lags, each server's probe.
bool read_page_history(sqlite3* db, const survey_outcome& outcome, history_recording& recording) {
    const auto drawn = read_drawn_runs(db);
    return drawn && read_lags(db, outcome, *drawn, recording.cells) &&
           read_probes(db, outcome, *drawn, recording.probes);
}

} // namespace

history_recording record_run(history_database& database, const survey_outcome& outcome,
                             const survey_judgement& judgement, std::chrono::seconds keep,
                             std::int64_t now, page_drawn page) {
    sqlite3* db = database.handle();
    history_recording recording;
    recording.cells.assign(outcome.servers.size(),
                           std::vector<cell_history>(outcome.group_list.size()));
    if (!execute(db, "BEGIN IMMEDIATE")) {
        recording.failure = failure_of(db);
        return recording;
    }
    std::int64_t before = 0;
    const auto run_id = add_run(db, outcome, judgement, recording.cells);
    const bool done = run_id && !__builtin_sub_overflow(now, keep.count(), &before) &&
                      prune(db, before, *run_id) &&
                      (page == page_drawn::no || read_page_history(db, outcome, recording)) &&
                      execute(db, "COMMIT");
    if (!done) {
        recording.failure = abandoned(db);
        return recording;
    }
    recording.recorded = true;
    return recording;
}

bool settle_late_arrivals(history_database& database, survey_outcome& outcome,
                          std::chrono::seconds grace) {
    // An article first seen by this run has been known for no time at all.
    if (grace.count() <= 0) {
        return true;
    }
    sqlite3* db = database.handle();
    std::int64_t by = 0;
    if (__builtin_sub_overflow(outcome.started, grace.count(), &by)) {
        return false;
    }
    statement missing_before(db, MISSING_BEFORE);
    statement seen_before(db, SEEN_BEFORE);
    if (!missing_before.ready() || !seen_before.ready() || !execute(db, "BEGIN")) {
        return false;
    }
    // Nothing is moved until every answer is in: the outcome stays whole.
    std::vector<std::pair<group_propagation*, group_propagation>> settled;
    for (auto& server : outcome.servers) {
        for (auto& group : server.groups) {
            if (!group.propagation || group.propagation->missing_ids.empty()) {
                continue;
            }
            auto& [original, copy] = settled.emplace_back(&*group.propagation, *group.propagation);
            if (!settle_group(missing_before, seen_before, server.entry, copy, by)) {
                execute(db, "ROLLBACK");
                return false;
            }
        }
    }
    execute(db, "COMMIT");
    for (auto& [original, copy] : settled) {
        *original = std::move(copy);
    }
    return true;
}

} // namespace feedwatch
