// Output paths that a hostile neighbour, a shell or a monitoring engine may
// hand the program: a killed run, links planted in shared directories, FIFOs,
// devices and standard output.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/survey_run.h"
#include "support/transcript.h"

namespace feedwatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::answer;
using testing::holds;
using testing::run_survey;
using testing::send_line;
using testing::survey_setup;

const std::string config = "[Hosts]\n127.0.0.2\n[Groups]\nmisc.test\n";
const std::string absent_script = send_line("200 ready") + answer("411 no");
const std::string report_text =
    "               Host               | misc.test                           \n"
    "127.0.0.2             posting ok  |    Absent                           ";

// A directory of the test's own outside the run's scratch directory, gone
// with the test.
class own_directory {
  public:
    own_directory() {
        std::string pattern = (fs::temp_directory_path() / "feedwatch-outputs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~own_directory() { fs::remove_all(path_); }
    own_directory(const own_directory&) = delete;
    own_directory& operator=(const own_directory&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

void write_file(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

class outputs_e2e : public ::testing::Test {
  protected:
    void SetUp() override {
        FEEDWATCH_NEEDS_NAMESPACES();
        setup.config = config;
        setup.servers = {{"127.0.0.2", absent_script}};
    }
    survey_setup setup;
};

// SIGKILL cannot be caught: the files being written must have no name yet.
TEST_F(outputs_e2e, a_run_killed_mid_survey_leaves_no_file_behind) {
    setup.servers = {{"127.0.0.2", send_line("200 ready") + "pause 5000\n" + answer("411 no")}};
    setup.existing_report = "the last good report";
    setup.arguments = {"--prometheus", "feedwatch.prom"};
    setup.signal = SIGKILL;
    setup.signal_after = 700ms;
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 128 + SIGKILL);
    EXPECT_EQ(result.work_files, (std::vector<std::string>{"feedwatch.ini", "news.txt"}));
    EXPECT_EQ(result.report, "the last good report");
}

// The kernel's rule for links in sticky world-writable directories, applied
// whatever fs.protected_symlinks says: a link there is followed only when
// the user or the directory's owner owns it.
struct planted_link_case {
    const char* name;
    uid_t link_owner;
    bool metrics; // the link names the metrics file, else the report
    bool followed;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const planted_link_case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<planted_link_case> planted_link_cases{
    {"another user's link for the report", 4321, false, false},
    {"another user's link for the metrics", 4321, true, false},
    {"the users own link", 0, false, true},
};

class planted_links : public outputs_e2e,
                      public ::testing::WithParamInterface<planted_link_case> {};

TEST_P(planted_links, are_followed_only_as_the_kernel_allows) {
    const auto& given = GetParam();
    FEEDWATCH_SKIP_UNLESS_SET_UP(::geteuid() != 0 ? "a link of another user needs root to be made"
                                                  : "");
    const own_directory own;
    const std::string shared = own / "shared";
    const std::string secret = own / "secret";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(secret, "root's own\n", 0600);
    const std::string link = shared + "/out.txt";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), given.link_owner, given.link_owner), 0);
    setup.arguments = {"-q"};
    if (given.metrics) {
        setup.arguments.insert(setup.arguments.end(), {"--prometheus", link});
    } else {
        setup.arguments.insert(setup.arguments.end(), {"-o", link});
    }
    const auto result = run_survey(setup);
    const auto after = testing::read_whole_file(secret);
    if (given.followed) {
        EXPECT_EQ(result.exit_status, 0) << result.errors;
        EXPECT_EQ(after, report_text);
        return;
    }
    EXPECT_EQ(after, "root's own\n");
    EXPECT_TRUE(holds(result.errors, "feedwatch: cannot write " + link + ": Permission denied\n"));
    EXPECT_EQ(result.exit_status, 10);
    // Refused before any server is contacted.
    EXPECT_EQ(result.received, std::vector<std::string>{""});
}

INSTANTIATE_TEST_SUITE_P(table, planted_links, ::testing::ValuesIn(planted_link_cases),
                         testing::by_case_name());

// The passive results are appended in place, never through a link another
// user planted: refused, the file it names untouched, the rest written.
TEST_F(outputs_e2e, nagios_results_never_follow_a_planted_link) {
    FEEDWATCH_SKIP_UNLESS_SET_UP(::geteuid() != 0 ? "a link of another user needs root to be made"
                                                  : "");
    const own_directory own;
    const std::string shared = own / "shared";
    const std::string secret = own / "secret";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(secret, "root's own\n", 0600);
    const std::string link = shared + "/nagios.cmd";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 4321, 4321), 0);
    setup.arguments = {"-q", "--nagios-results", link};
    const auto result = run_survey(setup);
    EXPECT_EQ(testing::read_whole_file(secret), "root's own\n");
    EXPECT_EQ(result.errors, "feedwatch: cannot write " + link + ": Permission denied\n");
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_EQ(result.report, report_text);
}

