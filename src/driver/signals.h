// The program's signal dispositions, set once at start.
#pragma once

namespace feedwatch {

// A console reader or a server that goes away is an ordinary write failure,
// never a reason to end the survey.
void ignore_broken_pipes();

// SIGINT and SIGTERM remove the file named here (if any), then end the program
// as the signal would have.
void install_interrupt_cleanup();
void remove_file_on_interrupt(const char* path);
void forget_file_on_interrupt();

} // namespace feedwatch
