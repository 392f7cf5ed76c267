/*
 * Drives send_command, send_long_commands and receive_response over a connection whose far end
 * follows a small script. The script decides how a reply is cut into pieces, delayed or broken
 * off; the test then compares the returned count, the bytes in the buffer, the echo on stdout and
 * the lines the peer read. Short socket bounds, set for each test and restored after it, keep the
 * timeout cases quick. Where the far end cannot produce a fault, such as a send that takes only a
 * few bytes, a wrapper around the real connection does.
 */
#include "nntp/exchange.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.h"

#include "support/script_server.h"
#include "support/short_bounds.h"

namespace feedwatch {
namespace {

using testing::scripted_pair;
using namespace std::string_literals;

class exchange : public ::testing::Test {
  protected:
    void SetUp() override { set_socket_bounds(testing::SHORT_SOCKET_BOUNDS); }
    void TearDown() override { set_socket_bounds(DEFAULT_SOCKET_BOUNDS); }

    // Shared by the receives of one test: a later reply overwrites an earlier one, so look at the
    // bytes before receiving again.
    std::array<char, RESPONSE_BUFFER_SIZE> buffer{};

    // Copies by count rather than up to a NUL, so a zero byte inside a reply survives. The count
    // must not be negative: -1 would become a huge size and the string constructor would throw.
    std::string held(int count) const {
        return std::string(buffer.data(), static_cast<std::size_t>(count));
    }
};

TEST_F(exchange, command_lines_are_sent_and_echoed_as_built) {
    scripted_pair peer("read\nread\n");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(send_command(peer.client(), "HEAD", ""));
    EXPECT_TRUE(send_command(peer.client(), "GROUP", "misc.test"));
    // An empty argument leaves no blank after the verb. The echo is the line with its own CR LF,
    // followed by one more line feed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "HEAD\r\n\nGROUP misc.test\r\n\n");
    EXPECT_EQ(peer.finish(), (std::vector<std::string>{"HEAD\r\n", "GROUP misc.test\r\n"}));
}

TEST_F(exchange, a_line_too_long_for_the_command_buffer_is_not_sent) {
    scripted_pair peer("read\n");
    const std::string fits(COMMAND_BUFFER_SIZE - 1 - 8, 'g'); // "GROUP " + name + CR LF = 127
    const std::string too_long = fits + "g";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(send_command(peer.client(), "GROUP", too_long));
    // Sent after the refused line on the same connection: the peer must see this line alone, which
    // shows that no part of the long one went out.
    EXPECT_TRUE(send_command(peer.client(), "GROUP", fits));
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "The command line is too long to send.\nGROUP " + fits + "\r\n\n");
    EXPECT_EQ(peer.finish(), (std::vector<std::string>{"GROUP " + fits + "\r\n"}));
}

TEST_F(exchange, a_send_after_the_server_closed_fails_without_a_signal) {
    scripted_pair peer("close\n");
    // Called before the send, so that the peer's script has run its close first. On POSIX systems
    // a write to a closed peer raises SIGPIPE by default, which would end the whole test program.
    peer.finish();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(send_command(peer.client(), "HEAD", ""));
    // The command is echoed even though its send fails, so the echo does not mean that the server
    // got the line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "HEAD\r\n\nThe send() function returned a socket error.\n");
}

TEST_F(exchange, a_reply_split_mid_word_is_joined) {
    scripted_pair peer("send 200 serv\nsend er ready\\r\\n\n");
    ::testing::internal::CaptureStdout();
    const int count = receive_response(peer.client(), buffer, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "200 server ready\r\n\n");
    EXPECT_EQ(held(count), "200 server ready\r\n");
    EXPECT_EQ(buffer[static_cast<std::size_t>(count)], '\0');
}

TEST_F(exchange, cr_and_lf_in_separate_pieces_leave_nothing_behind) {
    scripted_pair peer("send 211 3 1 3 g\\r\nsend \\n\nsend 223 3 <a>\\r\\n\n");
    ::testing::internal::CaptureStdout();
    // The line feed arrives apart from its carriage return. If the first call stopped at the CR,
    // the second reply would begin with a stray "\n".
    EXPECT_EQ(held(receive_response(peer.client(), buffer, true)), "211 3 1 3 g\r\n");
    EXPECT_EQ(held(receive_response(peer.client(), buffer, true)), "223 3 <a>\r\n");
    ::testing::internal::GetCapturedStdout();
}

TEST_F(exchange, an_overlong_line_fills_the_buffer_and_its_rest_is_dropped) {
    scripted_pair peer("send 200 \nrepeat 9000 x\nsend \\r\\n\nsend 211 next\\r\\n\n");
    ::testing::internal::CaptureStdout();
    const int count = receive_response(peer.client(), buffer, true);
    // One byte of the buffer is kept for the terminator, so this is the largest count a reply can
    // have.
    EXPECT_EQ(count, RESPONSE_BUFFER_SIZE - 1);
    EXPECT_EQ(buffer.back(), '\0');
    // The rest of the long line must be read off the connection before the first call returns;
    // otherwise this call would get leftover x bytes instead of the next reply.
    EXPECT_EQ(held(receive_response(peer.client(), buffer, true)), "211 next\r\n");
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The echo holds what was kept: 4 bytes of "200 " and RESPONSE_BUFFER_SIZE - 5 of x make
    // RESPONSE_BUFFER_SIZE - 1. The line's own CR LF was dropped with the rest, so only the added
    // line feed follows.
    EXPECT_EQ(console, "200 " + std::string(RESPONSE_BUFFER_SIZE - 5, 'x') + "\n211 next\r\n\n");
}

TEST_F(exchange, an_overlong_line_that_never_ends_times_out) {
    scripted_pair peer("repeat 9000 x\nhold\n");
    ::testing::internal::CaptureStdout();
    // A full buffer is not yet a reply: the call goes on waiting for the line end, and when that
    // does not come it fails without echoing what it has.
    EXPECT_EQ(receive_response(peer.client(), buffer, true), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "The recv() function timed out.\n");
}

TEST_F(exchange, a_clear_whole_line_flag_makes_one_receive) {
    scripted_pair peer("send 221 1 <a>\\r\\n\nsend Date: x\\r\\n\n");
    ::testing::internal::CaptureStdout();
    // With the flag clear a call returns what one receive delivers, so the two lines come back
    // from two calls.
    EXPECT_EQ(held(receive_response(peer.client(), buffer, false)), "221 1 <a>\r\n");
    EXPECT_EQ(held(receive_response(peer.client(), buffer, false)), "Date: x\r\n");
    ::testing::internal::GetCapturedStdout();
}

TEST_F(exchange, a_nul_byte_does_not_end_the_reply) {
    scripted_pair peer("send 200 a\\0b\nsend c\\r\\n\n");
    ::testing::internal::CaptureStdout();
    const int count = receive_response(peer.client(), buffer, true);
    // The s suffix keeps the length of the literal. As a plain C string the expected text would
    // end at "200 a".
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "200 a\0bc\r\n\n"s);
    EXPECT_EQ(held(count), "200 a\0bc\r\n"s);
}

