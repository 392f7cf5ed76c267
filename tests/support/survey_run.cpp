/*
 * Turns a survey_setup into a scratch directory and a shell script, runs the script, and gathers
 * what it left into a survey_result. The two sides communicate through files: inputs are written
 * before the shell starts, and outputs are read after it ends. The program runs inside work/,
 * while its console, errors and exit status go one level up, where a read-only or full work
 * directory cannot get in their way. The script's own exit status tells whether the staging
 * worked; the program's travels in the status file.
 */
#include "support/survey_run.h"

#include <algorithm>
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
    // mkdtemp replaces the six X in place, so the pattern has to be a modifiable string and then
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "feedwatch-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    return pattern;
}

// Follows the shell's convention: an exit with 3 gives 3, death by signal 9 gives 128 + 9 = 137.
int exit_status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The script first enters its own directory, so the relative names below mean files of the scratch
// directory. Each staging step that can fail exits with its own code from 90 to 96, which ends up
// in the exception of run_survey.
std::string run_script_text(const survey_setup& setup) {
    std::ostringstream run;
    run << "cd \"$(dirname \"$0\")\"\n";
    if (setup.isolated) {
        run << "ip link set lo up || exit 90\n";
    }
    if (!setup.hosts.empty()) {
        run << "mount --bind hosts /etc/hosts || exit 91\n";
    }
    // The wait for dns.ready polls every 10 ms and gives up after about 1000 rounds, some ten
    // seconds.
    if (setup.resolver) {
        run << "mount --bind resolv.conf /etc/resolv.conf || exit 95\n"
            << "python3 '" << DNS_LISTENER_SCRIPT << "' queries dns.ready & resolver=$!\n"
            << "i=0; while [ ! -f dns.ready ]; do sleep 0.01; i=$((i+1)); "
            << "[ $i -gt 1000 ] && exit 96; done\n";
    }
    // Each listener is preceded by its own --plain or --tls, because the script server applies the
    // last one given to all listeners after it. The index in server0.script, server1.script and so
    // on is the position in setup.servers.
    if (!setup.servers.empty()) {
        run << "'" << SCRIPT_SERVER_BINARY << "' --ready ready";
        for (std::size_t i = 0; i < setup.servers.size(); ++i) {
            const auto& server = setup.servers[i];
            if (server.certificate.empty()) {
                run << " --plain";
            } else {
                run << " --tls pki/" << server.certificate << ".pem pki/server.key";
            }
            run << ' ' << server.address << ':' << server.port << "=server" << i << ".script";
        }
        // The ready file appears once every listener is up, so the program cannot connect too
        // early. The error output is kept for the exception text.
        run << " 2>server.err & server=$!\n"
            << "i=0; while [ ! -f ready ]; do sleep 0.01; i=$((i+1)); "
            << "[ $i -gt 1000 ] && exit 92; done\n";
    }
    switch (setup.directory) {
    case work_directory::writable:
        break;
    case work_directory::read_only:
        // Bound onto itself first: the read-only remount needs a mount point, and this way only
        // work changes, not the file system around it.
        run << "mount --bind work work && mount -o remount,bind,ro work || exit 93\n";
        break;
    case work_directory::full:
        // The prepared files are set aside, since the tmpfs mounted over work hides them, and then
        // copied in. dd writes until the 64k are used up; its failure is the expected end, so it
        // has no exit code.
        run << "mkdir stash && cp -a work/. stash/ && mount -t tmpfs -o size=64k tmpfs work && "
               "cp -a stash/. work/ || exit 94\n"
            << "dd if=/dev/zero of=work/.filler bs=1k 2>/dev/null\n";
        break;
    }
    // A memory checker, for one, may run the program.
    const char* wrapper = std::getenv("FEEDWATCH_TEST_WRAPPER");
    // The launcher and the wrapper stay unquoted, so each may be several words, such as a tool
    // with its options. short_bounds wins when both bounds flags are set.
    std::string program = setup.launcher + " " + std::string(wrapper != nullptr ? wrapper : "") +
                          " '" +
                          (setup.short_bounds      ? SHORT_BOUNDS_BINARY
                           : setup.tls_test_bounds ? TLS_TEST_BOUNDS_BINARY
                                                   : FEEDWATCH_BINARY) +
                          "'";
    for (const auto& argument : setup.arguments) {
        // One shell word, whatever it holds: a quote inside closes, is
        // escaped and reopens.
        std::string word = " '";
        // For example, it's becomes 'it'\''s'.
        for (const char c : argument) {
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        program += word + "'";
    }
    run << "cd work\n";
    // The pipe's reader starts first because opening a FIFO for writing blocks until someone reads
    // it. Waiting for the reader at the end makes the console file complete before the script goes
    // on. A signal_after of 1500 ms becomes sleep 1.5.
    if (setup.signal != 0) {
        // A background job would start with SIGINT and SIGQUIT ignored; give
        // every signal the run handles its default. Standard output is a
        // pipe, as under a service manager.
        run << "mkfifo ../console.pipe; cat ../console.pipe > ../console & reader=$!\n"
            << "env --default-signal=INT,TERM,HUP,QUIT " << setup.environment << " " << program
            << " > ../console.pipe 2> ../errors & program=$!\n"
            << "sleep " << static_cast<double>(setup.signal_after.count()) / 1000.0 << "\n"
            << "kill -" << setup.signal << " $program; wait $program; echo $? > ../status\n"
            << "wait $reader; rm ../console.pipe\n";
    } else if (setup.console_bytes_read != 0) {
        // head leaves after that many bytes, so later output meets a closed pipe. The status is
        // written inside the braces, as the pipeline itself would yield head's status.
        run << "{ timeout 300 env " << setup.environment << " " << program
            << " 2> ../errors; echo $? > ../status; } | head -c " << setup.console_bytes_read
            << " > ../console\n";
    } else if (setup.console_read_size != 0) {
        // A slow reader: each round takes one full block, appends it to the console and sleeps, so
        // the pipe can fill and make the program wait. A round of zero bytes means end of output
        // and ends the loop.
        run << "{ timeout 300 env " << setup.environment << " " << program
            << " 2> ../errors; echo $? > ../status; } | while :; do n=$(dd bs="
            << setup.console_read_size
            << " count=1 iflag=fullblock 2>/dev/null | tee -a ../console | wc -c); "
            << "[ \"$n\" -gt 0 ] || break; sleep "
            << static_cast<double>(setup.console_read_pause.count()) / 1000.0 << "; done\n";
    } else {
        run << "timeout 300 env " << setup.environment << " " << program
            << " > ../console 2> ../errors; echo $? > ../status\n";
    }
    // The filler goes before the listing, so work_files does not show it.
    run << "rm -f .filler; ls -A > ../work_files; cd ..\n";
    if (setup.directory == work_directory::full) {
        // The file system goes with the namespace: keep what the test looks at.
        run << "[ -e work/news.txt ] && cp work/news.txt news.after\n";
    }
    // kill sends SIGTERM, which the script server waits for; the wait lets it finish before its
    // records are read.
    if (!setup.servers.empty()) {
        run << "kill $server; wait $server\n";
    }
    if (setup.resolver) {
        run << "kill $resolver; wait $resolver\n";
    }
    // Without this the status of the last kill or wait would pass for a staging failure.
    run << "exit 0\n";
    return run.str();
}

} // namespace

