/*
 * Holds two separate steps: read_expect_file loads a regular file into a string, and
 * read_expectations turns such text into rules and faults. Each line is checked for length, split
 * by words_of, checked for control bytes and word count, and then read by read_rule. A bad line
 * becomes one fault with its line number and the reading goes on, so one mistake does not cost the
 * other rules.
 */
#include "config/expect.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config.h"
#include "words/words.h"

namespace feedwatch {

namespace {

constexpr std::string_view BLANKS = " \t\r";
// Keyword, host and up to 64 groups: 66 words.
constexpr std::size_t MAX_RULE_WORDS = 2 + MAX_GROUPS_LIMIT;
constexpr std::size_t READ_CHUNK_SIZE = 4096;

// A line's words up to a comment; more than a rule can hold are one too many.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    // Stops at 67 words, one beyond the limit, which is enough for the caller to see there are too
    // many.
    while (words.size() <= MAX_RULE_WORDS) {
        const auto first = line.find_first_not_of(BLANKS);
        // A # opens a comment only at the start of a word; "a#b" stays one word.
        if (first == std::string_view::npos || line[first] == '#') {
            break;
        }
        line.remove_prefix(first);
        const auto end = std::min(line.find_first_of(BLANKS), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return words;
}

bool has_control_byte(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast and count
        // as control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// Either `rule` is set, or `fault` and `why` say what to tell; with a rule, `fault` means nothing.
struct rule_reading {
    std::optional<expect_rule> rule;
    config_fault_kind fault = config_fault_kind::malformed_rule;
    std::string why;
};

rule_reading malformed(std::string why) {
    return {std::nullopt, config_fault_kind::malformed_rule, std::move(why)};
}

// A duration as the command line takes one; `why` when it is none.
std::optional<std::chrono::seconds> duration_of(std::string_view word, std::string& why) {
    const auto duration = parse_duration(word);
    if (!duration) {
        why = "'" + std::string(word) + "' is no time (90s, 30m, 6h, 2d, 1h30m or seconds)";
    }
    return duration;
}

// Needs at least one word. Each keyword checks its word count, so no rule leaves without its host
// word. The group of a not-carried rule stays empty here, as the caller fills it in.
rule_reading read_rule(std::span<const std::string_view> words) {
    const std::string_view keyword = words[0];
    expect_rule rule;
    if (words.size() >= 2) {
        rule.host = std::string(words[1]);
    }
    std::string why;
    if (keyword == "not-carried") {
        if (words.size() < 3) {
            return malformed("not-carried takes a host and a group");
        }
        rule.kind = expect_kind::not_carried;
    } else if (keyword == "lag") {
        if (words.size() != 4) {
            return malformed("lag takes a host, a warning time and a critical time");
        }
        rule.kind = expect_kind::lag;
        const auto warning = duration_of(words[2], why);
        // The critical time is read only after a good warning time, so `why` names the first bad
        // word.
        const auto critical = warning ? duration_of(words[3], why) : std::nullopt;
        if (!critical) {
            return malformed(why);
        }
        if (*warning > *critical) {
            return malformed("lag's warning time is beyond its critical time");
        }
        rule.first = *warning;
        rule.second = *critical;
    } else if (keyword == "retention") {
        if (words.size() != 3) {
            return malformed("retention takes a host and a time");
        }
        rule.kind = expect_kind::retention;
        const auto kept = duration_of(words[2], why);
        if (!kept) {
            return malformed(why);
        }
        rule.first = *kept;
    } else if (keyword == "skip") {
        if (words.size() != 2) {
            return malformed("skip takes a host");
        }
        rule.kind = expect_kind::skip;
    } else {
        return {std::nullopt, config_fault_kind::unknown_rule, std::string(keyword)};
    }
    return {std::move(rule), {}, {}};
}

} // namespace

expect_reading read_expectations(std::string_view text, std::string_view path) {
    expect_reading reading;
    reading.expectations.path = std::string(path);
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const auto end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // Without the clamp, a last line lacking a line feed would remove one byte too many.
        // "a\nb" removes 2 bytes, then 1.
        text.remove_prefix(std::min(end + 1, text.size()));
        const auto fault = [&](config_fault_kind kind, std::string detail) {
            reading.faults.push_back({kind, line_number, std::move(detail), std::string(path)});
        };
        if (line.size() > MAX_CONFIG_LINE) {
            fault(config_fault_kind::malformed_rule,
                  "longer than " + std::to_string(MAX_CONFIG_LINE) + " bytes");
            continue;
        }
        const auto words = words_of(line);
        if (words.empty()) {
            continue;
        }
        // This comes before read_rule because the faults made there can quote words from the line.
        if (std::any_of(words.begin(), words.end(), has_control_byte)) {
            fault(config_fault_kind::malformed_rule, "a control byte");
            continue;
        }
        if (words.size() > MAX_RULE_WORDS) {
            fault(config_fault_kind::malformed_rule, "too many words");
            continue;
        }
        auto read = read_rule(words);
        if (!read.rule) {
            fault(read.fault, std::move(read.why));
            continue;
        }
        read.rule->line = line_number;
        if (read.rule->kind == expect_kind::not_carried) {
            for (std::size_t i = 2; i < words.size(); ++i) {
                // "not-carried h a b" gives two rules with the same host and line, one for a and
                // one for b.
                expect_rule rule = *read.rule;
                rule.group = std::string(words[i]);
                reading.expectations.rules.push_back(std::move(rule));
            }
        } else {
            reading.expectations.rules.push_back(std::move(*read.rule));
        }
    }
    return reading;
}

std::optional<std::string> read_expect_file(const std::string& path) {
    // O_NONBLOCK keeps open from waiting on a FIFO without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; both kinds are then turned away below as not regular
    // files.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const closing{descriptor};
    struct stat status {};
    // Asking the descriptor, not the path, tests the very file that is read.
    if (::fstat(descriptor, &status) != 0) {
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    std::array<char, READ_CHUNK_SIZE> chunk{};
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
        // Tested after each chunk, so at most 4096 bytes beyond the limit are held; a file of
        // exactly MAX_CONFIG_SIZE passes.
        if (text.size() > MAX_CONFIG_SIZE) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

} // namespace feedwatch
