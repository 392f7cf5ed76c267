// Held output: bounded in memory, replayed whole and in order.
#include "survey_loop/held_output.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

struct piece {
    std::uint8_t what;
    std::uint8_t kind;
    std::string text;
    bool operator==(const piece&) const = default;
};

std::vector<piece> replayed(held_output& held) {
    std::vector<piece> got;
    // The text is copied out of its view, so the comparison does not depend on how long the
    // replayed buffer lives.
    held.replay([&got](std::uint8_t what, std::uint8_t kind, std::string_view text) {
        got.push_back({what, kind, std::string(text)});
    });
    return got;
}

TEST(held_output, beyond_its_bound_goes_to_a_file_and_comes_back_whole_in_order) {
    constexpr std::size_t bound = 64 * 1024;
    for (const std::size_t pieces : {0U, 3U, 5000U}) {
        held_output held(bound);
        std::vector<piece> given;
        std::size_t most_in_memory = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            // Lengths run from 1 to 97 bytes, and what, kind and letter cycle at different
            // periods, so a lost or swapped piece shows. Three pieces make 6 bytes and stay far
            // below the bound; 5000 make about 244 kB, well past 65536.
            const piece next{static_cast<std::uint8_t>(i % 3), static_cast<std::uint8_t>(i % 2),
                             std::string(i % 97, static_cast<char>('a' + i % 26)) + "\n"};
            held.add(next.what, next.kind, next.text);
            given.push_back(next);
            // Sampled after each add, since the final figure alone could hide an earlier peak.
            most_in_memory = std::max(most_in_memory, held.in_memory());
        }
        EXPECT_LE(most_in_memory, bound) << pieces;
        EXPECT_EQ(held.empty(), pieces == 0);
        EXPECT_EQ(replayed(held), given) << pieces;
        EXPECT_TRUE(held.empty());
        EXPECT_EQ(replayed(held), std::vector<piece>{}) << "replayed once";
    }
}

TEST(held_output, a_piece_larger_than_the_bound_is_kept_too) {
    held_output held(16);
    held.add(1, 0, "small");
    // Alone far over the bound of 16; the small piece before it and the empty one after it must
    // keep their places.
    held.add(0, 0, std::string(1000, 'x'));
    held.add(2, 1, "");
    EXPECT_EQ(replayed(held),
              (std::vector<piece>{{1, 0, "small"}, {0, 0, std::string(1000, 'x')}, {2, 1, ""}}));
}

} // namespace
} // namespace feedwatch