// A FIFO that no process reads is refused at once; one that a process reads
// is written in place.
TEST_F(outputs_e2e, a_fifo_without_a_reader_is_refused_at_once) {
    const own_directory own;
    const std::string fifo = own / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    setup.arguments = {"-q", "-o", fifo};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.errors, "feedwatch: cannot write " + fifo + ": no process reads the FIFO\n");
    EXPECT_EQ(result.exit_status, 10);
    EXPECT_LT(result.seconds, 5.0);
    EXPECT_EQ(result.received, std::vector<std::string>{""});
}

TEST_F(outputs_e2e, a_fifo_with_a_reader_is_written_in_place) {
    const own_directory own;
    const std::string fifo = own / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    setup.arguments = {"-q", "-o", fifo};
    const auto result = run_survey(setup);
    std::string got(65536, '\0');
    const ssize_t length = ::read(reader, got.data(), got.size());
    ::close(reader);
    got.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(got, report_text);
    struct stat status {};
    ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO is never replaced";
}

// /dev/stdout on a pipe names "pipe:[N]" at the end of its link chain: the
// kernel follows it, the program does not try to.
struct standard_output_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string printed_start;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const standard_output_case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<standard_output_case> standard_output_cases{
    {"the report", {"-q", "-o", "/dev/stdout"}, report_text},
    {"the metrics", {"-q", "--prometheus", "/dev/stdout"}, "# HELP feedwatch_server_up "},
};

class standard_output : public outputs_e2e,
                        public ::testing::WithParamInterface<standard_output_case> {};

TEST_P(standard_output, on_a_pipe_is_written_in_place) {
    const auto& given = GetParam();
    setup.arguments = given.arguments;
    // The plain dialogue the scripted server plays.
    setup.arguments.insert(setup.arguments.end(), {"--articles", "0"});
    setup.console_bytes_read = 1 << 20; // standard output is a pipe
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_TRUE(result.console.starts_with(given.printed_start)) << result.console;
    EXPECT_EQ(result.errors, "");
}

INSTANTIATE_TEST_SUITE_P(table, standard_output, ::testing::ValuesIn(standard_output_cases),
                         testing::by_case_name());

// Outputs that would overwrite each other, or a file the run reads, are
// refused before anything is read from a server.
struct clash_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string problem;
    std::string report_link{}; // news.txt is a link to this
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const clash_case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<clash_case> clash_cases{
    {"report and metrics the same file",
     {"-o", "same.txt", "--prometheus", "same.txt"},
     "the report same.txt and the metrics file same.txt are the same file"},
    {"the same file by another path",
     {"-o", "same.txt", "--prometheus", "./same.txt"},
     "the report same.txt and the metrics file ./same.txt are the same file"},
    {"the same path once a link is followed",
     {"--prometheus", "target.txt"},
     "the report news.txt and the metrics file target.txt are the same file",
     "target.txt"},
    {"metrics over the configuration",
     {"--prometheus", "feedwatch.ini"},
     "the metrics file feedwatch.ini is the configuration feedwatch.ini"},
    {"the report over the configuration",
     {"-o", "../work/feedwatch.ini"},
     "the report ../work/feedwatch.ini is the configuration feedwatch.ini"},
    {"metrics over the netrc file",
     {"--prometheus", "home/.netrc"},
     "the metrics file home/.netrc is the netrc file home/.netrc"},
};

