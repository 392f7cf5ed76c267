// Servers that misbehave: each is surveyed by the built program, followed by a
// well-behaved server that must still get its proper row.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "nntp/connection.h"
#include "nntp/survey.h"
#include "support/case_name.h"
#include "support/process_state.h"
#include "support/script_server.h"
#include "support/short_bounds.h"
#include "support/survey_row.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using namespace std::string_literals;
using testing::answer;
using testing::carried_group;
using testing::send_line;

// Plays servers that break off, flood, drip, stall or send garbage, and checks the exact report,
// the console messages and the time a run takes. The table of hostile cases feeds two tests: one
// runs the built program with a well-behaved server behind the hostile one, the other surveys
// inside the test process and counts open descriptors. The tests after it stand alone: an endless
// header block read by a slow console, control bytes shown on a terminal and through a pipe, and
// the program's unshortened time limits. Expected reports are put together from the cell and row
// strings defined first.
const std::string no_reply = "|    No reply                         ";
// Group cells are padded to the width of their header column, so expected rows can be built by
// plain concatenation.
const std::string absent = "|    Absent                           ";
const std::string good_server_script = send_line("200 good") + answer("411 no") + answer("411 no");
// Starts with the line break because the report has one between rows and none after the last.
const std::string good_row = "\n127.0.0.3             posting ok  " + absent + absent;
const std::string header_row =
    "               Host               | misc.test                           "
    "| alt.test                            ";

// The filler line is 51 bytes with its line break, so 20000 of them make 1,020,000 bytes. The Date
// follows the filler: a row that shows it proves the block was read to its end. In these scripts a
// doubled backslash leaves an escape for the scripted server to resolve, while a plain \n ends a
// script line.
std::string megabyte_block() {
    return send_line("200 ready") + answer("211 9 1 9 misc.test") + answer("223 9 <9@x>") +
           "read\nsend 221 9 <9@x>\\r\\n\nrepeat 20000 X-Filler: fifty bytes of header text to "
           "fill.....\\r\\n\n" +
           send_line("Date: Thu, 1 Jan 2026 00:00:00 GMT\\r\\n.") + answer("411 no");
}

// One misbehaviour and what must come of it. An empty row means the report shows the padded
// address alone, as happens when no complete greeting arrives; console_line needs only to occur
// somewhere in the console.
struct hostile_case {
    const char* name;
    std::string script;
    std::string row; // behind the host cell
    std::string console_line;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const hostile_case& c, std::ostream* out) {
    *out << c.name;
}

