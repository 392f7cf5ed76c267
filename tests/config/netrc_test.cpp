// ~/.netrc: what the reader finds for a host, and when the file is not used.
#include "config/netrc.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/netrc_file.h"
#include "support/case_name.h"
#include "support/survey_run.h"

namespace feedwatch {
namespace {

// One lookup: the text of a netrc file, the host asked for, and the login it should give. An empty
// found means that the lookup must come back with nothing, not with half an entry.
struct netrc_case {
    const char* name;
    std::string text;
    std::string host;
    std::optional<std::pair<std::string, std::string>> found; // login, password
};

void PrintTo(const netrc_case& c, std::ostream* out) {
    *out << c.name;
}

using pair = std::pair<std::string, std::string>;

// The order of entries matters in two ways: of two entries for the same host the earlier wins, yet
// a default entry must not end the search, since a machine entry behind it still beats it. A
// macdef swallows text up to the next empty line, so the "evil" login inside one must not be
// found. A hash starts a comment where a keyword could stand, but after password it is part of the
// value, as in "#p".
const netrc_case netrc_cases[] = {
    {"one_machine", "machine news.test login u password p\n", "news.test", pair{"u", "p"}},
    {"host_compared_without_case", "machine News.TEST login u password p", "news.test",
     pair{"u", "p"}},
    {"another_machine_only", "machine other.test login u password p", "news.test", std::nullopt},
    {"several_machines",
     "machine a.test login a password 1\nmachine news.test\n  login b\n"
     "  password 2\nmachine c.test login c password 3\n",
     "news.test", pair{"b", "2"}},
    {"the_first_match_decides",
     "machine news.test login a password 1\n"
     "machine news.test login b password 2\n",
     "news.test", pair{"a", "1"}},
    {"default_as_the_fallback", "machine a.test login a password 1\ndefault login d password 9\n",
     "news.test", pair{"d", "9"}},
    {"a_machine_before_the_default_wins",
     "default login d password 9\n"
     "machine news.test login u password p\n",
     "news.test", pair{"u", "p"}},
    {"odd_white_space", "\tmachine\r\nnews.test\vlogin  u\f\fpassword\t\tp", "news.test",
     pair{"u", "p"}},
    {"quoted_tokens", "machine news.test login \"a user\" password \"p w\\\"q\"", "news.test",
     pair{"a user", "p w\"q"}},
    {"account_is_ignored", "machine news.test login u account acct password p", "news.test",
     pair{"u", "p"}},
    {"a_missing_password", "machine news.test login u\nmachine b.test password p", "news.test",
     std::nullopt},
    {"a_missing_login", "machine news.test password p", "news.test", std::nullopt},
    {"macdef_skipped_to_its_blank_line",
     "macdef init\nmachine news.test login evil password evil\n\n"
     "machine news.test login u password p\n",
     "news.test", pair{"u", "p"}},
    {"macdef_to_the_end", "macdef init\nmachine news.test login u password p\n", "news.test",
     std::nullopt},
    {"a_keyword_without_its_value", "machine news.test login", "news.test", std::nullopt},
    {"empty_file", "", "news.test", std::nullopt},
    {"unknown_words_skipped", "port 119 machine news.test login u password p", "news.test",
     pair{"u", "p"}},
    {"a_commented_default_is_not_used", "# default login me password x\n", "news.test",
     std::nullopt},
    {"a_commented_machine_is_not_used",
     "#machine news.test login old password 1\nmachine news.test login u password p\n", "news.test",
     pair{"u", "p"}},
    {"a_comment_behind_an_entry_runs_to_its_line_end",
     "machine news.test login u password p # default login me password x\n", "news.test",
     pair{"u", "p"}},
    {"a_comment_inside_an_entry_hides_the_rest_of_its_line",
     "machine news.test login u # password p\n", "news.test", std::nullopt},
    {"a_comment_at_the_end_of_the_text", "machine news.test login u password p\n# the end",
     "news.test", pair{"u", "p"}},
    {"a_value_may_begin_with_a_hash", "machine news.test login u password #p", "news.test",
     pair{"u", "#p"}},
    {"a_quoted_hash_is_no_comment", "\"#\" machine news.test login u password p", "news.test",
     pair{"u", "p"}},
};

class netrc_reader : public ::testing::TestWithParam<netrc_case> {};

TEST_P(netrc_reader, finds_the_hosts_login) {
    const auto& given = GetParam();
    const auto found = find_netrc_credentials(given.text, given.host);
    // Fatal on a mismatch, since the lines below read given.found on the strength of found alone.
    ASSERT_EQ(found.has_value(), given.found.has_value());
    if (found) {
        EXPECT_EQ(found->login, given.found->first);
        EXPECT_EQ(found->password, given.found->second);
    }
}

INSTANTIATE_TEST_SUITE_P(table, netrc_reader, ::testing::ValuesIn(netrc_cases),
                         testing::by_case_name());

// A home of its own, with HOME pointing at it while the test runs.
class netrc_home : public ::testing::Test {
  protected:
    // Makes an empty directory and points HOME at it. Tests that want a .netrc put one there
    // themselves, so a test that does not starts with the file missing.
    void SetUp() override {
        char pattern[] = "/tmp/feedwatch-home-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        const char* old = std::getenv("HOME");
        // Copied at once, because the setenv below may invalidate the pointer getenv gave. The
        // optional keeps an unset HOME apart from an empty one, so that TearDown can restore
        // either.
        old_home_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // The file goes first, as rmdir takes only an empty directory. remove also unlinks a FIFO,
        // and where a test made no file its failure does no harm.
        std::remove(path().c_str());
        rmdir(home_.c_str());
        if (old_home_) {
            setenv("HOME", old_home_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    // Built from home_ and not from HOME, so it still names the right file after a test has
    // changed the variable.
    std::string path() const { return home_ + "/.netrc"; }
    void write_netrc(mode_t mode) const {
        // The stream is a temporary, so the text is flushed and the file closed by the end of this
        // statement, before the mode changes.
        std::ofstream(path()) << "machine news.test login u password p\n";
        // The mode is set on its own because the umask would take bits such as 0020 away from a
        // newly created file.
        chmod(path().c_str(), mode);
    }
    // What the lookup found, and the console line it leaves for the run to
    // print (nothing of its own reaches the console).
    std::pair<std::optional<credentials>, std::string> look_up_twice() const {
        // One netrc_file serves both lookups, so a refusal that was told once for each would show
        // up as a longer text.
        netrc_file netrc;
        ::testing::internal::CaptureStdout();
        auto found = netrc.credentials_for("news.test");
        // Its result is dropped: this call is here to see whether a second lookup prints or adds
        // anything.
        netrc.credentials_for("other.test");
        std::string printed = ::testing::internal::GetCapturedStdout();
        // Appended to whatever reached standard output, so comparing with the one refusal line
        // also proves that nothing was printed directly.
        if (netrc.refusal()) {
            printed += *netrc.refusal() + "\n";
        }
        return {found, printed};
    }

    std::string home_;
    std::optional<std::string> old_home_;
};

TEST_F(netrc_home, a_private_file_is_used) {
    write_netrc(0600);
    const auto [found, console] = look_up_twice();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->login, "u");
    EXPECT_EQ(console, "");
}

TEST_F(netrc_home, a_missing_file_is_ordinary) {
    const auto [found, console] = look_up_twice();
    EXPECT_FALSE(found);
    EXPECT_EQ(console, "");
}

TEST_F(netrc_home, a_file_others_may_read_or_write_is_refused_once) {
    // Each mode is 0600 plus a single bit for group or others, so every one of the six bits has to
    // be enough by itself. The owner keeps write permission, which lets the next round write the
    // file again.
    for (const mode_t mode : {0640u, 0604u, 0620u, 0602u, 0610u, 0601u}) {
        write_netrc(mode);
        const auto [found, console] = look_up_twice();
        EXPECT_FALSE(found) << std::oct << mode;
        EXPECT_EQ(console, "Not using " + path() +
                               ": group or others have permissions on it (chmod 600 it).\n")
            << std::oct << mode;
    }
}

TEST_F(netrc_home, a_file_of_another_user_is_refused) {
    // Giving a file away takes root, so the test is skipped for other users; for root the reason
    // is empty.
    FEEDWATCH_SKIP_UNLESS_SET_UP(geteuid() != 0 ? "only root can give a file away" : "");
    // A private mode, so that ownership is what is left to object to.
    write_netrc(0600);
    ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
    const auto [found, console] = look_up_twice();
    EXPECT_FALSE(found);
    EXPECT_EQ(console, "Not using " + path() + ": it is owned by another user.\n");
}

TEST_F(netrc_home, something_other_than_a_file_is_refused) {
    // Mode 0600 here as well, so the refusal cannot be about permissions.
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0); // would block a reader opening it
    const auto [found, console] = look_up_twice();
    EXPECT_FALSE(found);
    EXPECT_EQ(console, "Not using " + path() + ": it is not a regular file.\n");
}

TEST_F(netrc_home, home_from_the_environment_else_the_password_database) {
    EXPECT_EQ(netrc_path(), path());
    // Set but empty, which must count as no home at all. Taken literally it would give "/.netrc",
    // the path ruled out below. TearDown puts the old value back.
    setenv("HOME", "", 1);
    const auto from_database = netrc_path();
    ASSERT_TRUE(from_database);
    EXPECT_NE(*from_database, "/.netrc" + std::string()) << "an empty HOME was used";
    EXPECT_TRUE(from_database->ends_with("/.netrc"));
}

} // namespace
} // namespace feedwatch