class clashing_outputs : public outputs_e2e, public ::testing::WithParamInterface<clash_case> {};

TEST_P(clashing_outputs, are_refused_before_any_server_is_contacted) {
    const auto& given = GetParam();
    setup.report_link = given.report_link;
    setup.files = {{"work/home/.netrc", "machine x login y password z\n"}};
    setup.environment = "HOME=home";
    setup.read_back = {"feedwatch.ini", "home/.netrc"};
    for (const bool check : {false, true}) {
        setup.arguments = given.arguments;
        if (check) {
            setup.arguments.push_back("--check");
        }
        const auto result = run_survey(setup);
        if (check) {
            EXPECT_EQ(result.exit_status, 3);
            EXPECT_EQ(result.console, "FEEDWATCH UNKNOWN - " + given.problem + "\n");
        } else {
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_EQ(result.errors, "feedwatch: " + given.problem + "\n");
            EXPECT_EQ(result.console, "");
        }
        EXPECT_EQ(result.received, std::vector<std::string>{""});
        EXPECT_EQ(result.read_back[0], config) << "the configuration is untouched";
        EXPECT_EQ(result.read_back[1], "machine x login y password z\n");
    }
}

INSTANTIATE_TEST_SUITE_P(table, clashing_outputs, ::testing::ValuesIn(clash_cases),
                         testing::by_case_name());

TEST_F(outputs_e2e, devices_may_take_several_outputs) {
    setup.arguments = {"-o", "/dev/null", "--prometheus", "/dev/null"};
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.work_files, std::vector<std::string>{"feedwatch.ini"});
}

// Every output that cannot be written fails the run, the JSON document on
// standard output too.
struct write_error_case {
    const char* name;
    std::vector<std::string> arguments;
    bool standard_output_full;
    int exit_status;
    std::string errors;
};

// gtest names the case by this, instead of dumping its bytes.
void PrintTo(const write_error_case& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<write_error_case> write_error_cases{
    {"the report",
     {"-q", "-o", "/dev/full"},
     false,
     255,
     "feedwatch: cannot write /dev/full: No space left on device\n"},
    {"the metrics",
     {"-q", "--prometheus", "/dev/full"},
     false,
     255,
     "feedwatch: cannot write /dev/full: No space left on device\n"},
    {"the JSON document", {"--json"}, true, 255, ""},
    {"the JSON document, quiet",
     {"--json", "-q"},
     true,
     255,
     "feedwatch: cannot write standard output: No space left on device\n"},
    {"the check", {"--check"}, true, 3, ""},
};

class write_errors : public outputs_e2e, public ::testing::WithParamInterface<write_error_case> {};

TEST_P(write_errors, fail_the_run) {
    const auto& given = GetParam();
    setup.arguments = given.arguments;
    // The plain dialogue the scripted server plays.
    setup.arguments.insert(setup.arguments.end(), {"--articles", "0"});
    if (given.standard_output_full) {
        setup.launcher = "sh -c 'exec \"$@\" > /dev/full' sh";
    }
    const auto result = run_survey(setup);
    EXPECT_EQ(result.exit_status, given.exit_status);
    EXPECT_EQ(result.errors, given.errors);
}

INSTANTIATE_TEST_SUITE_P(table, write_errors, ::testing::ValuesIn(write_error_cases),
                         testing::by_case_name());

} // namespace
} // namespace feedwatch
