/*
 * Checks how one server entry is read into a TLS flag, host, form of host and port, or refused
 * with an error text. A single table drives a single test, and an empty host in a row marks the
 * entry as one to be refused. For good entries the four parts are compared, for bad ones the exact
 * message, so a changed wording or a different order of the checks shows up here.
 */
#include "nntp/server_entry.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

namespace feedwatch {
namespace {

struct entry_case {
    const char* name;
    // A view and not a C string, because some entries hold a NUL byte and must be passed on in
    // full length.
    std::string_view text;
    // Of no meaning, like form and port, when the host is empty: the test then looks at the error
    // alone.
    bool tls;
    std::string_view host; // empty: malformed, with `error`
    host_form form;
    std::uint16_t port;
    std::string_view error;
};

// Lets GoogleTest print the case's name; the entries themselves may hold control bytes.
void PrintTo(const entry_case& c, std::ostream* out) {
    *out << c.name;
}

// Short names for the table. In its rows the fifth value is this constant, not the case's name,
// which comes first.
constexpr auto name = host_form::name;
constexpr auto ipv4 = host_form::ipv4;
constexpr auto ipv6 = host_form::ipv6;

// Also the answer for a tab, which is therefore not reported as a control byte.
constexpr std::string_view blank = "a blank inside the host";
// Takes precedence over the blank: "# primary feed" holds both and gets this text. Inside brackets
// it does not apply, and "[::1#x]" is refused as no IPv6 address.
constexpr std::string_view hash = "'#' in the host (feedwatch.ini has no comments)";
// Bytes beyond ASCII fall under this too, so a host with an accented letter is refused.
constexpr std::string_view stray =
    "the host holds a character other than letters, digits, '-', '_' and '.'";
// Goes before the other checks in the cases below: "[::1\0]" is reported for its NUL, not as a bad
// address in brackets.
constexpr std::string_view control = "a control byte (NUL or another) in the entry";
using namespace std::string_view_literals;

const entry_case entry_cases[] = {
    {"a name", "news.example.org", false, "news.example.org", name, 119, {}},
    {"a name and port", "news.example.org:8119", false, "news.example.org", name, 8119, {}},
    {"a dotted address", "192.0.2.10", false, "192.0.2.10", ipv4, 119, {}},
    {"a short dotted address", "127.1:433", false, "127.1", ipv4, 433, {}},
    {"a name that begins with a digit", "3com-news", false, "3com-news", name, 119, {}},
    {"a bare IPv6 address", "2001:db8::1", false, "2001:db8::1", ipv6, 119, {}},
    {"an IPv6 address in brackets", "[::1]", false, "::1", ipv6, 119, {}},
    {"an IPv6 address with port", "[2001:db8::1]:8119", false, "2001:db8::1", ipv6, 8119, {}},
    {"nntp scheme", "nntp://news.example.org", false, "news.example.org", name, 119, {}},
    {"nntps scheme", "nntps://news.example.org", true, "news.example.org", name, 563, {}},
    {"scheme in any case, trailing slash",
     "NNTPS://news.example.org:1563/",
     true,
     "news.example.org",
     name,
     1563,
     {}},
    {"nntps and IPv6", "nntps://[::1]:5563", true, "::1", ipv6, 5563, {}},
    {"highest port", "h.test:65535", false, "h.test", name, 65535, {}},
    {"port 0", "h.test:0", false, {}, name, 0, "port not in 1..65535"},
    {"port too big", "h.test:65536", false, {}, name, 0, "port not in 1..65535"},
    {"port far too big", "h.test:99999999999999999999", false, {}, name, 0, "port not in 1..65535"},
    {"no port", "h.test:", false, {}, name, 0, "no port after ':'"},
    {"a negative port", "h.test:-1", false, {}, name, 0, "no port after ':'"},
    {"text after the port", "h.test:119x", false, {}, name, 0, "text after the port"},
    {"empty host", ":119", false, {}, name, 0, "empty host"},
    {"empty host behind a scheme", "nntps://", false, {}, name, 0, "empty host"},
    {"empty brackets", "[]:119", false, {}, name, 0, "empty host"},
    {"unknown scheme",
     "https://h.test",
     false,
     {},
     name,
     0,
     "unknown scheme (nntp:// or nntps://)"},
    {"a path", "nntp://h.test/misc.test", false, {}, name, 0, "text after the host"},
    {"two slashes", "nntp://h.test//", false, {}, name, 0, "text after the host"},
    {"open bracket", "[::1", false, {}, name, 0, "unbalanced brackets"},
    {"close bracket", "::1]:119", false, {}, name, 0, "unbalanced brackets"},
    {"no IPv6 in brackets", "[h.test]:119", false, {}, name, 0, "not an IPv6 address in brackets"},
    {"text after brackets", "[::1]119", false, {}, name, 0, "text after the address"},
    {"not IPv6 with colons",
     "h.test:119:1",
     false,
     {},
     name,
     0,
     "not an IPv6 address (write [address]:port for a port)"},
    {"an address and a port after a blank", "127.0.0.1 8119", false, {}, name, 0, blank},
    {"a name with a blank", "news example.org:119", false, {}, name, 0, blank},
    {"a tab inside", "news\texample.org", false, {}, name, 0, blank},
    {"a comment", "# primary feed", false, {}, name, 0, hash},
    {"a comment after the host", "news.example.org#primary", false, {}, name, 0, hash},
    {"a comment behind a scheme", "nntps://h.test#tls", false, {}, name, 0, hash},
    {"a character of no name", "news!example.org", false, {}, name, 0, stray},
    {"a non-ascii letter", "n\xC3\xA9ws.example", false, {}, name, 0, stray},
    {"a control character", "news\x01.example", false, {}, name, 0, control},
    // The part before a NUL is a good name, and must not be taken for the entry.
    {"a NUL inside a name", "127.0.0.1\0.evil"sv, false, {}, name, 0, control},
    {"a NUL inside an IPv6 address", "[::1\0]"sv, false, {}, name, 0, control},
    {"a NUL behind the port", "news.test:119\0"sv, false, {}, name, 0, control},
    {"a DEL byte", "news.test\x7F"sv, false, {}, name, 0, control},
    {"an underscore is kept", "news_1.example", false, "news_1.example", name, 119, {}},
    {"a comment in brackets is no address",
     "[::1#x]",
     false,
     {},
     name,
     0,
     "not an IPv6 address in brackets"},
};

class server_entries : public ::testing::TestWithParam<entry_case> {};

TEST_P(server_entries, read_as_written) {
    const auto& given = GetParam();
    const auto reading = read_server_entry(given.text);
    // A refused entry must leave no entry behind, not one that is half filled.
    if (given.host.empty()) {
        EXPECT_FALSE(reading.entry);
        EXPECT_EQ(reading.error, given.error);
        // There is no entry to look into, so the comparisons below must not be reached.
        return;
    }
    // Stops the case here if the entry was refused, before the lines below reach into it, and
    // shows the reason given.
    ASSERT_TRUE(reading.entry) << reading.error;
    EXPECT_EQ(reading.entry->tls, given.tls);
    EXPECT_EQ(reading.entry->host, given.host);
    EXPECT_EQ(reading.entry->form, given.form);
    EXPECT_EQ(reading.entry->port, given.port);
}

INSTANTIATE_TEST_SUITE_P(table, server_entries, ::testing::ValuesIn(entry_cases),
                         testing::by_case_name());

} // namespace
} // namespace feedwatch
