/*
 * Pins down what a probe posting is built from: the dot-stuffed wire text, the article as posted,
 * the Message-ID with its random part and host, and the check of the From address. Fixed inputs
 * let whole strings be compared; the kernel's random bytes and the machine's own name differ from
 * run to run, so there the form is checked instead. The machine's name is checked by building a
 * Message-ID with it.
 */
#include "nntp/probe.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "model/propagation.h"

namespace feedwatch {
namespace {

// The end marker follows even an empty text, and a last line without a line break gets one. In
// "..x\nb.\n.\n\n" the lines "..x" and "." gain a point, "b." does not because its point is not
// first, and the empty line stays empty.
TEST(dot_stuffed, each_line_ends_in_cr_lf_a_leading_point_is_doubled_a_lone_point_ends) {
    const struct {
        std::string text;
        std::string wire;
    } cases[] = {
        {"", ".\r\n"},
        {"a\n", "a\r\n.\r\n"},
        {".\n", "..\r\n.\r\n"},
        {"..x\nb.\n.\n\n", "...x\r\nb.\r\n..\r\n\r\n.\r\n"},
        {"no end", "no end\r\n.\r\n"},
    };
    for (const auto& [text, wire] : cases) {
        EXPECT_EQ(dot_stuffed(text), wire) << text;
    }
}

TEST(probe_article_text, the_headers_the_blank_line_and_the_body_as_posted) {
    // 2026-12-26 00:30:00 UTC, a Saturday.
    const probe_article article{"ops@news.example", "local.feedwatch",
                                "<feedwatch.1798245000.00ff@news.example>", 1798245000};
    // Subject, Date and Expires all come from the one time given; Expires lies 86,400 seconds
    // after Date.
    EXPECT_EQ(probe_article_text(article),
              "From: ops@news.example\r\n"
              "Newsgroups: local.feedwatch\r\n"
              "Subject: feedwatch probe 2026-12-26T00:30:00Z\r\n"
              "Message-ID: <feedwatch.1798245000.00ff@news.example>\r\n"
              "Date: Sat, 26 Dec 2026 00:30:00 +0000\r\n"
              "Expires: Sun, 27 Dec 2026 00:30:00 +0000\r\n"
              "\r\n"
              "This article measures how fast news flows between the servers carrying its "
              "group; ignore it.\r\n"
              ".\r\n");
}

TEST(probe_message_id, well_formed_as_the_survey_reads_them_or_none) {
    const auto id = probe_message_id(1798245000, "0123456789abcdef", "news.example");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "<feedwatch.1798245000.0123456789abcdef@news.example>");
    EXPECT_TRUE(well_formed_message_id(*id));
    // A part that would break the form yields no id at all, not a repaired one: a blank or '>' in
    // the host, an empty random part, a second '@', a host of 300 characters.
    EXPECT_FALSE(probe_message_id(1, "ab", "bad host"));
    EXPECT_FALSE(probe_message_id(1, "ab", "a>b"));
    EXPECT_FALSE(probe_message_id(1, "", "news.example"));
    EXPECT_FALSE(probe_message_id(1, "a@b", "news.example"));
    EXPECT_FALSE(probe_message_id(1, "ab", std::string(300, 'a')));
}

TEST(probe_random_part, hex_of_the_kernels_random_bytes_new_each_time) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto random = probe_random_part();
        ASSERT_TRUE(random);
        // Two hex digits stand for each random byte.
        EXPECT_EQ(random->size(), 2 * PROBE_RANDOM_BYTES);
        EXPECT_EQ(random->find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(*random);
    }
    // The set drops duplicates, so 20 draws must leave 20 entries.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(machine_fqdn, a_name_fit_for_a_message_id) {
    const std::string name = machine_fqdn();
    EXPECT_TRUE(probe_message_id(1, "ab", name)) << name;
}

TEST(probe_from_fault, an_address_with_an_at_and_no_blank_or_control) {
    // An empty answer means the address may be used; any other text names the fault.
    EXPECT_EQ(probe_from_fault("ops@news.example"), "");
    EXPECT_NE(probe_from_fault(""), "");
    EXPECT_NE(probe_from_fault("ops"), "");
    // A line break in the address would let it add a header of its own to the article.
    EXPECT_NE(probe_from_fault("ops@a\r\nNewsgroups: x"), "");
    EXPECT_NE(probe_from_fault("Ops <ops@news.example>"), "");
    EXPECT_NE(probe_from_fault(std::string(201, 'a') + "@b"), "");
}

} // namespace
} // namespace feedwatch
