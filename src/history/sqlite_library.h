// The SQLite library, loaded the first time a history is opened rather than
// linked: a run that keeps no history maps none of it and binds none of its
// symbols at start.
#pragma once

#include <string>

#include <sqlite3.h>

namespace feedwatch {

// The library's versioned name, as the package depends on it.
inline constexpr const char* SQLITE_LIBRARY = "libsqlite3.so.0";

// The functions the history calls, as the library defines them.
struct sqlite_library {
    decltype(&::sqlite3_bind_double) bind_double;
    decltype(&::sqlite3_bind_int64) bind_int64;
    decltype(&::sqlite3_bind_null) bind_null;
    decltype(&::sqlite3_bind_text) bind_text;
    decltype(&::sqlite3_busy_handler) busy_handler;
    decltype(&::sqlite3_clear_bindings) clear_bindings;
    decltype(&::sqlite3_close_v2) close_v2;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_column_double) column_double;
    decltype(&::sqlite3_column_int64) column_int64;
    decltype(&::sqlite3_column_text) column_text;
    decltype(&::sqlite3_column_type) column_type;
    decltype(&::sqlite3_errmsg) errmsg;
    decltype(&::sqlite3_exec) exec;
    decltype(&::sqlite3_extended_result_codes) extended_result_codes;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_last_insert_rowid) last_insert_rowid;
    decltype(&::sqlite3_open_v2) open_v2;
    decltype(&::sqlite3_prepare_v2) prepare_v2;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_step) step;
    decltype(&::sqlite3_system_errno) system_errno;
};

struct sqlite_loading {
    const sqlite_library* library = nullptr; // none when it cannot be loaded
    std::string failure;                     // then why, naming the library
};

// Loads the library once a process, on the first call; every later call
// gives the same answer.
const sqlite_loading& load_sqlite();

// The loaded library: only once load_sqlite() has given one.
const sqlite_library& sqlite();

} // namespace feedwatch
