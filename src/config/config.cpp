/*
 * Turns a stream into host and group lists plus notes on what was not taken. read_config pulls one
 * line at a time through read_text_line, lets a header line switch the current section, and passes
 * other lines to take_line, which files them under that section. The text_reader carries the byte
 * count and line number from line to line, so the size limit covers the whole stream and notes can
 * name their line.
 */
#include "config/config.h"

#include <array>
#include <cerrno>
#include <string_view>

namespace feedwatch {

namespace {

constexpr int END_OF_TEXT_MARK = 0x1A; // Ctrl-Z
constexpr std::array<std::string_view, 3> HOSTS_HEADERS{"[Hosts]", "[HOSTS]", "[hosts]"};
constexpr std::array<std::string_view, 3> GROUPS_HEADERS{"[Groups]", "[GROUPS]", "[groups]"};

enum class section { SECTION_NONE, SECTION_HOSTS, SECTION_GROUPS };

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

enum class line_read { line, last_line, end, failed };

// Where the reading stands in the file.
struct text_reader {
    std::FILE* file;
    std::size_t bytes_read = 0;
    std::size_t line_number = 0;
};

// Reads the next line, without its line break, into `line`; a line longer
// than MAX_CONFIG_LINE is read to its end but kept only in part, and `cut`
// says so.
line_read read_text_line(text_reader& reader, std::string& line, bool& cut) {
    line.clear();
    cut = false;
    ++reader.line_number;
    for (;;) {
        const int byte = std::getc(reader.file);
        if (byte == EOF || byte == END_OF_TEXT_MARK) {
            // getc gives EOF both at the end and on an error; ferror tells them apart.
            if (byte == EOF && std::ferror(reader.file)) {
                return line_read::failed;
            }
            // Text that ends without a line break is still a line; only when nothing was held is
            // this the end.
            return line.empty() && !cut ? line_read::end : line_read::last_line;
        }
        // Dropped CR bytes and the unkept part of long lines count too. Exactly 1048576 bytes
        // pass; one more fails.
        if (++reader.bytes_read > MAX_CONFIG_SIZE) {
            errno = EFBIG;
            return line_read::failed;
        }
        if (byte == '\r') {
            continue;
        }
        if (byte == '\n') {
            return line_read::line;
        }
        // A line of 4096 bytes fits uncut; byte 4097 sets `cut`.
        if (line.size() < MAX_CONFIG_LINE) {
            line.push_back(static_cast<char>(byte));
        } else {
            cut = true;
        }
    }
}

template <std::size_t N>
bool starts_with_any(std::string_view line, const std::array<std::string_view, N>& headers) {
    // A prefix is enough, so "[Hosts] main" is a header, while " [Hosts]" with a leading blank is
    // not.
    for (const auto header : headers) {
        if (line.starts_with(header)) {
            return true;
        }
    }
    return false;
}

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // For "  a.b " the first kept index is 2 and the last 4, giving 3 characters.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A data line: an entry, or a note saying why it is not one.
void take_line(survey_lists& lists, const list_limits& limits, section current,
               std::string_view line, std::size_t line_number) {
    const auto entry = trim_blanks(line);
    if (entry.size() < MIN_ENTRY_LENGTH) {
        return; // blank lines and stray bytes
    }
    const auto note = [&](config_fault_kind kind) {
        lists.notes.push_back({kind, line_number, {}});
    };
    switch (current) {
    case section::SECTION_NONE:
        note(config_fault_kind::before_header);
        break;
    case section::SECTION_HOSTS:
        // Unreadable entries are stored too and use up a place, so the limit counts entries, not
        // usable servers.
        if (lists.hosts.size() < limits.hosts) {
            const auto& host = lists.hosts.emplace_back(read_host_entry(entry));
            if (!host.reading.entry) {
                lists.notes.push_back({config_fault_kind::malformed_entry, line_number,
                                       std::string(host.reading.error)});
            }
        } else {
            note(config_fault_kind::extra_host);
        }
        break;
    case section::SECTION_GROUPS:
        if (lists.groups.size() < limits.groups) {
            const auto& group = lists.groups.emplace_back(read_group_entry(entry));
            if (!group.fault.empty()) {
                lists.notes.push_back(
                    {config_fault_kind::malformed_group, line_number, std::string(group.fault)});
            }
        } else {
            note(config_fault_kind::extra_group);
        }
        break;
    }
}

} // namespace

std::optional<survey_lists> read_config(std::FILE* config, list_limits limits) {
    survey_lists lists;
    auto current = section::SECTION_NONE;
    text_reader reader{config};
    std::string line;
    bool cut = false;
    line_read result;
    while ((result = read_text_line(reader, line, cut)) != line_read::end) {
        if (result == line_read::failed) {
            return std::nullopt;
        }
        std::string_view text = line;
        // The mark has to go before the header test, or a first line "[Hosts]" behind it would not
        // match.
        if (reader.line_number == 1 && text.starts_with(BYTE_ORDER_MARK)) {
            text.remove_prefix(BYTE_ORDER_MARK.size());
        }
        // A cut line is noted and nothing else, even when it begins like a header.
        if (cut) {
            lists.notes.push_back({config_fault_kind::too_long, reader.line_number, {}});
        } else if (starts_with_any(text, HOSTS_HEADERS)) {
            current = section::SECTION_HOSTS;
        } else if (starts_with_any(text, GROUPS_HEADERS)) {
            current = section::SECTION_GROUPS;
        } else {
            take_line(lists, limits, current, text, reader.line_number);
        }
        // After a Ctrl-Z the stream may hold more bytes, and another read would take them as
        // lines.
        if (result == line_read::last_line) {
            break;
        }
    }
    return lists;
}

} // namespace feedwatch