// Once the greeting is in, a lost connection leaves "No reply" in the group being asked and those
// after it. The recv() message has two wordings: the one without "function" is expected where the
// connection closes in the middle of a line, the other where it closes between lines, is reset or
// times out. Reply codes must have exactly three digits: "20 ready" gives no posting and no group
// cells, and 2110 counts as Absent. A 211 that arrives together with the greeting is not taken as
// the answer to the first GROUP, so that row shows Absent twice.
const hostile_case hostile_cases[] = {
    {"closes before the greeting", "close\n", "", "The recv() function returned a socket error."},
    {"closes inside the greeting", "send 200 rea\nclose\n", "",
     "The recv() returned a socket error."},
    {"greets and closes", send_line("200 hi") + "close\n", " posting ok  " + no_reply + no_reply,
     "The recv() function returned a socket error."},
    {"closes inside a reply line", send_line("200 hi") + "read\nsend 211 3 1\nclose\n",
     " posting ok  " + no_reply + no_reply, "The recv() returned a socket error."},
    {"closes inside the header block",
     send_line("200 hi") + testing::selected_and_stated("misc.test", 3, 3) +
         "read\nsend 221 3 <3@test>\\r\\nFrom: x\\r\\n\nclose\n",
     " posting ok  |    3, Header not retrieved          " + no_reply,
     "The recv() function returned a socket error."},
    {"resets the connection", send_line("200 hi") + "read\nreset\n",
     " posting ok  " + no_reply + no_reply, "The recv() function returned a socket error."},
    {"a 10 KB line without line break", "send 200 \nrepeat 10240 x\nhold\n", "",
     "The recv() function timed out."},
    {"a 1 MB header block", megabyte_block(),
     " posting ok  |    9, Thu, 1 Jan 2026 00:00:00 GMT  " + absent, "HEAD\r\n"},
    {"NUL and 8-bit bytes in replies",
     "send 200 \\0\\xff ready\\r\\n\n" + answer("211 3 1 3 misc\\0test\\xe9") +
         answer("223 3 <3@x>") + "read\n" +
         send_line("221 3 <3@x>\\r\\nX-Bin: a\\0b\\xff\\r\\nDate: \\xe9t\\xe9 1 Jan\\r\\n.") +
         answer("411 no"),
     " posting ok  |    3," + std::string(19, ' ') + " \xe9t\xe9 1 Jan  " + absent, "HEAD\r\n"},
    {"binary garbage instead of replies",
     "send \\x01\\x02\\xff\\xfe garbage\\r\\n\n" + answer("\\x89PNG\\x1a") + answer("\\xff\\xfe"),
     " no posting  ", " garbage\r\n"},
    {"reply codes of two or four digits or none", send_line("20 ready") + "hold\n", " no posting  ",
     "20 ready\r\n"},
    {"a GROUP code of four digits",
     send_line("200 ready") + answer("2110 3 1 3 misc.test") + answer("  "),
     " posting ok  " + absent + absent, "GROUP alt.test\r\n"},
    {"two replies in one piece",
     send_line("200 ready\\r\\n211 3 1 3 misc.test") + answer("411 no") + answer("411 no"),
     " posting ok  " + absent + absent, "GROUP alt.test\r\n"},
    {"drips its header block past the reply bound",
     send_line("200 hi") + testing::selected_and_stated("misc.test", 3, 3) +
         "read\nsend 221 3 <3@test>\\r\\n\ndrip 100 From: someone@example.test\\r\\n.\\r\\n\n",
     " posting ok  |    3, Header not retrieved          " + no_reply,
     "The recv() function timed out."},
    {"drips past the reply bound", "drip 100 200 a slow greeting\\r\\n\n", "",
     "The recv() function timed out."},
    {"never greets", "hold\n", "", "The recv() function timed out."},
    {"a connect that never completes", "stall\n", " - No respond", "Timed out connecting socket!!"},
};

// Holds nothing itself; it lets both TEST_P bodies below run once for each entry of hostile_cases.
class hostile_server : public ::testing::TestWithParam<hostile_case> {};

TEST_P(hostile_server, gets_a_well_formed_row_and_the_next_server_is_surveyed) {
    FEEDWATCH_NEEDS_NAMESPACES();
    const auto& given = GetParam();
    testing::survey_setup setup;
    setup.short_bounds = true;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\nalt.test\n";
    setup.servers = {{"127.0.0.2", given.script}, {"127.0.0.3", good_server_script}};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.exit_status, 0);
    // The address is padded to 21 characters, here 9 and 12 spaces, before the part the case
    // supplies. Comparing the whole report also catches stray bytes that leak into a row.
    EXPECT_EQ(result.report, header_row + "\n127.0.0.2            " + given.row + good_row);
    EXPECT_TRUE(testing::holds(result.console, given.console_line));
    // Exactly the two GROUP commands: trouble with the first server neither drops nor repeats a
    // command to the second.
    EXPECT_EQ(result.received[1], "GROUP misc.test\r\nGROUP alt.test\r\n");
    EXPECT_LT(result.seconds, 10.0);
}

