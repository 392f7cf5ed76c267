// The whole dialogue with one server: byte 0 picks how the stream is split;
// byte 1 how many groups are asked about and how many of their newest
// articles are read (low bits: groups, and articles in steps of five above
// five groups' worth; with articles, DATE, OVER or XOVER, and then STAT of
// another server's Message-IDs on the same connection), whether the connection
// counts as verified TLS (0x80), whether credentials are found (0x40) and
// whether the password is all digits (0x20); the rest is what the server
// sends, reader mode and login included. Whatever the server sent, in however
// many pieces:
// - a server row never holds a line break, the JSON document is always one
//   valid document, the check result one status line with its performance
//   data and then problem lines without any, and the metrics file lines of the
//   exposition format;
// - once the password is sent, nothing written to the console shows it, whole,
//   split by the line break behind a piece, or cut off at a piece's end;
// - the row, the JSON document's values, the check result and the metrics of
//   the groups asked from then on never hold it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_socket_layer.h"
#include "model/freshness.h"
#include "model/judgement.h"
#include "model/propagation.h"
#include "nntp/console.h"
#include "nntp/group_entry.h"
#include "nntp/propagation_replies.h"
#include "nntp/survey.h"
#include "report/check.h"
#include "report/json.h"
#include "report/metrics.h"
#include "report/news_txt.h"

namespace {

const std::vector<std::string> all_groups{"misc.test", "alt.test", "news.groups", "a.b.c",
                                          "feedwatch.fuzz"};
const std::vector<feedwatch::group_entry> all_group_entries = [] {
    std::vector<feedwatch::group_entry> entries;
    for (const auto& name : all_groups) {
        entries.push_back(feedwatch::read_group_entry(name));
    }
    return entries;
}();
const std::string word_password = "fuzz-password";
const std::string digit_password = "987654321";
constexpr std::uint8_t GROUP_COUNT_BITS = 0x1f;
constexpr std::uint8_t ENCRYPTED_BIT = 0x80;
constexpr std::uint8_t CREDENTIALS_BIT = 0x40;
constexpr std::uint8_t DIGIT_PASSWORD_BIT = 0x20;
constexpr std::int64_t RUN_STARTED = 1797928200;
constexpr std::string_view PASS_COMMAND = "AUTHINFO PASS ";
// How our own console text begins: commands and failure lines.
constexpr std::array<std::string_view, 9> OUR_LINE_STARTS{
    "GROUP", "STAT", "HEAD", "MODE", "AUTHINFO", "DATE", "OVER", "XOVER", "The "};
constexpr int ARTICLES_STEP = 5;
// What another server showed that this one may lack: old enough to be asked.
constexpr std::int64_t OTHER_ARTICLES_AGE = 3600;
const std::vector<std::string> other_ids{"<o1@fuzz>", "<o2@fuzz>", "<o3@fuzz>", "<no id>"};

// All that reaches the console, as it would be printed.
class recording_console final : public feedwatch::console {
  public:
    void dialogue(std::string_view text) override { written.append(text); }
    void line(std::string_view text, feedwatch::line_kind) override {
        written.append(text);
        written += '\n';
    }
    std::string written;
};

// The plain fake connection, standing in for a verified TLS one when asked;
// it notes where the console stood when the password was sent.
class fuzzed_connection final : public feedwatch::connection {
  public:
    fuzzed_connection(bool encrypted, const recording_console& console)
        : plain_(feedwatch::unique_socket(3)), encrypted_(encrypted), console_(console) {}
    feedwatch::transfer send(std::span<const char> bytes) override {
        if (std::string_view(bytes.data(), bytes.size()).starts_with(PASS_COMMAND) &&
            !password_sent_at) {
            password_sent_at = console_.written.size();
        }
        return plain_.send(bytes);
    }
    feedwatch::transfer receive(std::span<char> into, feedwatch::reply_deadline deadline) override {
        return plain_.receive(into, deadline);
    }
    void shut_down() override { plain_.shut_down(); }
    bool encrypted() const override { return encrypted_; }

    std::optional<std::size_t> password_sent_at;

