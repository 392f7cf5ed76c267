// The consoles of servers surveyed at once read as one after another's.
#include "survey_loop/ordered_console.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace feedwatch {
namespace {

// Everything it is given, as text: dialogue as it stands, a line as "[text]".
class recording_console final : public console {
  public:
    // Appends without a lock, so the threaded test depends on ordered_consoles to keep writes to
    // the recorder from overlapping. The line kind is dropped: these tests check order and text
    // only.
    void dialogue(std::string_view text) override { text_.append(text); }
    void line(std::string_view text, line_kind) override {
        text_.append("[").append(text).append("]");
    }
    std::string text_;
};

// Each server's console leads to one recorder, as the driver's do.
struct ordered_setup {
    // Members are initialised in declaration order, so the recorder and the list of pointers to it
    // must stay declared before the consoles built from them.
    explicit ordered_setup(std::size_t servers) : downstream(servers, &out), ordered(downstream) {}
    recording_console out;
    std::vector<console*> downstream;
    ordered_consoles ordered;
};

TEST(jobs_console, the_first_server_not_yet_printed_writes_through_the_rest_wait_their_turn) {
    ordered_setup run(3);
    run.ordered.of(0).dialogue("a");
    EXPECT_EQ(run.out.text_, "a") << "the head server is shown live";
    run.ordered.of(1).dialogue("b");
    run.ordered.of(2).line("c", line_kind::failure);
    // Finishing out of turn prints nothing yet, because servers 0 and 1 are still open.
    run.ordered.finish(2);
    EXPECT_EQ(run.out.text_, "a") << "later servers are held";
    run.ordered.of(0).dialogue("d");
    run.ordered.finish(0);
    EXPECT_EQ(run.out.text_, "adb") << "the next server is printed and becomes live";
    run.ordered.of(1).dialogue("e");
    EXPECT_EQ(run.out.text_, "adbe");
    // Closing server 1 releases server 2 as well, which finished earlier with its line still held.
    run.ordered.finish(1);
    EXPECT_EQ(run.out.text_, "adbe[c]") << "a server done before its turn follows at once";
}

TEST(jobs_console, a_line_printed_once_a_run_goes_to_the_first_server_in_order_that_met_it) {
    struct meeting {
        const char* name;
        std::vector<std::size_t> met_by; // in the order of time
        std::string printed;
    };
    // In the first case server 2 meets the line before server 1 does, yet it is printed at server
    // 1, the earlier in order, and dropped from server 2's held output: "0|1[once]|2|".
    const meeting cases[] = {
        {"met by a later server first, then an earlier one", {2, 1}, "0|1[once]|2|"},
        {"met live by the head server", {0, 2}, "0[once]|1|2|"},
        {"met by the last server only", {2}, "0|1|2[once]|"},
        {"met by none", {}, "0|1|2|"},
    };
    for (const auto& given : cases) {
        ordered_setup run(3);
        for (const std::size_t server : given.met_by) {
            run.ordered.of(server).dialogue(std::to_string(server));
            run.ordered.first_only_line(server, "once", line_kind::failure);
        }
        for (const std::size_t server : {0u, 1u, 2u}) {
            // Servers that met the line have already written their number; the others write it
            // here, so that each number stands once, before its bar.
            if (std::find(given.met_by.begin(), given.met_by.end(), server) == given.met_by.end()) {
                run.ordered.of(server).dialogue(std::to_string(server));
            }
            run.ordered.of(server).dialogue("|");
        }
        // Finished last to first, so that servers 1 and 2 stay held until server 0 ends and the
        // order of finishing cannot pass for the order of printing.
        for (const std::size_t server : {2u, 1u, 0u}) {
            run.ordered.finish(server);
        }
        EXPECT_EQ(run.out.text_, given.printed) << given.name;
    }
}

TEST(jobs_console, servers_writing_from_threads_of_their_own_are_printed_in_order) {
    constexpr std::size_t servers = 12;
    constexpr int pieces = 200;
    ordered_setup run(servers);
    std::string expected;
    for (std::size_t server = 0; server < servers; ++server) {
        for (int piece = 0; piece < pieces; ++piece) {
            expected += static_cast<char>('a' + server);
        }
        expected += "[" + std::to_string(server) + "]";
    }
    {
        // The jthreads join at the end of this block, so the recorder is read only after every
        // server has finished.
        std::vector<std::jthread> threads;
        for (std::size_t server = 0; server < servers; ++server) {
            threads.emplace_back([&run, server] {
                // Seeded by the server's number, so each thread yields at the same pieces in every
                // run, about one in sixteen; how the threads interleave is still up to the
                // scheduler.
                std::minstd_rand pace(static_cast<unsigned>(server));
                console& out = run.ordered.of(server);
                for (int piece = 0; piece < pieces; ++piece) {
                    out.dialogue(std::string(1, static_cast<char>('a' + server)));
                    if (pace() % 16 == 0) {
                        std::this_thread::yield();
                    }
                }
                out.line(std::to_string(server), line_kind::information);
                run.ordered.finish(server);
            });
        }
    }
    EXPECT_EQ(run.out.text_, expected);
}

} // namespace
} // namespace feedwatch
