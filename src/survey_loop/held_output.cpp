/*
 * Stores pieces of output as records with their length in front, for replay() to hand out later.
 * They gather in memory until the next would pass the bound, when spill() moves them all to a
 * temporary file that add() then appends to. A record the file does not take goes to memory
 * instead, so replay() reads the file first and memory after it.
 */
#include "survey_loop/held_output.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace feedwatch {

namespace {

// Two bytes and an 8-byte length: a text of 5 bytes takes 15.
constexpr std::size_t RECORD_HEAD = 2 + sizeof(std::uint64_t);

void append_record(std::vector<char>& to, std::uint8_t what, std::uint8_t kind,
                   std::string_view text) {
    std::array<char, RECORD_HEAD> head{};
    head[0] = static_cast<char>(what);
    head[1] = static_cast<char>(kind);
    const std::uint64_t length = text.size();
    std::memcpy(head.data() + 2, &length, sizeof length);
    to.insert(to.end(), head.begin(), head.end());
    to.insert(to.end(), text.begin(), text.end());
}

// Replays the records of `text`, whole ones only.
void replay_records(std::string_view text, const held_output::receiver& each) {
    while (text.size() >= RECORD_HEAD) {
        std::uint64_t length = 0;
        std::memcpy(&length, text.data() + 2, sizeof length);
        // Subtracted, not added to the length, so that a huge length cannot overflow.
        if (text.size() - RECORD_HEAD < length) {
            return;
        }
        each(static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
             text.substr(RECORD_HEAD, length));
        text.remove_prefix(RECORD_HEAD + length);
    }
}

} // namespace

void held_output::spill() {
    // Set even if the file fails, so that add() does not try again before the next replay().
    spilled_ = true;
    // tmpfile() makes its file without a name where the system can.
    file_.reset(std::tmpfile());
    if (file_ && std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) == memory_.size()) {
        memory_.clear();
        memory_.shrink_to_fit();
    } else {
        // No room on disk: kept in memory, as without a bound.
        file_.reset();
    }
}

void held_output::add(std::uint8_t what, std::uint8_t kind, std::string_view text) {
    // The head counts too: with a bound of 100 and 60 bytes held, a text of 30 still fits and one
    // of 31 spills.
    if (!spilled_ && memory_.size() + RECORD_HEAD + text.size() > memory_bound_) {
        spill();
    }
    if (file_) {
        std::vector<char> record;
        append_record(record, what, kind, text);
        if (std::fwrite(record.data(), 1, record.size(), file_.get()) == record.size()) {
            return;
        }
        // The disk filled up: what is in the file is kept, the rest in memory.
    }
    // With a bound of 1000 and a capacity of 600, room is made for 1000, not 1200; a greater need
    // is still met.
    const std::size_t needed = memory_.size() + RECORD_HEAD + text.size();
    if (needed > memory_.capacity() && !file_) {
        // Grown by hand: doubling alone would pass the bound.
        memory_.reserve(std::max(needed, std::min(memory_bound_, 2 * memory_.capacity())));
    }
    append_record(memory_, what, kind, text);
}

void held_output::replay(const receiver& each) {
    if (file_ && std::fflush(file_.get()) == 0) {
        std::rewind(file_.get());
        std::string record;
        std::array<char, RECORD_HEAD> head{};
        while (std::fread(head.data(), 1, head.size(), file_.get()) == head.size()) {
            std::uint64_t length = 0;
            std::memcpy(&length, head.data() + 2, sizeof length);
            record.resize(length);
            // A record cut short by a failed write ends the file's part; add() has put the whole
            // of it in memory.
            if (std::fread(record.data(), 1, length, file_.get()) != length) {
                break;
            }
            each(static_cast<std::uint8_t>(head[0]), static_cast<std::uint8_t>(head[1]), record);
        }
    }
    replay_records(std::string_view(memory_.data(), memory_.size()), each);
    file_.reset();
    spilled_ = false;
    memory_.clear();
    memory_.shrink_to_fit();
}

} // namespace feedwatch
