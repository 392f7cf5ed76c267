// The program's signal dispositions, set once at start.
#pragma once

namespace feedwatch {

// A console reader or a server that goes away is an ordinary write failure,
// never a reason to end the survey.
void ignore_broken_pipes();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every file named below and not
// yet forgotten, then end the program as the signal would have (status 128 +
// the signal, no core file). A signal that whoever started us ignored (nohup)
// stays ignored.
void install_interrupt_cleanup();

// How many files may be named at once: the report's temporary file and a few
// more of the same kind.
inline constexpr int MAX_FILES_REMOVED_ON_INTERRUPT = 4;
inline constexpr int NOT_REMOVED_ON_INTERRUPT = -1;

// Names a file to remove should a signal end the run. Returns the token to
// forget it by, or NOT_REMOVED_ON_INTERRUPT when every place is taken or the
// path is too long. Any thread may call these.
int remove_file_on_interrupt(const char* path);
// Forgets the file (it was renamed or removed); NOT_REMOVED_ON_INTERRUPT is
// ignored.
void forget_file_on_interrupt(int token);

} // namespace feedwatch
