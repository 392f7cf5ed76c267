/*
 * Routes the events of each server through one locked write(), which passes them to the downstream
 * console or stores them in that server's held output. The server at head_ writes through;
 * finish() marks a server done, moves head_ on and replays what the new head had stored. Servers
 * may finish in any order, but one that never calls finish() keeps back the output of those after
 * it.
 */
#include "survey_loop/ordered_console.h"

namespace feedwatch {

// Both vectors are filled only here, so the references that of() returns stay valid as long as
// this object.
ordered_consoles::ordered_consoles(std::span<console* const> downstream) {
    servers_.reserve(downstream.size());
    consoles_.reserve(downstream.size());
    for (std::size_t index = 0; index < downstream.size(); ++index) {
        servers_.push_back({downstream[index]});
        consoles_.emplace_back(*this, index);
    }
}

console& ordered_consoles::of(std::size_t index) {
    return consoles_.at(index);
}

void ordered_consoles::server_console::dialogue(std::string_view text) {
    owner_.write(index_, event_kind::dialogue, text, line_kind::information);
}

void ordered_consoles::server_console::line(std::string_view text, line_kind kind) {
    owner_.write(index_, event_kind::line, text, kind);
}

void ordered_consoles::write(std::size_t index, event_kind what, std::string_view text,
                             line_kind kind) {
    const std::lock_guard lock(mutex_);
    server_state& server = servers_[index];
    if (what == event_kind::first_only_line) {
        server.met_first_only = true;
    }
    // Tested under the lock that finish() holds while it moves head_ and replays, so a new line
    // cannot overtake the held ones.
    if (index == head_) {
        emit(index, what, text, kind);
        return;
    }
    // Under --check, -q or --json nobody ever reads it.
    if (what == event_kind::dialogue && !server.downstream->shows_dialogue()) {
        return;
    }
    server.held->add(static_cast<std::uint8_t>(what), static_cast<std::uint8_t>(kind), text);
}

// Called with the mutex held, for the head server only: every server before
// it is done, so what they met is known.
void ordered_consoles::emit(std::size_t index, event_kind what, std::string_view text,
                            line_kind kind) {
    console& out = *servers_[index].downstream;
    switch (what) {
    case event_kind::dialogue:
        out.dialogue(text);
        return;
    case event_kind::line:
        out.line(text, kind);
        return;
    case event_kind::first_only_line:
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            if (servers_[earlier].met_first_only) {
                return;
            }
        }
        out.line(text, kind);
        return;
    }
}

void ordered_consoles::finish(std::size_t index) {
    const std::lock_guard lock(mutex_);
    servers_.at(index).done = true;
    // If server 1 finishes first, head_ stays 0. When server 0 finishes, server 1 is replayed,
    // found done, and the loop goes on to server 2.
    while (head_ < servers_.size() && servers_[head_].done) {
        ++head_;
        if (head_ == servers_.size()) {
            break;
        }
        // The replay goes to emit() directly: write() would lock mutex_ a second time on the same
        // thread.
        servers_[head_].held->replay(
            [this](std::uint8_t what, std::uint8_t kind, std::string_view text) {
                emit(head_, static_cast<event_kind>(what), text, static_cast<line_kind>(kind));
            });
    }
}

void ordered_consoles::first_only_line(std::size_t index, std::string_view text, line_kind kind) {
    write(index, event_kind::first_only_line, text, kind);
}

} // namespace feedwatch
