// Where a server's dialogue and console lines go. Each thread surveys one
// server at a time and writes through its own current console: by default
// standard output, as the dialogue happens; the driver puts a console of its
// own in place for each server (to keep its lines with its result, to hold
// them back, or to send only the failures to standard error).
#pragma once

#include <string_view>

namespace feedwatch {

enum class line_kind {
    failure,     // something went wrong: shown even in a quiet run
    information, // how a connection was set up
};

class console {
  public:
    virtual ~console() = default;
    // Bytes of the dialogue (our command lines, the server's replies, the
    // "Connecting to" lines), as they stand.
    virtual void dialogue(std::string_view text) = 0;
    // One console line, without its line break.
    virtual void line(std::string_view text, line_kind kind) = 0;
    // False for a console that drops the dialogue: what would be held back
    // for it need not be kept.
    virtual bool shows_dialogue() const { return true; }
};

// Standard output: the dialogue as it stands, each line with its line break.
class standard_output_console final : public console {
  public:
    void dialogue(std::string_view text) override;
    void line(std::string_view text, line_kind kind) override;
};

// The calling thread's console.
console& current_console();

// Makes `replacement` the thread's console while it lives.
class console_scope {
  public:
    explicit console_scope(console& replacement);
    ~console_scope();
    console_scope(const console_scope&) = delete;
    console_scope& operator=(const console_scope&) = delete;

  private:
    console* previous_;
};

// printf-style: one failure or information line on the current console.
[[gnu::format(printf, 2, 3)]] void say(line_kind kind, const char* format, ...);

} // namespace feedwatch
