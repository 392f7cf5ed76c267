// The scripted NNTP peer every test uses: it plays a transcript, step by step,
// on each connection and records the command lines it was sent.
//
// Script text, one step a line (bytes take C escapes: \r \n \t \0 \\ \xNN):
//   send BYTES          send the bytes
//   read                read one command line (up to LF) and record it
//   pause MS            wait
//   drip MS BYTES       send the bytes one at a time, MS apart
//   repeat N BYTES      send the bytes N times over
//   pieces N            from here on, send in pieces of at most N bytes,
//                       one send each (0: whole)
//   close               close the connection (over TLS: after close_notify)
//   cut                 close the connection without close_notify
//   reset               reset the connection (RST instead of FIN)
//   hold                keep the connection until the client closes it
//   on PREFIX = BYTES   a reply by command: BYTES answer a command line that
//                       starts with PREFIX (the first such rule of the script)
//   on-last PREFIX = BYTES  the same, then the connection is closed
//   group NAME          the rules after it answer only while NAME is the
//                       group last named by a GROUP command; "group" alone
//                       ends that
//   answer MS           from here on, answer each command line read by its
//                       rule, MS after it arrived ("500 What?" for a command
//                       no rule names), until the client closes
//   # ...               a comment
//   connection          what follows is played on the next connection; after
//                       the last part the parts begin again
// A listener whose script is the single word "stall" accepts nothing and
// keeps its accept queue full, so that connecting to it never completes.
// With a TLS identity, every connection starts with the TLS handshake; the
// script then runs inside TLS, and `pieces` splits the encrypted records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nntp/transport.h"

namespace feedwatch::testing {

struct script_step {
    enum class kind { send, read_line, pause, drip, close, cut, reset, hold, pieces, rule, answer };
    kind what;
    std::string bytes;
    std::chrono::milliseconds interval{0};
    std::size_t piece_size = 0;
    std::string prefix{}; // a rule's command
    std::string group{};  // the group a rule answers in; empty: any
    bool closes = false;  // the rule's reply ends the connection
};
using script = std::vector<script_step>;

std::string unescape(std::string_view text);
// Aborts the test program with a message on a malformed script.
script parse_script(std::string_view text);
// The scripts of successive connections, split at each `connection` line.
std::vector<script> parse_connection_scripts(std::string_view text);
bool is_stall_script(std::string_view text);

// A server certificate and its key (PEM files).
struct tls_identity {
    std::string certificate_file;
    std::string key_file;
};

// Plays `steps` on a connected descriptor, handing each command line read
// (with its line end) to `record`. With `drain_fd` (the client's end of a
// socket pair) every send first waits until the client has read all that was
// sent before, so each send arrives as a receive of its own. With `tls`, the
// handshake comes first; false when it failed.
using line_recorder = std::function<void(const std::string&)>;
bool play_script(int fd, const script& steps, const line_recorder& record, int drain_fd = -1,
                 const std::atomic<bool>* stop = nullptr, const tls_identity* tls = nullptr);

// Listens on `address`:`port` (0: the system chooses) and plays the script on
// each connection in turn, on a thread of its own, until destroyed. Command
// lines are recorded as they arrive, and also appended to `record_path`.
class scripted_server {
  public:
    explicit scripted_server(std::string_view script_text, const std::string& address = "127.0.0.1",
                             std::uint16_t port = 0, const std::string& record_path = "",
                             std::optional<tls_identity> tls = std::nullopt);
    ~scripted_server();
    scripted_server(const scripted_server&) = delete;
    scripted_server& operator=(const scripted_server&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> received() const;
    int connections() const { return connections_; }

  private:
    void serve();

    std::vector<script> scripts_; // one a connection, in turn
    std::optional<tls_identity> tls_;
    bool stall_ = false;
    int listener_ = -1;
    std::vector<int> stall_fillers_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex received_mutex_;
    std::vector<std::string> received_;
    std::FILE* record_file_ = nullptr;
    std::thread thread_;
};

// Plays a script on one end of a socket pair; the other end stands for the
// client's connection. Every send arrives as a receive of its own.
class scripted_pair {
  public:
    explicit scripted_pair(std::string_view script_text);
    // The same inside TLS: the client's end has made its handshake, checking
    // the certificate for `host`, before the constructor returns.
    scripted_pair(std::string_view script_text, const tls_identity& tls,
                  const std::string& host = "news.tls.test");
    ~scripted_pair();
    scripted_pair(const scripted_pair&) = delete;
    scripted_pair& operator=(const scripted_pair&) = delete;

    // The client's end, as the exchange sees a connection.
    connection& client() const { return *client_connection_; }
    // Waits for the script to end and returns the command lines it read.
    std::vector<std::string> finish();

  private:
    int client_ = -1;
    std::unique_ptr<connection> client_connection_;
    int server_ = -1;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace feedwatch::testing
