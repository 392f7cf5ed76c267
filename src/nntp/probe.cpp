/*
 * Builds the probe article and the parts that identify it. A Message-ID is joined from a time,
 * random hex digits and a host name, and is refused when a part does not fit. probe_article_text
 * writes the header lines and body with plain LF ends and passes them through dot_stuffed, which
 * gives them their form on the wire. One posted time feeds Subject, Date and Expires, so the three
 * agree.
 */
#include "nntp/probe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include <netdb.h>
#include <sys/random.h>
#include <unistd.h>

#include "model/propagation.h"

namespace feedwatch {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::size_t DATE_TEXT_SIZE = 64;
constexpr std::size_t HOST_NAME_SIZE = 256;
constexpr std::string_view FALLBACK_FQDN = "localhost";
constexpr std::string_view UNQUALIFIED_SUFFIX = ".invalid";
constexpr int TM_YEAR_BASE = 1900;
constexpr std::array<std::string_view, 7> DAY_NAMES{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTH_NAMES{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A name fit for the right of a Message-ID and a From address: letters,
// digits, points and hyphens.
bool plain_host_name(std::string_view name) {
    return !name.empty() && name.size() <= MAX_PROBE_FIELD &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-';
           });
}

// "2026-12-26T00:30:00Z"
std::string iso_time(std::int64_t unix_time) {
    const auto time = static_cast<std::time_t>(unix_time);
    std::tm parts{};
    // gmtime_r fails when the year does not fit its int field; a fixed text then keeps the shape
    // of a time.
    if (gmtime_r(&time, &parts) == nullptr) {
        return "0000-00-00T00:00:00Z";
    }
    std::array<char, DATE_TEXT_SIZE> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ",
                  parts.tm_year + TM_YEAR_BASE, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text.data();
}

} // namespace

std::optional<std::string> probe_message_id(std::int64_t unix_time, std::string_view random,
                                            std::string_view fqdn) {
    std::string id = "<feedwatch." + std::to_string(unix_time) + "." + std::string(random) + "@" +
                     std::string(fqdn) + ">";
    // The random part may not hold the marks that give the id its structure, nor be empty, which
    // would leave only the time and the host to tell ids apart.
    if (!well_formed_message_id(id) || !plain_host_name(fqdn) || random.empty() ||
        std::string_view(random).find_first_of("@<>") != std::string_view::npos) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> probe_random_part() {
    std::array<unsigned char, PROBE_RANDOM_BYTES> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may give fewer bytes than asked, so each call fills on from what has already
        // come.
        const ssize_t more = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (more <= 0) {
            return std::nullopt; // interrupted or no source: no probe rather than a guessable id
        }
        got += static_cast<std::size_t>(more);
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        // The high half comes first: byte 0x3f is written "3f".
        text += HEX[byte >> 4];
        text += HEX[byte & 0xf];
    }
    return text;
}

std::string machine_fqdn() {
    std::array<char, HOST_NAME_SIZE> name{};
    // One byte less than the array is offered, so the last zero stays as the terminator even when
    // a long name is cut without one.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::string(FALLBACK_FQDN);
    }
    std::string found = name.data();
    addrinfo hints{};
    // Without this flag getaddrinfo leaves ai_canonname null; with it, the first entry of the
    // answer carries the name.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* answer = nullptr;
    if (getaddrinfo(name.data(), nullptr, &hints, &answer) == 0) {
        if (answer != nullptr && answer->ai_canonname != nullptr &&
            plain_host_name(answer->ai_canonname)) {
            // The name is copied into `found` before freeaddrinfo releases the memory it stands
            // in.
            found = answer->ai_canonname;
        }
        freeaddrinfo(answer);
    }
    // The fallback comes before the test for a point, so "localhost" too gets the suffix and
    // becomes "localhost.invalid".
    if (!plain_host_name(found)) {
        found = FALLBACK_FQDN;
    }
    // A bare host name is no domain a server takes in From; the reserved
    // top-level name says it is none that mail could reach.
    if (found.find('.') == std::string::npos) {
        found += UNQUALIFIED_SUFFIX;
    }
    return found;
}

std::string_view probe_from_fault(std::string_view address) {
    if (address.empty() || address.size() > MAX_PROBE_FIELD) {
        return "an address of 1 to 200 characters";
    }
    // Bytes of 0x80 and above fail whether char is signed or not: they are either negative or
    // above 0x7e.
    if (!std::all_of(address.begin(), address.end(),
                     [](char c) { return c >= 0x21 && c <= 0x7e; })) {
        return "no blank or control character";
    }
    if (address.find('@') == std::string_view::npos) {
        return "an address with an @";
    }
    return {};
}

std::string dot_stuffed(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // A last line without LF is still taken whole, as substr up to npos runs to the end.
        // ".a\nb" becomes "..a", "b" and the closing point, each with CR LF; empty text gives the
        // closing point alone.
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('.')) {
            out += '.';
        }
        out += line;
        out += "\r\n";
    }
    return out + ".\r\n";
}

std::string article_date(std::int64_t unix_time) {
    const auto time = static_cast<std::time_t>(unix_time);
    std::tm parts{};
    if (gmtime_r(&time, &parts) == nullptr) {
        return "Thu, 01 Jan 1970 00:00:00 +0000";
    }
    std::array<char, DATE_TEXT_SIZE> text{};
    // The names come from fixed tables, so the locale cannot change them. Passing data() to %s
    // works because each view covers a whole string literal, which ends in NUL.
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000",
                  DAY_NAMES[static_cast<std::size_t>(parts.tm_wday)].data(), parts.tm_mday,
                  MONTH_NAMES[static_cast<std::size_t>(parts.tm_mon)].data(),
                  parts.tm_year + TM_YEAR_BASE, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text.data();
}

std::string probe_article_text(const probe_article& article) {
    // The fields go in as they stand, so they must hold no LF: one would end its header line
    // early. The double LF before the body makes the blank line that closes the header.
    const std::string lines = "From: " + article.from + "\nNewsgroups: " + article.group +
                              "\nSubject: feedwatch probe " + iso_time(article.posted) +
                              "\nMessage-ID: " + article.message_id +
                              "\nDate: " + article_date(article.posted) +
                              "\nExpires: " + article_date(article.posted + SECONDS_PER_DAY) +
                              "\n\n" + std::string(PROBE_BODY) + "\n";
    return dot_stuffed(lines);
}

} // namespace feedwatch
