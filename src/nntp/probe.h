// The probe article as it goes on the wire, and its Message-ID. Pure but for
// the random part and the machine's name, which are asked for apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace feedwatch {

inline constexpr std::string_view PROBE_BODY = "This article measures how fast news flows between "
                                               "the servers carrying its group; ignore it.";
// Bytes of the random part, written as twice as many hex digits.
inline constexpr std::size_t PROBE_RANDOM_BYTES = 8;
// A From address, a group or a name longer than this is taken for a typing
// error: the header lines stay short.
inline constexpr std::size_t MAX_PROBE_FIELD = 200;

struct probe_article {
    std::string from;
    std::string group;
    std::string message_id;
    std::int64_t posted = 0; // Unix seconds: Subject, Date and Expires
};

// "<feedwatch.<unix time>.<random>@<fqdn>>"; none when it would not be well
// formed as the survey reads Message-IDs.
std::optional<std::string> probe_message_id(std::int64_t unix_time, std::string_view random,
                                            std::string_view fqdn);

// PROBE_RANDOM_BYTES from the kernel's random source, in hex; none when it
// gives none.
std::optional<std::string> probe_random_part();

// The machine's fully qualified name as its resolver gives it, else its host
// name ("localhost" when neither is fit for a header), with ".invalid" behind
// a name that has no domain.
std::string machine_fqdn();

// What makes `address` no From address the probe can carry; empty when none.
std::string_view probe_from_fault(std::string_view address);

// The whole article as POST sends it after 340: header lines, a blank line,
// the body, each line dot-stuffed and ended by CR LF, then the lone point.
std::string probe_article_text(const probe_article& article);

// `text`'s lines (each ended by LF) as NNTP carries a block: CR LF ends
// each, a line that begins with a point gets one more in front, and a lone
// point ends the whole.
std::string dot_stuffed(std::string_view text);

// RFC 5322's date form in UTC, "Sat, 26 Dec 2026 00:30:00 +0000".
std::string article_date(std::int64_t unix_time);

} // namespace feedwatch
