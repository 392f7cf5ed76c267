#include "nntp/tls.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "nntp/console.h"
#include "nntp/system_error.h"
#include "nntp/tls_library.h"

#include <poll.h>

namespace feedwatch {

namespace {

struct context_free {
    void operator()(SSL_CTX* context) const { tls().SSL_CTX_free(context); }
};
struct session_free {
    void operator()(SSL* session) const { tls().SSL_free(session); }
};
using unique_context = std::unique_ptr<SSL_CTX, context_free>;
using unique_session = std::unique_ptr<SSL, session_free>;

// A certificate works out its extensions the first time a verification uses
// it; handshakes on several threads would do so for the same trusted
// certificate at once. Done here for the whole store, before any handshake.
void cache_trusted_extensions(SSL_CTX* context) {
    const auto* objects = reinterpret_cast<const OPENSSL_STACK*>(
        tls().X509_STORE_get0_objects(tls().SSL_CTX_get_cert_store(context)));
    for (int index = 0; index < tls().OPENSSL_sk_num(objects); ++index) {
        const auto* object =
            static_cast<const X509_OBJECT*>(tls().OPENSSL_sk_value(objects, index));
        if (X509* trusted = tls().X509_OBJECT_get0_X509(object)) {
            tls().X509_check_purpose(trusted, -1, 0);
        }
    }
}

// One client context for the run, shared by every thread: the trust store is
// read once.
SSL_CTX* client_context() {
    static const unique_context context = [] {
        unique_context made(tls().SSL_CTX_new(tls().TLS_client_method()));
        if (made) {
            tls().SSL_CTX_ctrl(made.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
            tls().SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
            tls().SSL_CTX_set_default_verify_paths(made.get());
            cache_trusted_extensions(made.get());
        }
        return made;
    }();
    return context.get();
}

// What to wait for before SSL_* can go on; none when it failed for good.
std::optional<short> wanted_events(SSL* session, int result) {
    switch (tls().SSL_get_error(session, result)) {
    case SSL_ERROR_WANT_READ:
        return POLLIN;
    case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
    default:
        return std::nullopt;
    }
}

class tls_connection final : public connection {
  public:
    tls_connection(unique_socket sock, unique_session session)
        : sock_(std::move(sock)), session_(std::move(session)) {}
    ~tls_connection() override {
        // close_notify, when the session is still whole; no wait for the answer.
        if (intact_) {
            tls().SSL_shutdown(session_.get());
        }
    }

    SSL* session() const { return session_.get(); }

    // Made only after a handshake that verified the certificate.
    bool encrypted() const override { return true; }

    transfer send(std::span<const char> bytes) override {
        const reply_deadline deadline = reply_deadline_from_now();
        for (;;) {
            const int sent =
                tls().SSL_write(session_.get(), bytes.data(), static_cast<int>(bytes.size()));
            if (sent > 0) {
                return {transfer_outcome::moved, static_cast<std::size_t>(sent)};
            }
            if (!wait(sent, deadline)) {
                return {transfer_outcome::failed, 0};
            }
        }
    }

    transfer receive(std::span<char> into, reply_deadline deadline) override {
        for (;;) {
            // Records already decrypted are taken without a wait: the deadline
            // is looked at here, before each of them.
            if (deadline_reached(deadline)) {
                return {transfer_outcome::timed_out, 0};
            }
            const int got =
                tls().SSL_read(session_.get(), into.data(), static_cast<int>(into.size()));
            if (got > 0) {
                return {transfer_outcome::moved, static_cast<std::size_t>(got)};
            }
            if (tls().SSL_get_error(session_.get(), got) == SSL_ERROR_ZERO_RETURN) {
                return {transfer_outcome::closed, 0}; // close_notify: an orderly end
            }
            const auto events = wanted_events(session_.get(), got);
            if (!events) {
                // A peer that vanished without close_notify, or a broken record.
                intact_ = false;
                tls().ERR_clear_error();
                return {transfer_outcome::failed, 0};
            }
            const int ready = wait_until_ready(sock_.get(), *events, deadline);
            if (ready == 0) {
                return {transfer_outcome::timed_out, 0};
            }
            if (ready < 0) {
                intact_ = false;
                return {transfer_outcome::failed, 0};
            }
        }
    }

    void shut_down() override {
        intact_ = false;
        shutdown_socket(sock_.get());
    }

  private:
    bool wait(int result, reply_deadline deadline) {
        const auto events = wanted_events(session_.get(), result);
        if (!events || wait_until_ready(sock_.get(), *events, deadline) <= 0) {
            intact_ = false;
            return false;
        }
        return true;
    }

    unique_socket sock_;
    unique_session session_;
    bool intact_ = true;
};

// The name of the session's cipher, as SSL_get_cipher_name() says it.
const char* cipher_name(const SSL* session) {
    return tls().SSL_CIPHER_get_name(tls().SSL_get_current_cipher(session));
}

// OpenSSL's own words for why the handshake failed.
std::string handshake_failure(SSL* session, int result, bool timed_out) {
    if (timed_out) {
        return "timed out";
    }
    const long verified = tls().SSL_get_verify_result(session);
    if (verified != X509_V_OK) {
        return tls().X509_verify_cert_error_string(verified);
    }
    if (const unsigned long error = tls().ERR_peek_last_error(); error != 0) {
        load_reason_texts(error);
        const char* reason = tls().ERR_reason_error_string(error);
        return reason != nullptr ? reason : "unknown TLS error";
    }
    if (tls().SSL_get_error(session, result) == SSL_ERROR_SYSCALL && errno != 0) {
        return system_error_text(errno);
    }
    return "the server closed the connection";
}

// The connected address as the certificate must name it: its bytes, never the
// entry's text, which the address reader and OpenSSL would each read their own
// way ("0177.0.0.1" is 127.0.0.1 to one and 177.0.0.1 to the other).
bool expect_address(SSL* session, const network_address& connected) {
    X509_VERIFY_PARAM* param = tls().SSL_get0_param(session);
    if (connected.family() == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(connected.storage);
        return tls().X509_VERIFY_PARAM_set1_ip(
                   param, reinterpret_cast<const unsigned char*>(&ipv4.sin_addr),
                   sizeof ipv4.sin_addr) == 1;
    }
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(connected.storage);
    return tls().X509_VERIFY_PARAM_set1_ip(param,
                                           reinterpret_cast<const unsigned char*>(&ipv6.sin6_addr),
                                           sizeof ipv6.sin6_addr) == 1;
}

bool prepare_session(SSL* session, const server_entry& entry, const network_address& connected) {
    if (entry.form == host_form::name) {
        // Whole labels only: no "f*.example.org", and never the subject's CN.
        tls().SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                             X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        // As SSL_set_tlsext_host_name(), a macro over SSL_ctrl().
        char* name = const_cast<char*>(entry.host.c_str());
        return tls().SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              name) == 1 &&
               tls().SSL_set1_host(session, entry.host.c_str()) == 1;
    }
    // An address is checked against the certificate's IP entries; no SNI.
    return expect_address(session, connected);
}

// What the certificate was verified for: the name as written, or the address.
std::string verified_for(const server_entry& entry, const network_address& connected) {
    return entry.form == host_form::name ? entry.host : host_address_text(connected);
}

// The subject on one line, as RFC 2253 writes it; empty when it cannot be
// written.
std::string subject_text(X509* certificate) {
    BIO* out = tls().BIO_new(tls().BIO_s_mem());
    if (out == nullptr) {
        return {};
    }
    std::string text;
    if (tls().X509_NAME_print_ex(out, tls().X509_get_subject_name(certificate), 0,
                                 XN_FLAG_RFC2253) >= 0) {
        char* data = nullptr;
        const long length = tls().BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
        if (length > 0 && data != nullptr) {
            text.assign(data, static_cast<std::size_t>(length));
        }
    }
    tls().BIO_free(out);
    return text;
}

void note_certificate(SSL* session, connection_facts& facts) {
    X509* certificate = tls().SSL_get0_peer_certificate(session);
    if (certificate == nullptr) {
        return;
    }
    facts.certificate_subject = subject_text(certificate);
    std::tm until{};
    if (tls().ASN1_TIME_to_tm(tls().X509_get0_notAfter(certificate), &until) == 1) {
        facts.certificate_not_after = static_cast<std::int64_t>(timegm(&until));
    }
}

} // namespace

std::unique_ptr<connection> start_tls(unique_socket sock, const server_entry& entry,
                                      const network_address& connected, reply_deadline deadline) {
    if (const tls_loading& loading = load_tls(); loading.library == nullptr) {
        say(line_kind::failure, "TLS handshake failed: %s", loading.failure.c_str());
        return nullptr;
    }
    tls().ERR_clear_error();
    SSL_CTX* context = client_context();
    unique_session session(context != nullptr ? tls().SSL_new(context) : nullptr);
    if (!session || !prepare_session(session.get(), entry, connected) ||
        tls().SSL_set_fd(session.get(), sock.get()) != 1 || !set_blocking(sock.get(), false)) {
        say(line_kind::failure, "TLS handshake failed: cannot set up TLS");
        return nullptr;
    }
    for (;;) {
        if (deadline_reached(deadline)) {
            say(line_kind::failure, "TLS handshake failed: timed out");
            return nullptr;
        }
        errno = 0;
        const int result = tls().SSL_connect(session.get());
        if (result == 1) {
            break;
        }
        const auto events = wanted_events(session.get(), result);
        const int ready = events ? wait_until_ready(sock.get(), *events, deadline) : -1;
        if (ready <= 0) {
            say(line_kind::failure, "TLS handshake failed: %s",
                handshake_failure(session.get(), result, ready == 0).c_str());
            return nullptr;
        }
    }
    say(line_kind::information, "Encrypted with %s, %s; certificate verified for %s",
        tls().SSL_get_version(session.get()), cipher_name(session.get()),
        verified_for(entry, connected).c_str());
    auto made = std::make_unique<tls_connection>(std::move(sock), std::move(session));
    made->facts.tls_protocol = tls().SSL_get_version(made->session());
    made->facts.tls_cipher = cipher_name(made->session());
    note_certificate(made->session(), made->facts);
    return made;
}

} // namespace feedwatch
