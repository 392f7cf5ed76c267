// The whole dialogue with one server: byte 0 picks how the stream is split;
// byte 1 how many groups are asked about (low bits), whether the connection
// counts as verified TLS (0x80) and whether credentials are found (0x40); the
// rest is what the server sends, reader mode and login included. A server row
// never holds a line break, the JSON document is always one valid document,
// the check result one status line with its performance data and then problem
// lines without any, and the metrics file lines of the exposition format,
// whatever the server sent.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_socket_layer.h"
#include "nntp/survey.h"
#include "report/check.h"
#include "report/freshness.h"
#include "report/json.h"
#include "report/metrics.h"
#include "report/report.h"

namespace {

const std::vector<std::string> all_groups{"misc.test", "alt.test", "news.groups", "a.b.c",
                                          "feedwatch.fuzz"};
const std::string password = "fuzz-password";
constexpr std::uint8_t GROUP_COUNT_BITS = 0x3f;
constexpr std::uint8_t ENCRYPTED_BIT = 0x80;
constexpr std::uint8_t CREDENTIALS_BIT = 0x40;
constexpr std::int64_t RUN_STARTED = 1797928200;

// The plain fake connection, standing in for a verified TLS one when asked.
class fuzzed_connection final : public feedwatch::connection {
  public:
    explicit fuzzed_connection(bool encrypted)
        : plain_(feedwatch::unique_socket(3)), encrypted_(encrypted) {}
    long send(std::span<const char> bytes) override { return plain_.send(bytes); }
    long receive(std::span<char> into, feedwatch::reply_deadline deadline) override {
        return plain_.receive(into, deadline);
    }
    void shut_down() override { plain_.shut_down(); }
    bool encrypted() const override { return encrypted_; }

  private:
    feedwatch::plain_connection plain_;
    bool encrypted_;
};

// "FEEDWATCH <STATE> - ... | <data>" first, then lines with no bar, which
// would start performance data there.
void check_lines_hold(const std::string& text) {
    const auto first_end = text.find('\n');
    if (!text.starts_with("FEEDWATCH ") || !text.ends_with("\n") ||
        text.find('\r') != std::string::npos || text.find(" | ") > first_end ||
        text.find('|', first_end) != std::string::npos) {
        std::abort();
    }
}

void metrics_lines_hold(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        if (end == std::string::npos) {
            std::abort();
        }
        const std::string_view line(text.data() + at, end - at);
        if (line.find('\r') != std::string_view::npos ||
            !(line.starts_with("# HELP feedwatch_") || line.starts_with("# TYPE feedwatch_") ||
              line.starts_with("feedwatch_"))) {
            std::abort();
        }
        at = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dialogue echo would drown the fuzzer's own output.
    // Where even that fails, the echo stays on the console: harmless.
    static_cast<void>(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece_size = data[0] == 0 ? size : data[0];
    const std::size_t group_count = (data[1] & GROUP_COUNT_BITS) % (all_groups.size() + 1);
    const bool with_credentials = (data[1] & CREDENTIALS_BIT) != 0;
    feedwatch::fuzzing::set_server_stream(
        std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), piece_size);

    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* report = open_memstream(&bytes, &length);
    fuzzed_connection server((data[1] & ENCRYPTED_BIT) != 0);
    const feedwatch::login_context login{
        "news.fuzz", [with_credentials](std::string_view) {
            return with_credentials ? std::optional<feedwatch::credentials>({"fuzz-user", password})
                                    : std::nullopt;
        }};
    feedwatch::server_result result;
    result.entry = "news.fuzz";
    feedwatch::survey_server(server, std::span(all_groups.data(), group_count), result, login);
    feedwatch::write_server_cells(report, result);
    std::fclose(report);
    const std::string row(bytes, length);
    std::free(bytes);
    if (row.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }

    feedwatch::survey_outcome outcome;
    outcome.started = RUN_STARTED;
    outcome.finished = RUN_STARTED;
    outcome.group_list.assign(all_groups.begin(),
                              all_groups.begin() + static_cast<std::ptrdiff_t>(group_count));
    outcome.servers = {result, result};
    feedwatch::fill_freshness(outcome);
    const std::string document = feedwatch::render_json(outcome);
    if (!document.ends_with("}\n") || !nlohmann::json::accept(document)) {
        std::abort();
    }
    check_lines_hold(feedwatch::render_check(feedwatch::evaluate_check(outcome, {})));
    metrics_lines_hold(feedwatch::render_metrics(outcome));
    return 0;
}