// The script drives the peer, and console is the full text expected on stdout, so anything echoed
// besides the error would fail the case.
struct failure_case {
    const char* name;
    const char* script;
    const char* console;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const failure_case& c, std::ostream* out) {
    *out << c.name;
}

// The wording tells two failures apart: "The recv() function returned" when nothing had arrived,
// "The recv() returned" when part of a line had. A timeout reads the same whether the peer was
// silent or still sending. Keep the two texts different when editing.
const failure_case failure_cases[] = {
    {"closed_before_any_byte", "close\n", "The recv() function returned a socket error.\n"},
    {"closed_mid_line", "send 200 hal\nclose\n", "The recv() returned a socket error.\n"},
    {"reset", "send 200 hal\nreset\n", "The recv() returned a socket error.\n"},
    {"never_answers", "hold\n", "The recv() function timed out.\n"},
    {"drips_past_the_bound", "drip 60 200 a reply that takes long\\r\\n\n",
     "The recv() function timed out.\n"},
};

// Deriving from the fixture brings in its buffer and short bounds; the second base adds the
// parameter.
class receive_failure : public exchange, public ::testing::WithParamInterface<failure_case> {};

TEST_P(receive_failure, is_reported_and_echoes_nothing) {
    scripted_pair peer(GetParam().script);
    ::testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(receive_response(peer.client(), buffer, true), -1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().console);
    // The bound holds for the whole call, not for each receive.
    EXPECT_LT(took, testing::SHORT_SOCKET_BOUNDS.reply + std::chrono::milliseconds(900));
}

