// The history's library is loaded only for --history: with it unreadable (a
// bind mount of /dev/null over it, in the run's own mount namespace), a run
// without a history goes as ever, and one with a history says which library
// it could not load.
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

// Runs the program with every file the loader could take for libsqlite3.so.0
// replaced by an empty one.
constexpr const char* WITHOUT_SQLITE =
    "sh -c 'for f in /lib/*/libsqlite3.so.0 /usr/lib/*/libsqlite3.so.0; do "
    "[ -e \"$f\" ] && { mount --bind /dev/null \"$f\" || exit 97; }; done; exec \"$@\"' hide";

testing::survey_setup one_server(std::vector<std::string> arguments) {
    testing::survey_setup setup;
    setup.config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
    setup.servers = {
        {"127.0.0.2", send_line("200 ready") + carried_group("misc.test", 20, 20, mail_date(60))}};
    setup.arguments = std::move(arguments);
    setup.launcher = WITHOUT_SQLITE;
    return setup;
}

class sqlite_loading_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = testing::namespace_unavailable_reason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

TEST_F(sqlite_loading_e2e, a_run_without_a_history_needs_no_sqlite) {
    const auto result = testing::run_survey(one_server({"--articles", "0"}));
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(holds(*result.report, "127.0.0.2")) << *result.report;
}

TEST_F(sqlite_loading_e2e, a_history_without_sqlite_names_the_library) {
    auto setup = one_server({"--articles", "0", "--history", "history.db"});
    setup.read_back = {"history.db"};
    const auto result = testing::run_survey(setup);
    EXPECT_TRUE(holds(result.console, "Can't write history file history.db: the SQLite library "
                                      "libsqlite3.so.0 cannot be loaded ("))
        << result.console;
    ASSERT_TRUE(result.report);
    EXPECT_FALSE(result.read_back[0]);
}

} // namespace
} // namespace feedwatch
