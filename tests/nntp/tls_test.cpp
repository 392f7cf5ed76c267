// TLS from the first byte against the scripted peer with certificates of a
// throwaway authority: what is verified, what fails and how it is told.
#include "nntp/tls.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "nntp/connection.h"
#include "nntp/survey.h"
#include "support/case_name.h"
#include "support/process_state.h"
#include "support/script_server.h"
#include "support/short_bounds.h"
#include "support/survey_row.h"
#include "support/test_pki.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using namespace std::chrono_literals;
using testing::send_line;
using testing::TLS_TEST_BOUNDS;

// Cleanup of the socket layer comes before the bounds are restored, the reverse of the order in
// SetUp.
class tls : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::test_pki_directory();
        // Writing to a socket whose peer has closed raises SIGPIPE, which would end the whole test
        // process instead of giving an error to check.
        std::signal(SIGPIPE, SIG_IGN); // as the program does
        set_socket_bounds(TLS_TEST_BOUNDS);
        socket_layer_startup(SOCKET_LAYER_VERSION);
    }
    void TearDown() override {
        socket_layer_cleanup();
        set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
    }
};

struct handshake_case {
    const char* name;
    std::string certificate; // empty: a plain server
    std::string script;
    // Written into the entry as it stands, so it may be an unusual spelling of an address.
    std::string host;
    // A text ending in ": " is compared as a beginning, for failures whose reason can differ
    // between runs.
    std::string line; // the console line after "Connecting to"
    bool connected;
    // Must stay the last member: cases that leave it out get this default.
    std::string listening = "127.0.0.1"; // where the server is
};

void PrintTo(const handshake_case& c, std::ostream* out) {
    *out << c.name;
}

// A plain server sends this in place of a handshake. The client then reads the text as the head of
// a TLS record, hence "wrong version number".
const std::string greeting = send_line("200 ready") + "hold\n";

const handshake_case handshake_cases[] = {
    {"a good certificate for a name", "server", greeting, "localhost",
     "Encrypted with TLSv1.3, TLS_AES_256_GCM_SHA384; certificate verified for localhost", true},
    {"a good certificate for an address", "server", greeting, "127.0.0.1",
     "Encrypted with TLSv1.3, TLS_AES_256_GCM_SHA384; certificate verified for 127.0.0.1", true},
    {"a certificate for another name", "wronghost", greeting, "localhost",
     "TLS handshake failed: hostname mismatch", false},
    {"a certificate for another address", "wronghost", greeting, "127.0.0.1",
     "TLS handshake failed: IP address mismatch", false},
    // Every form of an address is checked as the address it reaches.
    {"an octal address reaching 127.0.0.1", "server", greeting, "0177.0.0.1",
     "Encrypted with TLSv1.3, TLS_AES_256_GCM_SHA384; certificate verified for 127.0.0.1", true},
    {"a short address", "server", greeting, "127.1",
     "Encrypted with TLSv1.3, TLS_AES_256_GCM_SHA384; certificate verified for 127.0.0.1", true},
    {"a hexadecimal address", "server", greeting, "0x7f.0.0.1",
     "Encrypted with TLSv1.3, TLS_AES_256_GCM_SHA384; certificate verified for 127.0.0.1", true},
    {"an octal last part reaching 127.0.0.8", "server", greeting, "127.0.0.010",
     "Encrypted with TLSv1.3, TLS_AES_256_GCM_SHA384; certificate verified for 127.0.0.8", true,
     "127.0.0.8"},
    {"an octal address with a certificate for its decimal reading", "otheraddress", greeting,
     "0177.0.0.1", "TLS handshake failed: IP address mismatch", false},
    {"an octal last part with a certificate for its decimal reading", "otheraddress", greeting,
     "127.0.0.010", "TLS handshake failed: IP address mismatch", false, "127.0.0.8"},
    {"an expired certificate", "expired", greeting, "localhost",
     "TLS handshake failed: certificate has expired", false},
    {"an authority nobody trusts", "untrusted", greeting, "localhost",
     "TLS handshake failed: unable to get local issuer certificate", false},
    {"a plain server", "", greeting, "localhost", "TLS handshake failed: wrong version number",
     false},
    {"a server that never answers the handshake", "", "hold\n", "localhost",
     "TLS handshake failed: timed out", false},
    // An end of file or a reset, as the race with the client's hello goes.
    {"a server that closes at once", "", "close\n", "localhost", "TLS handshake failed: ", false},
};

// Takes the parameter from WithParamInterface because tls already derives from Test; TestWithParam
// would bring in a second Test base.
class tls_handshake : public tls, public ::testing::WithParamInterface<handshake_case> {};

