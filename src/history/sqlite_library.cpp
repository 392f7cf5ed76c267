/*
 * Loads SQLite at run time and fills one table of function pointers, shared by the whole process.
 * load_sqlite() runs load_library() once and keeps its answer; load_library() opens the library,
 * looks up each function through resolve(), and gives either the table or a failure text. sqlite()
 * hands out the same table without checking it, so load_sqlite() must have succeeded first.
 */
#include "history/sqlite_library.h"

#include <dlfcn.h>

namespace feedwatch {

namespace {

// Static, so its pointers are null until load_library() fills them. A load that fails partway
// leaves some set, so callers go by the `library` pointer of the loading, which is then null.
sqlite_library loaded_functions;

// Each function by its name in the library; false, saying which, at the
// first one missing.
template <typename function>
bool resolve(void* handle, const char* name, function& into, std::string& failure) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        failure = std::string("it has no ") + name;
        return false;
    }
    // dlsym gives an untyped pointer; the type to cast to is deduced from the table's field, which
    // takes it from SQLite's header.
    into = reinterpret_cast<function>(symbol);
    return true;
}

// What the loader says, after what the history needs of it.
std::string not_loaded(const char* why) {
    return std::string("the SQLite library ") + SQLITE_LIBRARY + " cannot be loaded" +
           (why != nullptr ? std::string(" (") + why + ")" : std::string());
}

sqlite_loading load_library() {
    // Never unloaded: the process ends soon after its history is written.
    void* handle = ::dlopen(SQLITE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return {nullptr, not_loaded(::dlerror())};
    }
    sqlite_library& f = loaded_functions;
    std::string failure;
    // && stops at the first name not found, so `failure` holds that one: without sqlite3_step the
    // text ends "cannot be loaded (it has no sqlite3_step)".
    const bool all =
        resolve(handle, "sqlite3_bind_double", f.bind_double, failure) &&
        resolve(handle, "sqlite3_bind_int64", f.bind_int64, failure) &&
        resolve(handle, "sqlite3_bind_null", f.bind_null, failure) &&
        resolve(handle, "sqlite3_bind_text", f.bind_text, failure) &&
        resolve(handle, "sqlite3_busy_handler", f.busy_handler, failure) &&
        resolve(handle, "sqlite3_clear_bindings", f.clear_bindings, failure) &&
        resolve(handle, "sqlite3_close_v2", f.close_v2, failure) &&
        resolve(handle, "sqlite3_column_bytes", f.column_bytes, failure) &&
        resolve(handle, "sqlite3_column_double", f.column_double, failure) &&
        resolve(handle, "sqlite3_column_int64", f.column_int64, failure) &&
        resolve(handle, "sqlite3_column_text", f.column_text, failure) &&
        resolve(handle, "sqlite3_column_type", f.column_type, failure) &&
        resolve(handle, "sqlite3_errmsg", f.errmsg, failure) &&
        resolve(handle, "sqlite3_exec", f.exec, failure) &&
        resolve(handle, "sqlite3_extended_result_codes", f.extended_result_codes, failure) &&
        resolve(handle, "sqlite3_finalize", f.finalize, failure) &&
        resolve(handle, "sqlite3_last_insert_rowid", f.last_insert_rowid, failure) &&
        resolve(handle, "sqlite3_open_v2", f.open_v2, failure) &&
        resolve(handle, "sqlite3_prepare_v2", f.prepare_v2, failure) &&
        resolve(handle, "sqlite3_reset", f.reset, failure) &&
        resolve(handle, "sqlite3_step", f.step, failure) &&
        resolve(handle, "sqlite3_system_errno", f.system_errno, failure);
    if (!all) {
        ::dlclose(handle);
        return {nullptr, not_loaded(failure.c_str())};
    }
    return {&loaded_functions, {}};
}

} // namespace

const sqlite_loading& load_sqlite() {
    // Initialised once even if threads arrive together. A failure is kept too, so the load is not
    // tried again.
    static const sqlite_loading loading = load_library();
    return loading;
}

const sqlite_library& sqlite() {
    return loaded_functions;
}

} // namespace feedwatch
