// What a server surveyed at once says before its turn to be printed: kept in
// memory up to a bound, beyond it in a temporary file that has no name, so
// that a server flooding its dialogue costs disk, not memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "output/report_file.h"

namespace feedwatch {

inline constexpr std::size_t HELD_IN_MEMORY = 1024 * 1024;

class held_output {
  public:
    explicit held_output(std::size_t memory_bound = HELD_IN_MEMORY) : memory_bound_(memory_bound) {}

    // One piece of output, told apart by `what` and `kind` as the caller likes.
    void add(std::uint8_t what, std::uint8_t kind, std::string_view text);
    // Hands every piece to `each`, in order and whole, then holds nothing.
    using receiver = std::function<void(std::uint8_t what, std::uint8_t kind, std::string_view)>;
    void replay(const receiver& each);

    bool empty() const { return memory_.empty() && !spilled_; }
    // Bytes held in memory now.
    std::size_t in_memory() const { return memory_.capacity(); }

  private:
    void spill();

    std::size_t memory_bound_;
    std::vector<char> memory_; // records: what, kind, length (8 bytes), text
    unique_file file_;
    bool spilled_ = false;
};

} // namespace feedwatch