void make_test_pki(const std::string& directory) {
    const std::string command = "bash '" TEST_PKI_SCRIPT "' '" + directory + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cannot make the test certificates in " + directory);
    }
}

// Tells a file that cannot be opened (nullopt) from an empty one (an empty string).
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
    // Probed once per process and remembered; an empty reason means namespaces work. The unshare
    // options match those of an isolated run.
    static const std::string reason = [] {
        const int status = std::system(
            "unshare --net --mount --map-root-user sh -c 'ip link set lo up' >/dev/null 2>&1");
        return status == 0 ? std::string()
                           : std::string("private network namespaces are not allowed here "
                                         "(unshare --net --mount --map-root-user failed)");
    }();
    return reason;
}

bool setup_failure_fails() {
    const char* ci = std::getenv("CI");
    // Any non-empty value counts, even CI=false.
    return ci != nullptr && *ci != '\0';
}

survey_result run_survey(const survey_setup& setup) {
    const fs::path scratch = make_scratch_directory();
    const fs::path work = scratch / "work";
    fs::create_directory(work);
    if (setup.config) {
        write_file(work / "feedwatch.ini", *setup.config);
    }
    if (setup.config_is_directory) {
        fs::create_directory(work / "feedwatch.ini");
    }
    // With a report_link of out/news.txt, work/news.txt links to out/news.txt, resolved from work.
    // The existing report is then written to the target, not over the link.
    const fs::path report_path =
        setup.report_link.empty() ? work / "news.txt" : work / setup.report_link;
    if (!setup.report_link.empty()) {
        fs::create_symlink(setup.report_link, work / "news.txt");
        fs::create_directories(report_path.parent_path());
    }
    if (setup.existing_report) {
        write_file(report_path, *setup.existing_report);
        // Set explicitly after writing, so the umask has no say in the mode.
        fs::permissions(report_path, static_cast<fs::perms>(setup.existing_report_mode));
    }
    if (setup.report_is_directory) {
        fs::create_directory(work / "news.txt");
    }
    if (!setup.hosts.empty()) {
        write_file(scratch / "hosts", setup.hosts);
    }
    if (setup.resolver) {
        write_file(scratch / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    }
    // These names are relative to the scratch directory, so a file for the program's own directory
    // needs the prefix work/.
    for (const auto& [name, text] : setup.files) {
        fs::create_directories((scratch / name).parent_path());
        write_file(scratch / name, text);
    }
    for (std::size_t i = 0; i < setup.servers.size(); ++i) {
        write_file(scratch / ("server" + std::to_string(i) + ".script"), setup.servers[i].script);
    }
    survey_setup adjusted = setup;
    const bool any_tls = std::any_of(setup.servers.begin(), setup.servers.end(),
                                     [](const news_server& s) { return !s.certificate.empty(); });
    if (any_tls) {
        make_test_pki((scratch / "pki").string());
        // A test that sets SSL_CERT_FILE itself keeps its choice. The path is quoted because the
        // environment text goes into the script as shell words.
        if (setup.environment.find("SSL_CERT_FILE=") == std::string::npos) {
            adjusted.environment =
                "SSL_CERT_FILE='" + (scratch / "pki/ca.pem").string() + "' " + setup.environment;
        }
    }
    write_file(scratch / "run.sh", run_script_text(adjusted));

    const std::string command =
        (setup.isolated ? "unshare --net --mount --map-root-user sh '" : "sh '") +
        (scratch / "run.sh").string() + "'";
    const auto started = std::chrono::steady_clock::now();
    const int runner_status = exit_status_of(std::system(command.c_str()));
    const auto ended = std::chrono::steady_clock::now();

    survey_result result;
    result.seconds = std::chrono::duration<double>(ended - started).count();
    const auto status = read_whole_file((scratch / "status").string());
    // Either staging failed, or the script ended without recording the program's status; a failing
    // program alone does not throw.
    if (runner_status != 0 || !status) {
        const auto server_errors = read_whole_file((scratch / "server.err").string());
        throw std::runtime_error("the survey did not run (runner status " +
                                 std::to_string(runner_status) +
                                 "): " + server_errors.value_or(""));
    }
    result.exit_status = std::stoi(*status);
    result.console = read_whole_file((scratch / "console").string()).value_or("");
    result.errors = read_whole_file((scratch / "errors").string()).value_or("");
    // On a full work directory the report lived in a tmpfs that is gone by now, so the script's
    // copy is read.
    const fs::path report =
        setup.directory == work_directory::full ? scratch / "news.after" : work / "news.txt";
    result.report_is_link = fs::is_symlink(report);
    // These checks follow a link, unlike is_symlink above, so a link without a target leaves the
    // report unset.
    if (fs::exists(report) && !fs::is_directory(report) && fs::is_regular_file(report)) {
        result.report = read_whole_file(report.string());
        result.report_mode = static_cast<mode_t>(fs::status(report).permissions());
    }
    std::istringstream names(read_whole_file((scratch / "work_files").string()).value_or(""));
    for (std::string name; std::getline(names, name);) {
        result.work_files.push_back(name);
    }
    // One entry per server, in setup order, even when nothing was recorded, so indexes match
    // setup.servers.
    for (std::size_t i = 0; i < setup.servers.size(); ++i) {
        result.received.push_back(
            read_whole_file(
                (scratch / ("server" + std::to_string(i) + ".script.received")).string())
                .value_or(""));
    }
    for (const auto& directory : setup.watched) {
        if (!fs::is_directory(scratch / directory)) {
            continue;
        }
        for (const auto& file : fs::recursive_directory_iterator(scratch / directory)) {
            if (file.is_regular_file()) {
                result.watched_files.emplace_back(
                    fs::relative(file.path(), scratch).string(),
                    read_whole_file(file.path().string()).value_or(""));
            }
        }
    }
    // Directory iteration has no defined order; sorting by path makes the result comparable.
    std::sort(result.watched_files.begin(), result.watched_files.end());
    std::istringstream queries(read_whole_file((scratch / "queries").string()).value_or(""));
    for (std::string name; std::getline(queries, name);) {
        result.resolver_queries.push_back(name);
    }
    for (const auto& name : setup.read_back) {
        // Names here are relative to work, and a missing file stays nullopt rather than becoming
        // empty text.
        result.read_back.push_back(read_whole_file((work / name).string()));
    }
    fs::remove_all(scratch);
    return result;
}

} // namespace feedwatch::testing