TEST_P(hostile_server, leaves_no_descriptor_open) {
    // These bounds outlast the test within this process, so the defaults are put back at the end.
    set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
    socket_layer_startup(SOCKET_LAYER_VERSION);
    const std::vector<std::string> groups{"misc.test", "alt.test"};
    testing::memory_report report;
    // Counted after the socket layer has started and the report exists, as both live past the
    // second count and anything they hold open must be in both.
    const std::size_t before = testing::open_descriptors();
    ::testing::internal::CaptureStdout();
    {
        // The peer lives in this process too: count only once it is gone.
        const testing::scripted_server server(GetParam().script);
        const std::string entry = "127.0.0.1:" + std::to_string(server.port());
        // The connection lives only as long as this if, so it is closed before the server goes.
        // Cases whose connect fails skip the survey but are still checked for a descriptor left
        // behind.
        if (const auto connected = connect_to_server(read_host_entry(entry))) {
            testing::survey_row(*connected, groups, report.stream());
        }
    }
    ::testing::internal::GetCapturedStdout();
    // Standard output has been given back by now; the capture holds descriptors of its own while
    // it lasts.
    EXPECT_EQ(testing::open_descriptors(), before);
    socket_layer_cleanup();
    set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
}

INSTANTIATE_TEST_SUITE_P(table, hostile_server, ::testing::ValuesIn(hostile_cases),
                         testing::by_case_name());

// A header block that never ends (some 100 MB), read by a console slower than
// the server: the reply bound still ends it, and the next server is surveyed.
TEST(slow_console, a_never_ending_header_block_is_cut_off_at_the_reply_bound) {
    FEEDWATCH_NEEDS_NAMESPACES();
    // 2,000,000 lines of 51 bytes are 102 MB, and the closing dot is not sent, so only the time
    // limit can end the read.
    const std::string endless_block =
        send_line("200 hi") + testing::selected_and_stated("misc.test", 9, 9) +
        "read\nsend 221 9 <9@x>\\r\\n\nrepeat 2000000 X-Filler: fifty bytes of header text to "
        "fill.....\\r\\n\n";
    // address is where the scripted server listens, entry is how [Hosts] names it. An empty
    // certificate means a plain connection; reply_bound is in seconds.
    struct endless_case {
        const char* address;
        const char* entry;
        std::string certificate;
        std::uint16_t port;
        double reply_bound;
    };
    for (const auto& given : {endless_case{"127.0.0.2", "127.0.0.2", "", 119, 0.6},
                              endless_case{"127.0.0.1", "nntps://127.0.0.1", "server", 563, 5.0}}) {
        testing::survey_setup setup;
        setup.short_bounds = given.certificate.empty();
        setup.tls_test_bounds = !setup.short_bounds; // room for a handshake under valgrind
        setup.config = "[Hosts]\n"s + given.entry + "\n127.0.0.3\n[Groups]\nmisc.test\nalt.test\n";
        setup.servers = {{given.address, endless_block, given.port, given.certificate},
                         {"127.0.0.3", good_server_script}};
        // 64 KiB every 10 ms is at most about 6.5 MB/s, so the console falls far behind the 102
        // MB.
        setup.console_read_size = 64 * 1024;
        setup.console_read_pause = std::chrono::milliseconds(10);
        const auto result = testing::run_survey(setup);
        EXPECT_EQ(result.exit_status, 0) << given.entry;
        std::string host_cell = given.entry;
        host_cell.resize(21, ' ');
        EXPECT_EQ(result.report, header_row + "\n" + host_cell +
                                     " posting ok  |    9, Header not retrieved          " +
                                     no_reply + good_row)
            << given.entry;
        // After the timeout the connection is of no more use: the next GROUP is still echoed, but
        // sending it fails, which is why alt.test shows "No reply".
        EXPECT_TRUE(testing::holds(result.console, "\nThe recv() function timed out.\n"
                                                   "GROUP alt.test\r\n\nThe send() function "
                                                   "returned a socket error.\n"))
            << given.entry;
        EXPECT_EQ(result.received[1], "GROUP misc.test\r\nGROUP alt.test\r\n") << given.entry;
        // The run starts, surveys a good server and ends within a few seconds
        // more (more under a memory checker or a sanitizer on a busy machine);
        // the whole block would take some 16 at the console's pace.
        const double start_and_end = std::getenv("FEEDWATCH_TEST_WRAPPER") != nullptr ? 8.0 : 5.0;
        // The lower limit shows that the bound was waited for, the upper that the block was not
        // read out. The plain case must take between 0.6 and 5.6 s, the TLS case between 5 and 10
        // s, each with 3 s more under a wrapper.
        EXPECT_GT(result.seconds, given.reply_bound) << given.entry;
        EXPECT_LT(result.seconds, given.reply_bound + start_and_end) << given.entry;
    }
}