TEST_P(tls_handshake, is_verified_or_refused_with_its_reason) {
    const auto& given = GetParam();
    // Stays empty for a case without a certificate, and the server then speaks no TLS.
    std::optional<testing::tls_identity> identity;
    if (!given.certificate.empty()) {
        identity = testing::test_identity(given.certificate);
    }
    // Counted after the identity is made, so descriptors that step may leave open are not charged
    // to the connection.
    const std::size_t before = testing::open_descriptors();
    {
        // Server and connection live in this block. Both are gone when the descriptors are counted
        // again, so a failed handshake that left a socket open would show as a difference.
        const testing::scripted_server server(given.script, given.listening, 0, "", identity);
        const std::string entry = "nntps://" + given.host + ":" + std::to_string(server.port());
        ::testing::internal::CaptureStdout();
        const auto started = std::chrono::steady_clock::now();
        // Null means that no usable connection came about; the reason is found on the console
        // alone.
        const auto connected = connect_to_server(read_host_entry(entry));
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string console = ::testing::internal::GetCapturedStdout();
        if (given.line.ends_with(": ")) {
            EXPECT_TRUE(console.starts_with("\nConnecting to " + entry + "\n" + given.line))
                << console;
            // One line end in front, one behind the entry and one behind the reason: the reason,
            // whatever it says, must fill exactly one line.
            EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 3) << console;
        } else {
            EXPECT_EQ(console, "\nConnecting to " + entry + "\n" + given.line + "\n");
        }
        EXPECT_EQ(connected != nullptr, given.connected);
        // Connecting and the handshake share one bound. The silent server would otherwise hold the
        // client for longer; half a second is allowed for the work around the wait.
        EXPECT_LT(took, TLS_TEST_BOUNDS.connect + 500ms);
    }
    EXPECT_EQ(testing::open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(table, tls_handshake, ::testing::ValuesIn(handshake_cases),
                         testing::by_case_name());

TEST_F(tls, a_dialogue_inside_tls_reads_as_the_plain_one) {
    // The script closes by itself after HEAD, so finish() needs no shut_down first. The second
    // group then finds the connection gone and gets a "No reply" cell, and its command never
    // reaches the server.
    testing::scripted_pair peer(send_line("201 ready") +
                                    testing::carried_group("misc.test", 3, 3, "Mon, 21 Dec 2026") +
                                    "close\n",
                                testing::test_identity("server"));
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    testing::survey_row(peer.client(), std::vector<std::string>{"misc.test", "alt.test"},
                        report.stream());
    const std::string console = ::testing::internal::GetCapturedStdout();
    // " Mon, 21 Dec 2026" has 17 characters with its blank, so 12 blanks fill the 29 of the date
    // column.
    EXPECT_EQ(report.text(), " no posting  |    3," + std::string(12, ' ') +
                                 " Mon, 21 Dec 2026  |    No reply                         ");
    // The server's close_notify after HEAD ends the dialogue in order.
    EXPECT_EQ(peer.finish(),
              (std::vector<std::string>{"GROUP misc.test\r\n", "STAT 3\r\n", "HEAD\r\n"}));
    // The console must show the decrypted text, with the command between the two replies.
    EXPECT_TRUE(testing::holds(console, "201 ready\r\n\nGROUP misc.test\r\n\n211 3 1 3 misc.test"));
}

// Whatever already waits, in the socket or decrypted inside TLS, is not taken
// once the deadline has passed: a console slower than the server must not
// hold a reply past its bound.
TEST_F(tls, bytes_already_waiting_are_not_taken_after_the_deadline) {
    const std::string script = send_line("200 a reply that waits") + "hold\n";
    testing::scripted_pair plain(script);
    testing::scripted_pair encrypted(script, testing::test_identity("server"));
    // The same steps run on both peers because the bytes wait in different places: in the socket
    // for the plain one, inside the TLS layer for the other, where the socket no longer shows them
    // as readable.
    for (testing::scripted_pair* peer : {&plain, &encrypted}) {
        // Room for "200" alone, so the rest of the reply is left waiting.
        std::array<char, 3> start{};
        const transfer first = peer->client().receive(start, reply_deadline_from_now());
        ASSERT_TRUE(first.moved());
        ASSERT_EQ(first.count, 3u);
        std::array<char, 64> rest{};
        // A deadline of now has passed by the time it is looked at. The bytes are there, yet the
        // result must be a timeout.
        EXPECT_EQ(peer->client().receive(rest, reply_clock::now()).outcome,
                  transfer_outcome::timed_out);
        // The refused receive must not have consumed anything: with a fresh deadline the same
        // bytes still arrive.
        EXPECT_TRUE(peer->client().receive(rest, reply_deadline_from_now()).moved())
            << "still there";
    }
}

// The block ends after the From line, without the line holding a single point. Headers received so
// far do not count as a header, and the cell is the one a plain connection gives when it is cut at
// this place.
TEST_F(tls, a_server_gone_without_close_notify_inside_a_header_block) {
    testing::scripted_pair peer(send_line("200 ready") +
                                    testing::selected_and_stated("misc.test", 3, 3) +
                                    "read\nsend 221 3 <3@test> head\\r\\nFrom: x\\r\\n\ncut\n",
                                testing::test_identity("server"));
    testing::memory_report report;
    ::testing::internal::CaptureStdout();
    testing::survey_row(peer.client(), std::vector<std::string>{"misc.test", "alt.test"},
                        report.stream());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.text(), " posting ok  |    3, Header not retrieved          |    No reply"
                             "                         ");
}

} // namespace
} // namespace feedwatch
