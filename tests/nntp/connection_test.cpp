/*
 * Checks that connect_to_server turns a host entry into a connection or an empty result, and
 * prints the exact console text for each. A test takes a port from a scripted server, builds an
 * entry from it, captures stdout around the call and compares. The socket bounds and the socket
 * layer outlive a single test, so the fixture sets them up before it and puts them back after it.
 * The last group opens no connection: it turns literal addresses into a list and checks how
 * connection_order arranges them.
 */
#include "nntp/connection.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/process_state.h"
#include "support/script_server.h"
#include "support/short_bounds.h"

namespace feedwatch {
namespace {

using testing::scripted_server;

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
    // The port is read before the server is destroyed on return, so the caller gets a number that
    // has just been given up.
    const scripted_server briefly("close\n");
    return briefly.port();
}

class connecting : public ::testing::Test {
  protected:
    void SetUp() override {
        set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
        socket_layer_startup(SOCKET_LAYER_VERSION);
    }
    // Undoes SetUp in reverse order. Without the restore, later tests in the same process would
    // run with the short bounds.
    void TearDown() override {
        socket_layer_cleanup();
        set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
    }
};

TEST_F(connecting, connects_to_a_dotted_address_and_to_a_name) {
    const scripted_server server("send 200 hi\\r\\nhold\n");
    const std::string port = std::to_string(server.port());
    for (const std::string& entry :
         {"127.0.0.1:" + port, "localhost:" + port, "127.1:" + port, "nntp://127.0.0.1:" + port}) {
        ::testing::internal::CaptureStdout();
        const auto connected = connect_to_server(read_host_entry(entry));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nConnecting to " + entry + "\n");
        EXPECT_TRUE(connected) << entry;
    }
}

TEST_F(connecting, a_refused_connection_is_reported_and_its_socket_closed) {
    const std::string entry = "127.0.0.1:" + std::to_string(closed_port());
    // Counted after closed_port() has let go of its server and before the connect, so that a
    // difference can only come from the connect itself.
    const std::size_t before = testing::open_descriptors();
    ::testing::internal::CaptureStdout();
    const auto connected = connect_to_server(read_host_entry(entry));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nConnecting to " + entry + "\nCould not connect to " + entry +
                  ": Connection refused\nError connecting socket!!\n");
    EXPECT_FALSE(connected);
    EXPECT_EQ(testing::open_descriptors(), before);
}

TEST_F(connecting, a_connect_that_never_completes_is_bounded) {
    const scripted_server stalled("stall\n");
    const std::string entry = "127.0.0.1:" + std::to_string(stalled.port());
    ::testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    const auto connected = connect_to_server(read_host_entry(entry));
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string console = ::testing::internal::GetCapturedStdout();
    // The wait can only be judged where the kernel leaves the connect unanswered; elsewhere the
    // test is skipped, with the console text as the reason.
    if (console.find("Timed out") == std::string::npos) {
        GTEST_SKIP() << "this kernel answers a full accept queue instead of dropping: " << console;
    }
    EXPECT_EQ(console, "\nConnecting to " + entry + "\nCould not connect to " + entry +
                           ": timed out\nTimed out connecting socket!!\n");
    EXPECT_FALSE(connected);
    // The lower limit shows that the connect was given its full bound, the upper one that it
    // stopped soon after.
    EXPECT_GE(took, testing::SHORT_SOCKET_BOUNDS.connect);
    EXPECT_LT(took, testing::SHORT_SOCKET_BOUNDS.connect + std::chrono::milliseconds(700));
}

TEST_F(connecting, without_a_started_socket_layer_there_is_no_socket) {
    // Undoes the startup from SetUp, so TearDown runs the cleanup a second time in this test.
    socket_layer_cleanup();
    ::testing::internal::CaptureStdout();
    const auto connected = connect_to_server(read_host_entry("127.0.0.1"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nConnecting to 127.0.0.1\nInvalid socket!!\n");
    EXPECT_FALSE(connected);
}

TEST_F(connecting, a_malformed_entry_never_reaches_the_resolver) {
    ::testing::internal::CaptureStdout();
    const auto connected = connect_to_server(read_host_entry("news.example.org:0"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nConnecting to news.example.org:0\nMalformed server entry: port not in 1..65535\n");
    EXPECT_FALSE(connected);
}

} // namespace
} // namespace feedwatch

namespace feedwatch {
namespace {

// Takes a literal of either family: IPv6 is tried only when the text does not parse as IPv4.
network_address address_of(const char* text) {
    network_address address;
    if (!parse_ipv4_address(text, NNTP_PORT, address)) {
        parse_ipv6_address(text, NNTP_PORT, address);
    }
    return address;
}

std::string order_of(std::initializer_list<const char*> resolved) {
    std::vector<network_address> addresses;
    for (const char* text : resolved) {
        addresses.push_back(address_of(text));
    }
    std::string order;
    for (const auto& address : connection_order(addresses)) {
        order += host_address_text(address) + " ";
    }
    return order;
}

TEST(connection_order, takes_the_families_in_turn_from_the_resolvers_first) {
    EXPECT_EQ(order_of({}), "");
    EXPECT_EQ(order_of({"192.0.2.1"}), "192.0.2.1 ");
    EXPECT_EQ(order_of({"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"}),
              "2001:db8::1 192.0.2.1 2001:db8::2 192.0.2.2 ");
    // The only IPv6 address is used up after the second place, so the remaining IPv4 ones follow
    // in their given order.
    EXPECT_EQ(order_of({"192.0.2.1", "2001:db8::1", "192.0.2.2", "192.0.2.3"}),
              "192.0.2.1 2001:db8::1 192.0.2.2 192.0.2.3 ");
    EXPECT_EQ(order_of({"2001:db8::1", "2001:db8::2"}), "2001:db8::1 2001:db8::2 ");
}

} // namespace
} // namespace feedwatch
