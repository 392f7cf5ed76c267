// The whole dialogue with one server: byte 0 picks how the stream is split,
// byte 1 how many groups are asked about, the rest is what the server sends.
// A server row never holds a line break, whatever the server sent.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_socket_layer.h"
#include "nntp/survey.h"

namespace {

const std::vector<std::string> all_groups{"misc.test", "alt.test", "news.groups", "a.b.c",
                                          "feedwatch.fuzz"};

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
    const std::size_t group_count = data[1] % (all_groups.size() + 1);
    feedwatch::fuzzing::set_server_stream(
        std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), piece_size);

    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* report = open_memstream(&bytes, &length);
    feedwatch::plain_connection server(feedwatch::unique_socket(3));
    feedwatch::survey_server(server, std::span(all_groups.data(), group_count), report);
    std::fclose(report);
    const std::string row(bytes, length);
    std::free(bytes);
    if (row.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    return 0;
}
