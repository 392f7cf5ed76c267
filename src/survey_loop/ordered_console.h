// The consoles of servers surveyed at once, printed as a sequential run prints
// them: whole, one server after another in [Hosts] order. The first server not
// yet printed writes through as it goes; every later one is held until all
// before it are done, then printed at once. What is held is bounded in memory
// (see held_output), and dialogue that its console drops is never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/console.h"
#include "survey_loop/held_output.h"

namespace feedwatch {

class ordered_consoles {
  public:
    // `downstream[i]` receives server i's output, in order; each must outlive this.
    explicit ordered_consoles(std::span<console* const> downstream);
    ordered_consoles(const ordered_consoles&) = delete;
    ordered_consoles& operator=(const ordered_consoles&) = delete;

    // Server `index`'s console, for its own thread.
    console& of(std::size_t index);
    // Nothing more comes from server `index`.
    void finish(std::size_t index);
    // A line that a sequential run prints once, at the first server that meets
    // it: server `index` gets it only when no server before it met it too.
    void first_only_line(std::size_t index, std::string_view text, line_kind kind);

  private:
    enum class event_kind : std::uint8_t { dialogue, line, first_only_line };
    class server_console final : public console {
      public:
        server_console(ordered_consoles& owner, std::size_t index) : owner_(owner), index_(index) {}
        void dialogue(std::string_view text) override;
        void line(std::string_view text, line_kind kind) override;

      private:
        ordered_consoles& owner_;
        std::size_t index_;
    };
    struct server_state {
        console* downstream;
        std::unique_ptr<held_output> held = std::make_unique<held_output>();
        bool done = false;
        bool met_first_only = false;
    };

    void write(std::size_t index, event_kind what, std::string_view text, line_kind kind);
    void emit(std::size_t index, event_kind what, std::string_view text, line_kind kind);

    std::mutex mutex_;
    std::size_t head_ = 0; // the first server not yet printed whole: it writes through
    std::vector<server_state> servers_;
    std::vector<server_console> consoles_;
};

} // namespace feedwatch
