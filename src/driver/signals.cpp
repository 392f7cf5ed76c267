/*
 * Makes SIGINT and SIGTERM delete one named file before ending the program, and makes SIGPIPE
 * ignored. The path and its armed flag are shared between the handler and the functions that set
 * and clear them, which block both signals while they write.
 */
#include "driver/signals.h"

#include <array>
#include <climits>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace feedwatch {

namespace {

// Read by the handler, so written only with the signals held off.
std::array<char, PATH_MAX> file_to_remove{};
// Nonzero only while file_to_remove holds a complete path.
volatile std::sig_atomic_t removal_armed = 0;

constexpr std::array<int, 2> INTERRUPT_SIGNALS{SIGINT, SIGTERM};

extern "C" void remove_file_and_end(int signal_number) {
    if (removal_armed != 0) {
        ::unlink(file_to_remove.data());
    }
    // End with the signal's own status (130, 143), as an undisturbed default would.
    std::signal(signal_number, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and ends the program
    // as the handler returns.
    std::raise(signal_number);
}

class interrupts_held {
  public:
    interrupts_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : INTERRUPT_SIGNALS) {
            sigaddset(&held, signal_number);
        }
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    // Restores the earlier mask rather than unblocking, so signals the caller had blocked stay
    // blocked.
    ~interrupts_held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;

  private:
    sigset_t previous_{};
};

} // namespace

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_file_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : INTERRUPT_SIGNALS) {
        // Each signal also holds off the other, so the handler is not entered twice at once.
        sigaddset(&action.sa_mask, signal_number);
    }
    for (const int signal_number : INTERRUPT_SIGNALS) {
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        struct sigaction inherited {};
        if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}

void remove_file_on_interrupt(const char* path) {
    const interrupts_held held;
    removal_armed = 0;
    // A path too long to fit with its terminator leaves removal disarmed, and the previous file is
    // forgotten too.
    if (std::strlen(path) < file_to_remove.size()) {
        std::strcpy(file_to_remove.data(), path);
        removal_armed = 1;
    }
}

void forget_file_on_interrupt() {
    const interrupts_held held;
    removal_armed = 0;
}

} // namespace feedwatch
