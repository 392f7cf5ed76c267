// Every exit status the program ends with, in one place.
#pragma once

namespace feedwatch {

// A run that did all it was asked to.
inline constexpr int EXIT_DONE = 0;
// The configuration could not be read, or the report not created.
inline constexpr int EXIT_FILE_OPEN_FAILED = 10;
// The report or the metrics file could not be written (255 as the shell sees it).
inline constexpr int EXIT_REPORT_FAILED = -1;
// The command line was refused.
inline constexpr int EXIT_USAGE = 2;
// The answer to --help or --version could not be written.
inline constexpr int EXIT_ANSWER_NOT_WRITTEN = 1;

// A check's state, as a monitoring engine reads it.
inline constexpr int EXIT_CHECK_OK = 0;
inline constexpr int EXIT_CHECK_WARNING = 1;
inline constexpr int EXIT_CHECK_CRITICAL = 2;
inline constexpr int EXIT_CHECK_UNKNOWN = 3;

} // namespace feedwatch
