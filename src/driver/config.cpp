/*
 * Reads the configuration stream in one pass, line by line, into a list of hosts and a list of
 * groups. A header line selects the section, and the lines after it go, trimmed, to that section's
 * list; lines before the first header are dropped. A read error discards everything gathered so
 * far.
 */
#include "driver/config.h"

#include <array>
#include <string_view>

namespace feedwatch {

namespace {

constexpr int END_OF_TEXT_MARK = 0x1A; // Ctrl-Z
constexpr std::array<std::string_view, 3> HOSTS_HEADERS{"[Hosts]", "[HOSTS]", "[hosts]"};
constexpr std::array<std::string_view, 3> GROUPS_HEADERS{"[Groups]", "[GROUPS]", "[groups]"};

enum class section { SECTION_NONE, SECTION_HOSTS, SECTION_GROUPS };

// last_line carries text that no newline ended, so it must still be handled before reading stops.
enum class line_read { line, last_line, end, failed };

// Reads the next line, without its line break, into `line`.
line_read read_text_line(std::FILE* config, std::string& line) {
    line.clear();
    for (;;) {
        const int byte = std::getc(config);
        if (byte == EOF || byte == END_OF_TEXT_MARK) {
            // getc returns EOF for a read error as well as for the end; only ferror tells them
            // apart.
            if (byte == EOF && std::ferror(config)) {
                return line_read::failed;
            }
            return line.empty() ? line_read::end : line_read::last_line;
        }
        if (byte == '\r') {
            continue;
        }
        if (byte == '\n') {
            return line_read::line;
        }
        line.push_back(static_cast<char>(byte));
    }
}

template <std::size_t N>
bool starts_with_any(std::string_view line, const std::array<std::string_view, N>& headers) {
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
    // For "\tab c " first is 1 and the last non-blank is 4, giving 4 characters, "ab c".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void take_entry(std::vector<std::string>& list, std::size_t limit, std::string_view line) {
    const auto entry = trim_blanks(line);
    // Once the list is full, later entries are dropped without notice; too short ones take up no
    // place.
    if (list.size() < limit && entry.size() >= MIN_ENTRY_LENGTH) {
        list.emplace_back(entry);
    }
}

} // namespace

std::optional<survey_lists> read_config(std::FILE* config) {
    survey_lists lists;
    auto current = section::SECTION_NONE;
    std::string line;
    line_read result;
    while ((result = read_text_line(config, line)) != line_read::end) {
        if (result == line_read::failed) {
            return std::nullopt;
        }
        // Headers are tested first, so one never becomes an entry; a repeated header resumes its
        // list.
        if (starts_with_any(line, HOSTS_HEADERS)) {
            current = section::SECTION_HOSTS;
        } else if (starts_with_any(line, GROUPS_HEADERS)) {
            current = section::SECTION_GROUPS;
        } else if (current == section::SECTION_HOSTS) {
            take_entry(lists.host_list, MAX_HOSTS, line);
        } else if (current == section::SECTION_GROUPS) {
            take_entry(lists.group_list, MAX_GROUPS, line);
        }
        // Another read would carry on past a Ctrl-Z.
        if (result == line_read::last_line) {
            break;
        }
    }
    return lists;
}

} // namespace feedwatch
