// The run history: an SQLite database that every run adds its results to,
// in one transaction, for people to query with sqlite3 and for the status
// page to draw. A file that is not a history of ours is never written.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/cell_history.h"
#include "model/judgement.h"
#include "model/survey_result.h"

struct sqlite3;

namespace feedwatch {

// PRAGMA user_version of the layout below; a newer one is left alone.
inline constexpr int HISTORY_USER_VERSION = 4;
// The runs the status page draws each cell's lag for.
inline constexpr std::size_t HISTORY_RUNS_DRAWN = 48;
// How long a run waits for another run's transaction to end.
inline constexpr int HISTORY_BUSY_TIMEOUT_MS = 30000;

// The files SQLite keeps beside the history, named by the history's name and
// one of these endings. It replays a journal or a WAL it finds there into the
// history, and deletes them when done.
inline constexpr std::array<std::string_view, 3> HISTORY_COMPANION_ENDINGS{"-wal", "-shm",
                                                                           "-journal"};

// Used by one thread at a time.
class history_database {
  public:
    explicit history_database(sqlite3* handle) : handle_(handle) {}
    ~history_database();
    history_database(history_database&& other) noexcept;
    history_database& operator=(history_database&&) = delete;
    history_database(const history_database&) = delete;
    history_database& operator=(const history_database&) = delete;

    sqlite3* handle() const { return handle_; }

    // From now on, a statement that meets another run's lock waits for it
    // until `deadline` at most, over all statements together.
    void wait_for_locks_until(std::chrono::steady_clock::time_point deadline);

  private:
    sqlite3* handle_;
    // Where the busy handler reads the deadline: it stays put when moved.
    std::unique_ptr<std::chrono::steady_clock::time_point> lock_deadline_;
};

struct history_opening {
    std::optional<history_database> database;
    std::string failure; // why there is none, for the console line
    // The companion file that is why, when one is.
    std::string companion{};
};

// Opens the history at `path`, creating it when missing. An existing file is
// written only once it reads as an SQLite database of this layout or as an
// empty one. Before SQLite sees the history, each companion file found must be
// a regular file of the user's own or root's: one another user planted in a
// shared directory would rewrite the history.
// Another run's transaction is waited for no longer than `lock_wait`.
history_opening open_history(
    const std::string& path,
    std::chrono::milliseconds lock_wait = std::chrono::milliseconds(HISTORY_BUSY_TIMEOUT_MS));

// What the history knows of the articles this run found missing: each counts
// missing on its server only when it was found missing there too in a run
// started at least `grace` before this one, or some server's overview showed
// it first that long ago; the others are moved to `pending`, for they may
// still be on their way. False, with nothing moved, when the history cannot
// be read.
bool settle_late_arrivals(history_database& database, survey_outcome& outcome,
                          std::chrono::seconds grace);

struct history_recording {
    bool recorded = false;
    std::string failure;      // why not
    run_history cells;        // for the page, once recorded
    run_probe_history probes; // likewise; empty where no run drawn had a probe
};

// Before the run is judged: each cell's arrivals since its previous run, and
// its completion over the last day and week, this run included, from the runs
// of the last week and the last one before it. A cell whose previous run is
// older is counted anew. Why not, when the history could not be read.
std::optional<std::string> fill_from_history(history_database& database, survey_outcome& outcome);

// The probes of earlier runs that had not reached a server within their wait
// and have not been found there since: the latest MAX_EARLIER_PROBES posted
// within PROBE_LIFETIME of `now`, oldest first. None where it cannot be read.
std::vector<earlier_probe> unarrived_probes(history_database& database, std::int64_t now);

// Adds the run, deletes the runs other than it started before `now` less
// `keep`, and reads back what the page draws unless there is no `page`, all
// in one transaction.
enum class page_drawn { no, yes };
history_recording record_run(history_database& database, const survey_outcome& outcome,
                             const survey_judgement& judgement, std::chrono::seconds keep,
                             std::int64_t now, page_drawn page = page_drawn::yes);

} // namespace feedwatch