// Escape sequences in a greeting and a Date (a window title set, the screen
// cleared, a colour): a terminal on standard output shows their control bytes
// as '?'; a pipe gets the dialogue as sent. news.txt shows them as '?' in a
// cell of its usual width, wherever it is read.
TEST(server_control_bytes, reach_a_terminal_as_question_marks_and_a_pipe_as_sent) {
    FEEDWATCH_NEEDS_NAMESPACES();
    testing::survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {
        {"127.0.0.2",
         send_line("200 hi \\x1b]2;owned\\x07\\x1b[2J\\tready") + answer("211 3 1 3 misc.test") +
             answer("223 3 <3@x>") + "read\n" +
             send_line("221 3 <3@x>\\r\\nDate: \\x1b[31mThu, 1 Jan 2026\\x7f\\r\\n.")}};
    // One '?' for each control byte keeps the length: these 22 characters get 7 spaces in front to
    // fill the 29 of the date field.
    const std::string date_value = " ?[31mThu, 1 Jan 2026?";
    const std::string report =
        "               Host               | misc.test                           "
        "\n127.0.0.2             posting ok  |    3," +
        std::string(29 - date_value.size(), ' ') + date_value + "  ";
    struct console_case {
        const char* name;
        std::string launcher;
        std::string greeting; // as the console shows it
        std::string date;
    };
    // BEL and the ESC behind it give two question marks in a row, while the tab reaches the
    // terminal unchanged. An empty launcher starts the program directly, with its output going to
    // a pipe.
    for (const auto& [name, launcher, greeting, date] : {
             console_case{"a terminal",
                          "python3 '" FEEDWATCH_SOURCE_DIR "/tests/support/on_terminal.py'",
                          "200 hi ?]2;owned??[2J\tready\r\n", "Date: ?[31mThu, 1 Jan 2026?\r\n"},
             console_case{"a pipe", "", "200 hi \x1b]2;owned\x07\x1b[2J\tready\r\n",
                          "Date: \x1b[31mThu, 1 Jan 2026\x7f\r\n"},
         }) {
        SCOPED_TRACE(name);
        setup.launcher = launcher;
        const auto result = testing::run_survey(setup);
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_TRUE(testing::holds(result.console, "\n" + greeting)) << result.console;
        EXPECT_TRUE(testing::holds(result.console, "\r\n" + date)) << result.console;
        // The same report for both launchers: the replacement in news.txt does not depend on where
        // standard output goes.
        EXPECT_EQ(result.report, report);
    }
}

// The program's own bounds, without the test seam.
TEST(program_bounds, a_silent_server_is_given_up_after_30_seconds_and_a_stalled_connect_after_10) {
    FEEDWATCH_NEEDS_NAMESPACES();
    testing::survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n127.0.0.3\n[Groups]\nmisc.test\n";
    setup.servers = {{"127.0.0.2", "hold\n"}, {"127.0.0.3", "stall\n"}};
    const auto result = testing::run_survey(setup);
    EXPECT_EQ(result.report,
              "               Host               | misc.test                           \n"
              "127.0.0.2            \n127.0.0.3             - No respond");
    EXPECT_TRUE(testing::holds(result.console, "The recv() function timed out."));
    EXPECT_TRUE(testing::holds(result.console, "Timed out connecting socket!!"));
    // The servers are surveyed one after another, so the limits add up: 30 s of silence and 10 s
    // of connecting make 40. The 3 s above that are for starting and ending the run.
    EXPECT_GE(result.seconds, 40.0);
    EXPECT_LT(result.seconds, 43.0);
}

} // namespace
} // namespace feedwatch
