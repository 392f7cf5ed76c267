#include "output/signals.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

namespace feedwatch {

namespace {

// One file to remove. Its path is written while `armed` is clear and published
// by setting it, so that the handler, on whatever thread it runs, reads only a
// whole path; the handler takes no lock.
struct removal_place {
    std::array<char, PATH_MAX> path{};
    std::atomic<bool> armed{false};
    bool taken = false; // guarded by places_mutex
};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");

std::array<removal_place, MAX_FILES_REMOVED_ON_INTERRUPT> places;
std::mutex places_mutex;

constexpr std::array<int, 4> INTERRUPT_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_files_and_end(int signal_number) {
    for (auto& place : places) {
        if (place.armed.load(std::memory_order_acquire)) {
            ::unlink(place.path.data());
        }
    }
    // SIGQUIT would leave a core file behind: the run ends as for SIGINT.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // End with the signal's own status (130, 143, 129, 131), as the default would.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_files_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : INTERRUPT_SIGNALS) {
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

int remove_file_on_interrupt(const char* path) {
    if (std::strlen(path) >= PATH_MAX) {
        return NOT_REMOVED_ON_INTERRUPT;
    }
    const std::lock_guard lock(places_mutex);
    for (int token = 0; token < MAX_FILES_REMOVED_ON_INTERRUPT; ++token) {
        removal_place& place = places[static_cast<std::size_t>(token)];
        if (!place.taken) {
            place.taken = true;
            std::strcpy(place.path.data(), path);
            place.armed.store(true, std::memory_order_release);
            return token;
        }
    }
    return NOT_REMOVED_ON_INTERRUPT;
}

void forget_file_on_interrupt(int token) {
    if (token < 0 || token >= MAX_FILES_REMOVED_ON_INTERRUPT) {
        return;
    }
    const std::lock_guard lock(places_mutex);
    removal_place& place = places[static_cast<std::size_t>(token)];
    place.armed.store(false, std::memory_order_release);
    place.taken = false;
}

} // namespace feedwatch
