#include "nntp/connection.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/process_state.h"
#include "support/script_server.h"
#include "support/short_bounds.h"

namespace feedwatch {
namespace {

using testing::scripted_server;

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
    const scripted_server briefly("close\n");
    return briefly.port();
}

class connection : public ::testing::Test {
  protected:
    void SetUp() override {
        set_socket_bounds(testing::SHORT_SOCKET_BOUNDS);
        socket_layer_startup(SOCKET_LAYER_VERSION);
    }
    void TearDown() override {
        socket_layer_cleanup();
        set_socket_bounds(DEFAULT_SOCKET_BOUNDS);
    }
};

TEST_F(connection, connects_to_a_dotted_address_and_to_a_name) {
    const scripted_server server("send 200 hi\\r\\nhold\n");
    for (const char* name : {"127.0.0.1", "localhost", "127.1"}) {
        ::testing::internal::CaptureStdout();
        const unique_socket sock = connect_to_server(name, server.port());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  std::string("\nConnecting to ") + name + "\n");
        EXPECT_TRUE(sock.valid()) << name;
    }
}

TEST_F(connection, a_refused_connection_is_reported_and_its_socket_closed) {
    const std::uint16_t port = closed_port();
    const std::size_t before = testing::open_descriptors();
    ::testing::internal::CaptureStdout();
    const unique_socket sock = connect_to_server("127.0.0.1", port);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nConnecting to 127.0.0.1\nError connecting socket!!\n");
    EXPECT_FALSE(sock.valid());
    EXPECT_EQ(testing::open_descriptors(), before);
}

TEST_F(connection, a_connect_that_never_completes_is_bounded) {
    const scripted_server stalled("stall\n");
    ::testing::internal::CaptureStdout();
    const auto started = std::chrono::steady_clock::now();
    const unique_socket sock = connect_to_server("127.0.0.1", stalled.port());
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string console = ::testing::internal::GetCapturedStdout();
    if (console.find("Timed out") == std::string::npos) {
        GTEST_SKIP() << "this kernel answers a full accept queue instead of dropping: " << console;
    }
    EXPECT_EQ(console, "\nConnecting to 127.0.0.1\nTimed out connecting socket!!\n");
    EXPECT_FALSE(sock.valid());
    EXPECT_GE(took, testing::SHORT_SOCKET_BOUNDS.connect);
    EXPECT_LT(took, testing::SHORT_SOCKET_BOUNDS.connect + std::chrono::milliseconds(700));
}

TEST_F(connection, without_a_started_socket_layer_there_is_no_socket) {
    socket_layer_cleanup();
    ::testing::internal::CaptureStdout();
    const unique_socket sock = connect_to_server("127.0.0.1", NNTP_PORT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nConnecting to 127.0.0.1\nInvalid socket!!\n");
    EXPECT_FALSE(sock.valid());
}

} // namespace
} // namespace feedwatch
