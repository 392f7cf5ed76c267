#include "config/netrc.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace feedwatch {

namespace {

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool same_host(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

class token_reader {
  public:
    explicit token_reader(std::string_view text) : text_(text) {}

    // The next word where a keyword stands. There a '#' that opens a word
    // begins a comment up to the end of its line; a value behind a keyword is
    // taken as it stands, so that a password may begin with '#'.
    std::optional<std::string> next_keyword() {
        skip_blanks();
        while (at_ < text_.size() && text_[at_] == '#') {
            const std::size_t line_end = text_.find('\n', at_);
            at_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
            skip_blanks();
        }
        return next();
    }

    // The next token, or none at the end of the text.
    std::optional<std::string> next() {
        skip_blanks();
        if (at_ >= text_.size()) {
            return std::nullopt;
        }
        std::string token;
        if (text_[at_] == '"') {
            ++at_;
            while (at_ < text_.size() && text_[at_] != '"') {
                if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                    ++at_;
                }
                token += text_[at_++];
            }
            ++at_; // the closing quote, where there is one
            return token;
        }
        while (at_ < text_.size() && !is_blank(text_[at_])) {
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                ++at_;
            }
            token += text_[at_++];
        }
        return token;
    }

    // A macro's body runs from the line after its name to the first empty line.
    void skip_macro_body() {
        const std::size_t line_end = text_.find('\n', at_);
        if (line_end == std::string_view::npos) {
            at_ = text_.size();
            return;
        }
        const std::size_t blank_line = text_.find("\n\n", line_end);
        at_ = blank_line == std::string_view::npos ? text_.size() : blank_line + 2;
    }

  private:
    void skip_blanks() {
        while (at_ < text_.size() && is_blank(text_[at_])) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

struct netrc_entry {
    std::optional<std::string> login;
    std::optional<std::string> password;
};

std::optional<credentials> usable(const netrc_entry& entry) {
    if (!entry.login || !entry.password) {
        return std::nullopt;
    }
    return credentials{*entry.login, *entry.password};
}

} // namespace

std::optional<credentials> find_netrc_credentials(std::string_view text, std::string_view host) {
    token_reader tokens(text);
    std::optional<netrc_entry> fallback;
    netrc_entry* current = nullptr; // the entry being read, when it counts
    netrc_entry matching;
    netrc_entry ignored;
    bool matched = false;

    while (const auto token = tokens.next_keyword()) {
        if (*token == "machine" || *token == "default") {
            if (matched) {
                break; // the first matching machine decides
            }
            if (*token == "default") {
                if (!fallback) {
                    fallback.emplace();
                    current = &*fallback;
                } else {
                    current = &ignored;
                }
                continue;
            }
            const auto name = tokens.next();
            if (!name) {
                break;
            }
            matched = same_host(*name, host);
            current = matched ? &matching : &ignored;
        } else if (*token == "login" || *token == "password" || *token == "account") {
            const auto value = tokens.next();
            if (!value) {
                break;
            }
            if (current != nullptr && *token == "login") {
                current->login = *value;
            } else if (current != nullptr && *token == "password") {
                current->password = *value;
            }
        } else if (*token == "macdef") {
            tokens.next(); // the macro's name
            tokens.skip_macro_body();
        }
        // Anything else is a word we do not know; it is skipped.
    }
    if (matched) {
        return usable(matching);
    }
    return fallback ? usable(*fallback) : std::nullopt;
}

} // namespace feedwatch
