// The history's library is loaded only for --history, OpenSSL's only for a
// server reached over TLS: with one of them unreadable (a bind mount of
// /dev/null over it, in the run's own mount namespace), a run that does not
// need it goes as ever, and one that does says which library it could not
// load.
#include <string>

#include <gtest/gtest.h>

#include "support/monitoring_run.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

using testing::carried_group;
using testing::holds;
using testing::mail_date;
using testing::send_line;

// Runs the program with every file the loader could take for `library`
// replaced by an empty one.
std::string without(const std::string& library) {
    return "sh -c 'for f in /lib/*/" + library + " /usr/lib/*/" + library +
           "; do [ -e \"$f\" ] && { mount --bind /dev/null \"$f\" || exit 97; }; done; exec "
           "\"$@\"' hide";
}

testing::survey_setup one_server(const std::string& hidden, std::vector<std::string> arguments) {
    testing::survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {
        {"127.0.0.2", send_line("200 ready") + carried_group("misc.test", 20, 20, mail_date(60))}};
    setup.arguments = std::move(arguments);
    setup.launcher = without(hidden);
    return setup;
}

// The library hidden, by its file name (gtest prints a string parameter as
// text, where it would print a struct's bytes, padding and all).
class library_loading_e2e : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { FEEDWATCH_NEEDS_NAMESPACES(); }
};

TEST_P(library_loading_e2e, a_plain_run_without_a_history_needs_neither) {
    const auto result = testing::run_survey(one_server(GetParam(), {"--articles", "0"}));
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(holds(*result.report, "127.0.0.2             posting ok")) << *result.report;
}

INSTANTIATE_TEST_SUITE_P(each, library_loading_e2e,
                         ::testing::Values("libsqlite3.so.0", "libssl.so.3", "libcrypto.so.3"),
                         [](const ::testing::TestParamInfo<std::string>& hidden) {
                             std::string name = hidden.param;
                             for (char& c : name) {
                                 c = (c == '.' ? '_' : c);
                             }
                             return name;
                         });

TEST(library_loading, a_history_without_sqlite_names_the_library) {
    FEEDWATCH_NEEDS_NAMESPACES();
    auto setup = one_server("libsqlite3.so.0", {"--articles", "0", "--history", "history.db"});
    setup.read_back = {"history.db"};
    const auto result = testing::run_survey(setup);
    EXPECT_TRUE(holds(result.console, "Can't write history file history.db: the SQLite library "
                                      "libsqlite3.so.0 cannot be loaded ("))
        << result.console;
    ASSERT_TRUE(result.report);
    EXPECT_FALSE(result.read_back[0]);
}

// The server is not reached over TLS: the plain server after it still is.
TEST(library_loading, a_tls_server_without_openssl_names_the_library) {
    FEEDWATCH_NEEDS_NAMESPACES();
    for (const std::string library : {"libssl.so.3", "libcrypto.so.3"}) {
        auto setup = one_server(library, {"--articles", "0"});
        setup.config = "[Hosts]\nnntps://127.0.0.3\n127.0.0.2\n[Groups]\nmisc.test\n";
        setup.servers.push_back({"127.0.0.3", send_line("200 ready"), 563, "server"});
        const auto result = testing::run_survey(setup);
        EXPECT_TRUE(holds(result.console, "\nConnecting to nntps://127.0.0.3\nTLS handshake "
                                          "failed: the TLS library " +
                                              library + " cannot be loaded ("))
            << result.console;
        ASSERT_TRUE(result.report);
        EXPECT_TRUE(holds(*result.report, "\nnntps://127.0.0.3     - No respond"))
            << *result.report;
        EXPECT_TRUE(holds(*result.report, "\n127.0.0.2             posting ok")) << *result.report;
    }
}

} // namespace
} // namespace feedwatch
