#include "support/survey_run.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace feedwatch::testing {

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

fs::path make_scratch_directory() {
    std::string pattern = (fs::temp_directory_path() / "feedwatch-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    return pattern;
}

int exit_status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::string run_script_text(const survey_setup& setup) {
    std::ostringstream run;
    run << "cd \"$(dirname \"$0\")\"\n";
    if (setup.isolated) {
        run << "ip link set lo up || exit 90\n";
    }
    if (!setup.hosts.empty()) {
        run << "mount --bind hosts /etc/hosts || exit 91\n";
    }
    if (!setup.servers.empty()) {
        run << "'" << SCRIPT_SERVER_BINARY << "' --ready ready";
        for (std::size_t i = 0; i < setup.servers.size(); ++i) {
            run << ' ' << setup.servers[i].address << ":119=server" << i << ".script";
        }
        run << " 2>server.err & server=$!\n"
            << "i=0; while [ ! -f ready ]; do sleep 0.01; i=$((i+1)); "
            << "[ $i -gt 1000 ] && exit 92; done\n";
    }
    // A memory checker, for one, may run the program.
    const char* wrapper = std::getenv("FEEDWATCH_TEST_WRAPPER");
    run << "cd work && timeout 300 " << (wrapper != nullptr ? wrapper : "") << " '"
        << (setup.short_bounds ? SHORT_BOUNDS_BINARY : FEEDWATCH_BINARY)
        << "' > ../console; echo $? > ../status\n";
    if (!setup.servers.empty()) {
        run << "kill $server; wait $server\n";
    }
    run << "exit 0\n";
    return run.str();
}

} // namespace

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string namespace_unavailable_reason() {
    static const std::string reason = [] {
        const int status = std::system(
            "unshare --net --mount --map-root-user sh -c 'ip link set lo up' >/dev/null 2>&1");
        return status == 0 ? std::string()
                           : std::string("private network namespaces are not allowed here "
                                         "(unshare --net --mount --map-root-user failed)");
    }();
    return reason;
}

survey_result run_survey(const survey_setup& setup) {
    const fs::path scratch = make_scratch_directory();
    const fs::path work = scratch / "work";
    fs::create_directory(work);
    if (setup.config) {
        write_file(work / "feedwatch.ini", *setup.config);
    }
    if (setup.existing_report) {
        write_file(work / "news.txt", *setup.existing_report);
    }
    if (setup.report_is_directory) {
        fs::create_directory(work / "news.txt");
    }
    if (!setup.report_link.empty()) {
        fs::create_symlink(setup.report_link, work / "news.txt");
    }
    if (!setup.hosts.empty()) {
        write_file(scratch / "hosts", setup.hosts);
    }
    for (std::size_t i = 0; i < setup.servers.size(); ++i) {
        write_file(scratch / ("server" + std::to_string(i) + ".script"), setup.servers[i].script);
    }
    write_file(scratch / "run.sh", run_script_text(setup));

    const std::string command =
        (setup.isolated ? "unshare --net --mount --map-root-user sh '" : "sh '") +
        (scratch / "run.sh").string() + "'";
    const auto started = std::chrono::steady_clock::now();
    const int runner_status = exit_status_of(std::system(command.c_str()));
    const auto ended = std::chrono::steady_clock::now();

    survey_result result;
    result.seconds = std::chrono::duration<double>(ended - started).count();
    const auto status = read_whole_file((scratch / "status").string());
    if (runner_status != 0 || !status) {
        const auto server_errors = read_whole_file((scratch / "server.err").string());
        throw std::runtime_error("the survey did not run (runner status " +
                                 std::to_string(runner_status) +
                                 "): " + server_errors.value_or(""));
    }
    result.exit_status = std::stoi(*status);
    result.console = read_whole_file((scratch / "console").string()).value_or("");
    if (!fs::is_directory(work / "news.txt") && !fs::is_symlink(work / "news.txt")) {
        result.report = read_whole_file((work / "news.txt").string());
    }
    for (std::size_t i = 0; i < setup.servers.size(); ++i) {
        result.received.push_back(
            read_whole_file(
                (scratch / ("server" + std::to_string(i) + ".script.received")).string())
                .value_or(""));
    }
    fs::remove_all(scratch);
    return result;
}

} // namespace feedwatch::testing
