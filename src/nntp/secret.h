// The password of the connection being surveyed, kept out of every output.
//
// While a hidden_secret lives it stands in front of its thread's console, so
// that nothing the thread writes can pass it: every whole occurrence of the
// password reads as "********", and a received piece that ends inside what may
// be the password holds those bytes back until the next piece shows what they
// are. Where nothing more of a line will be shown (a cut: a receive that ends
// mid-line for good, the kept part of an overlong line) each byte that may
// begin the password reads as '*'. Each thread has its own: several threads
// survey servers at once.
//
// Renderers (news.txt, JSON, metrics) run after the survey, when no secret
// lives: a number that would show it reaches them already withheld.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/withheld_number.h"
#include "nntp/console.h"

namespace feedwatch {

inline constexpr std::string_view HIDDEN_SECRET = "********";
inline constexpr char HIDDEN_BYTE = '*';

class hidden_secret final : public console {
  public:
    // Stands in front of the thread's current console from here on.
    explicit hidden_secret(std::string secret);
    // Writes what is still held back, as a cut, and forgets the secret.
    ~hidden_secret() override;
    hidden_secret(const hidden_secret&) = delete;
    hidden_secret& operator=(const hidden_secret&) = delete;

    void dialogue(std::string_view text) override;
    void line(std::string_view text, line_kind kind) override;

    // A piece of a reply as received, echoed with one line break behind it.
    // `more_may_follow`: the piece ends inside a line whose rest may be the
    // next piece.
    void received(std::string_view piece, bool more_may_follow);

    std::string_view secret() const { return secret_; }

  private:
    void release_held();
    std::string masked(std::string_view text) const;

    std::string secret_;
    console& next_;
    // The end of the last piece, while it may begin the secret; and where the
    // line breaks behind its pieces go, as positions in it.
    std::string held_;
    std::vector<std::size_t> held_breaks_;
    console_scope scope_;
};

// Echoes a received piece and one line break on the thread's console, through
// its hidden_secret when one lives.
void echo_received(std::string_view piece, bool more_may_follow);

// True when the decimal text of `number` holds the thread's secret: the value
// must then never be shown.
bool number_shows_secret(std::int64_t number);

// Overwrites each whole occurrence of the thread's secret in `text` with '*';
// with `cut` (the text ends where the rest was never looked at) also a tail
// that may begin it.
void hide_secret(std::span<char> text, bool cut = false);

// `number` as the results may hold it: withheld when its decimal text holds
// the thread's secret, so that no renderer can write it.
withheld_number withheld_if_secret(std::int64_t number);

} // namespace feedwatch
