// OpenSSL, loaded the first time a server is reached over TLS rather than
// linked: a run without TLS maps none of it, and does not pay for the
// relocation of libcrypto's tables at start.
#pragma once

#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace feedwatch {

// The libraries' versioned names, as the package depends on them.
inline constexpr const char* TLS_CRYPTO_LIBRARY = "libcrypto.so.3";
inline constexpr const char* TLS_LIBRARY = "libssl.so.3";

// The functions the TLS layer calls, as the libraries define them, under
// their own names. (Several of OpenSSL's calls are macros over these:
// SSL_ctrl, SSL_CTX_ctrl, BIO_ctrl, OPENSSL_sk_num and OPENSSL_sk_value.)
struct tls_library {
    decltype(&::ASN1_TIME_to_tm) ASN1_TIME_to_tm;
    decltype(&::BIO_ctrl) BIO_ctrl;
    decltype(&::BIO_free) BIO_free;
    decltype(&::BIO_new) BIO_new;
    decltype(&::BIO_s_mem) BIO_s_mem;
    decltype(&::ERR_clear_error) ERR_clear_error;
    decltype(&::ERR_peek_last_error) ERR_peek_last_error;
    decltype(&::ERR_reason_error_string) ERR_reason_error_string;
    decltype(&::OPENSSL_init_ssl) OPENSSL_init_ssl;
    decltype(&::OPENSSL_sk_num) OPENSSL_sk_num;
    decltype(&::OPENSSL_sk_value) OPENSSL_sk_value;
    decltype(&::SSL_CIPHER_get_name) SSL_CIPHER_get_name;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl;
    decltype(&::SSL_CTX_free) SSL_CTX_free;
    decltype(&::SSL_CTX_get_cert_store) SSL_CTX_get_cert_store;
    decltype(&::SSL_CTX_new) SSL_CTX_new;
    decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify;
    decltype(&::SSL_connect) SSL_connect;
    decltype(&::SSL_ctrl) SSL_ctrl;
    decltype(&::SSL_free) SSL_free;
    decltype(&::SSL_get0_param) SSL_get0_param;
    decltype(&::SSL_get0_peer_certificate) SSL_get0_peer_certificate;
    decltype(&::SSL_get_current_cipher) SSL_get_current_cipher;
    decltype(&::SSL_get_error) SSL_get_error;
    decltype(&::SSL_get_verify_result) SSL_get_verify_result;
    decltype(&::SSL_get_version) SSL_get_version;
    decltype(&::SSL_new) SSL_new;
    decltype(&::SSL_read) SSL_read;
    decltype(&::SSL_set1_host) SSL_set1_host;
    decltype(&::SSL_set_fd) SSL_set_fd;
    decltype(&::SSL_set_hostflags) SSL_set_hostflags;
    decltype(&::SSL_shutdown) SSL_shutdown;
    decltype(&::SSL_write) SSL_write;
    decltype(&::TLS_client_method) TLS_client_method;
    decltype(&::X509_NAME_print_ex) X509_NAME_print_ex;
    decltype(&::X509_OBJECT_get0_X509) X509_OBJECT_get0_X509;
    decltype(&::X509_STORE_get0_objects) X509_STORE_get0_objects;
    decltype(&::X509_VERIFY_PARAM_set1_ip) X509_VERIFY_PARAM_set1_ip;
    decltype(&::X509_check_purpose) X509_check_purpose;
    decltype(&::X509_get0_notAfter) X509_get0_notAfter;
    decltype(&::X509_get_subject_name) X509_get_subject_name;
    decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string;
};

struct tls_loading {
    const tls_library* library = nullptr; // none when it cannot be loaded
    std::string failure;                  // then why, naming the library
};

// Loads the libraries once a process, on the first call (from any thread);
// every later call gives the same answer.
const tls_loading& load_tls();

// The loaded libraries: only once load_tls() has given them.
const tls_library& tls();

// OpenSSL's words for the reason of `error`, loaded when one is to be told
// rather than when the libraries are (its tables take some 60 KB of heap):
// its library's table, and the reasons common to all.
void load_reason_texts(unsigned long error);

} // namespace feedwatch