INSTANTIATE_TEST_SUITE_P(cases, receive_failure, ::testing::ValuesIn(failure_cases),
                         testing::by_case_name());

TEST_F(exchange, a_timed_out_connection_fails_every_later_exchange_at_once) {
    scripted_pair peer("hold\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(receive_response(peer.client(), buffer, true), -1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_command(peer.client(), "GROUP", "misc.test"));
    EXPECT_EQ(receive_response(peer.client(), buffer, true), -1);
    // Well under a fresh wait for a reply: after the timeout both calls must fail at once. The
    // second receive therefore reports a socket error and not another timeout. A late answer can
    // then not be taken for the reply to a newer command.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "The recv() function timed out.\nGROUP misc.test\r\n\n"
              "The send() function returned a socket error.\n"
              "The recv() function returned a socket error.\n");
}

// A connection whose sends take at most `most` bytes each, and fail once
// `fail_after` bytes are sent.
class short_sends final : public connection {
  public:
    // The wrapped connection is held by reference and must outlive this object. With the default
    // limit the sends are only shortened and do not fail.
    short_sends(connection& under, std::size_t most, std::size_t fail_after = SIZE_MAX)
        : under_(under), most_(most), fail_after_(fail_after) {}
    transfer send(std::span<const char> bytes) override {
        // Checked before a send, not during it, so the total can pass the limit by part of one
        // send: with most 5 and a limit of 8, two sends pass 10 bytes and the third fails.
        if (sent_ >= fail_after_) {
            return {transfer_outcome::failed, 0};
        }
        const transfer sent = under_.send(bytes.first(std::min(bytes.size(), most_)));
        sent_ += sent.count;
        return sent;
    }
    transfer receive(std::span<char> into, reply_deadline deadline) override {
        return shut_ ? transfer{transfer_outcome::failed, 0} : under_.receive(into, deadline);
    }
    // Only records the call, so that a test can ask for it later; the wrapped connection stays
    // open.
    void shut_down() override { shut_ = true; }
    bool shut() const { return shut_; }

  private:
    connection& under_;
    std::size_t most_;
    std::size_t fail_after_;
    std::size_t sent_ = 0;
    bool shut_ = false;
};

TEST_F(exchange, a_short_send_goes_on_until_the_whole_batch_is_sent) {
    scripted_pair peer("read\nread\nread\n");
    // Each STAT line is 16 bytes long, so none fits into one send of 5 bytes. The sender has to go
    // on from the count it gets back.
    short_sends link(peer.client(), 5);
    const std::vector<std::string> ids{"<a1@test>", "<a2@test>", "<a3@test>"};
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(send_long_commands(link, "STAT", ids));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(peer.finish(), (std::vector<std::string>{"STAT <a1@test>\r\n", "STAT <a2@test>\r\n",
                                                       "STAT <a3@test>\r\n"}));
    EXPECT_FALSE(link.shut());
}

TEST_F(exchange, a_send_that_fails_part_way_fails_the_connection) {
    scripted_pair peer("hold\n");
    // "GROUP misc.test" with CR LF is 17 bytes. Two sends of 4 bytes pass "GROUP mi", then the
    // limit of 8 is reached and the third send fails.
    short_sends link(peer.client(), 4, 8);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(send_command(link, "GROUP", "misc.test"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "GROUP misc.test\r\n\nThe send() function returned a socket error.\n");
    EXPECT_TRUE(link.shut()) << "a line cut short would run into the next command";
}

} // namespace
} // namespace feedwatch
