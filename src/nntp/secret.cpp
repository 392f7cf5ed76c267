#include "nntp/secret.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace feedwatch {

namespace {

// Room for any 64-bit decimal with its sign.
constexpr std::size_t NUMBER_TEXT_SIZE = 24;

thread_local hidden_secret* active_secret = nullptr;

std::string decimal_text(std::int64_t number) {
    std::array<char, NUMBER_TEXT_SIZE> text{};
    std::snprintf(text.data(), text.size(), "%" PRId64, number);
    return text.data();
}

// The starts of the secret's whole occurrences in `text`, left to right,
// none overlapping the one before.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view secret) {
    std::vector<std::size_t> found;
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + secret.size())) {
        found.push_back(at);
    }
    return found;
}

// The length of the longest tail of `text` that begins the secret without
// being all of it: what a cut may have left of it.
std::size_t secret_start_at_end(std::string_view text, std::string_view secret) {
    const std::size_t longest = std::min(text.size(), secret.size() - 1);
    for (std::size_t length = longest; length > 0; --length) {
        if (text.substr(text.size() - length) == secret.substr(0, length)) {
            return length;
        }
    }
    return 0;
}

// Writes `text` with the secret's occurrences (starts in `found`) as
// HIDDEN_SECRET and the bytes from `hidden_from` on as HIDDEN_BYTE, putting a
// line break at each position in `breaks` (ascending; one inside an
// occurrence goes before it).
std::string render(std::string_view text, std::size_t secret_size,
                   const std::vector<std::size_t>& found, std::size_t hidden_from,
                   const std::vector<std::size_t>& breaks) {
    std::string out;
    out.reserve(text.size() + breaks.size());
    std::size_t next_break = 0;
    std::size_t next_found = 0;
    const auto breaks_before = [&](std::size_t position) {
        for (; next_break < breaks.size() && breaks[next_break] < position; ++next_break) {
            out += '\n';
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        breaks_before(at + 1);
        if (next_found < found.size() && found[next_found] == at) {
            breaks_before(at + secret_size);
            out += HIDDEN_SECRET;
            at += secret_size;
            ++next_found;
            continue;
        }
        out += at >= hidden_from ? HIDDEN_BYTE : text[at];
        ++at;
    }
    breaks_before(text.size() + 1);
    return out;
}

} // namespace

hidden_secret::hidden_secret(std::string secret)
    : secret_(std::move(secret)), next_(current_console()), scope_(*this) {
    active_secret = this;
}

hidden_secret::~hidden_secret() {
    release_held();
    active_secret = nullptr;
    explicit_bzero(secret_.data(), secret_.size());
}

std::string hidden_secret::masked(std::string_view text) const {
    return render(text, secret_.size(), occurrences(text, secret_), text.size(), {});
}

void hidden_secret::release_held() {
    if (held_.empty()) {
        return;
    }
    // Nothing more of its line comes: what may begin the secret is hidden.
    next_.dialogue(render(held_, secret_.size(), {}, 0, held_breaks_));
    explicit_bzero(held_.data(), held_.size());
    held_.clear();
    held_breaks_.clear();
}

void hidden_secret::dialogue(std::string_view text) {
    release_held();
    next_.dialogue(masked(text));
}

void hidden_secret::line(std::string_view text, line_kind kind) {
    release_held();
    next_.line(masked(text), kind);
}

void hidden_secret::received(std::string_view piece, bool more_may_follow) {
    if (secret_.empty()) {
        next_.dialogue(piece);
        next_.dialogue("\n");
        return;
    }
    std::string joined = held_ + std::string(piece);
    std::vector<std::size_t> breaks = std::move(held_breaks_);
    explicit_bzero(held_.data(), held_.size());
    held_.clear();
    held_breaks_.clear();

    const auto found = occurrences(joined, secret_);
    const std::size_t searched_from = found.empty() ? 0 : found.back() + secret_.size();
    const std::size_t tail =
        secret_start_at_end(std::string_view(joined).substr(searched_from), secret_);
    const std::size_t tail_start = joined.size() - tail;
    breaks.push_back(joined.size()); // the line break behind this piece

    if (tail == 0 || !more_may_follow) {
        // At a cut the tail is hidden; without one there is nothing to hide.
        next_.dialogue(render(joined, secret_.size(), found, tail_start, breaks));
    } else {
        // The tail waits for the next piece, with the line breaks inside it.
        std::vector<std::size_t> shown_breaks;
        for (const std::size_t position : breaks) {
            if (position <= tail_start) {
                shown_breaks.push_back(position);
            } else {
                held_breaks_.push_back(position - tail_start);
            }
        }
        next_.dialogue(render(std::string_view(joined).substr(0, tail_start), secret_.size(), found,
                              tail_start, shown_breaks));
        held_.assign(joined, tail_start, tail);
    }
    explicit_bzero(joined.data(), joined.size());
}

void echo_received(std::string_view piece, bool more_may_follow) {
    if (active_secret != nullptr) {
        active_secret->received(piece, more_may_follow);
        return;
    }
    console& out = current_console();
    out.dialogue(piece);
    out.dialogue("\n");
}

bool number_shows_secret(std::int64_t number) {
    return active_secret != nullptr && !active_secret->secret().empty() &&
           decimal_text(number).find(active_secret->secret()) != std::string::npos;
}

void hide_secret(std::span<char> text, bool cut) {
    if (active_secret == nullptr || active_secret->secret().empty()) {
        return;
    }
    const std::string_view secret = active_secret->secret();
    const std::string_view view(text.data(), text.size());
    for (const std::size_t at : occurrences(view, secret)) {
        std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), secret.size(), HIDDEN_BYTE);
    }
    if (cut) {
        const std::size_t tail = secret_start_at_end(view, secret);
        std::fill(text.end() - static_cast<std::ptrdiff_t>(tail), text.end(), HIDDEN_BYTE);
    }
}

withheld_number withheld_if_secret(std::int64_t number) {
    if (number_shows_secret(number)) {
        return withheld_number::withheld(decimal_text(number).size());
    }
    return number;
}

} // namespace feedwatch