  private:
    feedwatch::plain_connection plain_;
    bool encrypted_;
    const recording_console& console_;
};

// Any string or number of the document holds the password. Values, not the
// text: an escaped control byte ("\u0019") before digits is no leak.
bool json_holds(const nlohmann::json& value, std::string_view password) {
    if (value.is_string()) {
        return value.get<std::string>().find(password) != std::string::npos;
    }
    if (value.is_number()) {
        return value.dump().find(password) != std::string::npos;
    }
    // A true, false or null holds nothing (and iterates as itself).
    if (!value.is_structured()) {
        return false;
    }
    for (const auto& item : value) {
        if (json_holds(item, password)) {
            return true;
        }
    }
    return false;
}

// The check as a run with the default thresholds prints it.
std::string check_text(const feedwatch::survey_outcome& outcome) {
    return feedwatch::render_check(feedwatch::judge_survey(outcome, {}),
                                   feedwatch::check_performance(outcome, {}));
}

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

std::string without_line_feeds(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (c != '\n') {
            kept += c;
        }
    }
    return kept;
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The console from the password's sending on shows no part of it: neither
// whole once the line breaks behind pieces are taken out, nor a start of it
// left at a piece's end where our own text or the end follows. A server that
// breaks the password with line feeds of its own is not ours to mend.
bool console_shows_password(std::string_view console, std::string_view stream,
                            std::string_view password) {
    const std::string joined_stream = without_line_feeds(stream);
    if (count_of(joined_stream, password) == count_of(stream, password) &&
        without_line_feeds(console).find(password) != std::string::npos) {
        return true;
    }
    for (std::size_t length = 1; length < password.size(); ++length) {
        const std::string cut = std::string(password.substr(0, length)) + "\n";
        if (console.ends_with(cut)) {
            return true;
        }
        for (const std::string_view start : OUR_LINE_STARTS) {
            const std::string followed = cut + std::string(start);
            if (console.find(followed) != std::string_view::npos &&
                stream.find(followed) == std::string_view::npos) {
                return true;
            }
        }
    }
    return false;
}

// The propagation phase on the surveyed connection: another server showed
// articles this one did not, and the rest of the stream answers their STATs.
void ask_as_after_every_server(feedwatch::connection& server, feedwatch::server_result& result,
                               const feedwatch::login_context& login,
                               std::size_t& first_group_after_login) {
    feedwatch::server_result other;
    for (const auto& group : result.groups) {
        auto& shown = other.groups.emplace_back();
        shown.name = group.name;
        shown.outcome = feedwatch::group_outcome::articles;
        shown.overview = group.overview;
        for (const auto& id : other_ids) {
            feedwatch::overview_article article;
            article.message_id = id;
            article.utc = RUN_STARTED - OTHER_ARTICLES_AGE;
            shown.overview.push_back(article);
        }
    }
    std::vector<feedwatch::server_result> both{result, other};
    const auto plan = feedwatch::plan_propagation(both, RUN_STARTED, std::chrono::seconds(600));
    std::vector<std::string> ids;
    for (const auto& group_ids : plan[0]) {
        ids.insert(ids.end(), group_ids.begin(), group_ids.end());
    }
    // Looking the password up again is no login of a group.
    const std::size_t kept = first_group_after_login;
    const auto round = feedwatch::stat_on_surveyed(server, result, login, ids);
    first_group_after_login = kept;
    result = std::move(both[0]);
    feedwatch::record_server_propagation(result.groups, plan[0], round);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Whatever escapes the recording console would drown the fuzzer's output.
    // Where even that fails, the echo stays on the console: harmless.
    static_cast<void>(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t piece_size = data[0] == 0 ? size : data[0];
    const std::size_t group_bits = data[1] & GROUP_COUNT_BITS;
    const std::size_t group_count = group_bits % (all_groups.size() + 1);
    const int articles = static_cast<int>(group_bits / (all_groups.size() + 1)) * ARTICLES_STEP;
    const bool with_credentials = (data[1] & CREDENTIALS_BIT) != 0;
    const std::string& password =
        (data[1] & DIGIT_PASSWORD_BIT) != 0 ? digit_password : word_password;
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    feedwatch::fuzzing::set_server_stream(stream, piece_size);

    recording_console console;
    const feedwatch::console_scope scope(console);
    fuzzed_connection server((data[1] & ENCRYPTED_BIT) != 0, console);
    feedwatch::server_result result;
    // Groups before this one were asked before any login.
    std::size_t first_group_after_login = all_groups.size();
    const feedwatch::login_context login{
        "news.fuzz", [&](std::string_view) {
            first_group_after_login = result.groups.empty() ? 0 : result.groups.size() - 1;
            return with_credentials ? std::optional<feedwatch::credentials>({"fuzz-user", password})
                                    : std::nullopt;
        }};
    result.entry = "news.fuzz";
    feedwatch::survey_server(server, std::span(all_group_entries.data(), group_count), result,
                             login, articles);
    if (articles > 0) {
        ask_as_after_every_server(server, result, login, first_group_after_login);
    }

    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* report = open_memstream(&bytes, &length);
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
    feedwatch::fill_article_freshness(outcome);
    const std::string document =
        feedwatch::render_json(outcome, feedwatch::judge_survey(outcome, {}));
    if (!document.ends_with("}\n") || !nlohmann::json::accept(document)) {
        std::abort();
    }
    check_lines_hold(check_text(outcome));
    metrics_lines_hold(feedwatch::render_metrics(outcome, feedwatch::judge_survey(outcome, {})));

    if (!server.password_sent_at) {
        return 0;
    }
    const std::string_view after_login =
        std::string_view(console.written).substr(*server.password_sent_at);
    if (console_shows_password(after_login, stream, password)) {
        std::abort();
    }
    // What the survey found once the password was known, rendered: the
    // greeting and the groups asked before came from a server that could not
    // have been given it yet.
    feedwatch::server_result known = result;
    known.greeting_code.reset();
    known.greeting_text.clear();
    known.groups.erase(known.groups.begin(),
                       known.groups.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                  first_group_after_login, known.groups.size())));
    report = open_memstream(&bytes, &length);
    feedwatch::write_server_cells(report, known);
    std::fclose(report);
    const std::string known_row(bytes, length);
    std::free(bytes);
    feedwatch::survey_outcome known_outcome;
    known_outcome.servers.push_back(known);
    if (known_row.find(password) != std::string::npos ||
        json_holds(nlohmann::json::parse(feedwatch::render_json(
                       known_outcome, feedwatch::judge_survey(known_outcome, {}))),
                   password) ||
        feedwatch::render_metrics(known_outcome, feedwatch::judge_survey(known_outcome, {}))
                .find(password) != std::string::npos ||
        check_text(known_outcome).find(password) != std::string::npos) {
        std::abort();
    }
    return 0;
}
