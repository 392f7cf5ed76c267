// The console of a quiet run: no dialogue and no information lines; each
// failure line on standard error, named after the server it concerns, for a
// reader (cron's mail, a journal) that wants to hear of problems only.
#pragma once

#include <string>
#include <string_view>

#include "nntp/console.h"

namespace feedwatch {

class quiet_console final : public console {
  public:
    // `entry`: the server's entry as written; empty for the run as a whole.
    explicit quiet_console(std::string entry = {}) : entry_(std::move(entry)) {}

    void dialogue(std::string_view) override {}
    bool shows_dialogue() const override { return false; }
    // "feedwatch: <entry>: <line>", or "feedwatch: <line>" for the run.
    void line(std::string_view text, line_kind kind) override;

  private:
    std::string entry_;
};

} // namespace feedwatch
