// One whole survey: configuration in, report out.
#pragma once

namespace feedwatch {

inline constexpr int EXIT_FILE_OPEN_FAILED = 10;
inline constexpr int EXIT_REPORT_FAILED = -1;

// Runs the survey in the current directory and returns the exit status.
int run_survey();

} // namespace feedwatch
