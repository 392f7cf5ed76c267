// A console that keeps every console line it is given, and passes everything
// on: how a server's lines, and the run's own, reach the results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/survey_result.h"
#include "nntp/console.h"

namespace feedwatch {

class noting_console final : public console {
  public:
    noting_console(console& next, std::vector<server_note>& notes) : next_(next), notes_(notes) {}

    void dialogue(std::string_view text) override { next_.dialogue(text); }
    bool shows_dialogue() const override { return next_.shows_dialogue(); }
    void line(std::string_view text, line_kind kind) override {
        notes_.push_back({kind == line_kind::failure, std::string(text)});
        next_.line(text, kind);
    }

  private:
    console& next_;
    std::vector<server_note>& notes_;
};

} // namespace feedwatch
