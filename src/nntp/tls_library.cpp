/*
 * Opens libcrypto and libssl at run time and fills one shared table with the addresses of the
 * functions the TLS layer calls. load_tls() runs load_libraries() a single time and keeps its
 * answer, good or bad; once that answer holds a library, tls() hands out the same table without a
 * check of its own. The two library handles are kept beside the table, so that load_reason_texts()
 * can later find the error-text loaders by name. It therefore has to come after a successful load.
 */
#include "nntp/tls_library.h"

#include <dlfcn.h>

namespace feedwatch {

namespace {

// Filled field by field while loading, so after a failure it may be partly set. The pointer in
// tls_loading, not this table, tells whether it is complete.
tls_library loaded_functions;
// Both handles stay null until every function of both libraries has been found.
void* crypto_handle = nullptr;
void* ssl_handle = nullptr;

// Each library's loader of its reasons, as libcrypto and libssl name it.
struct reason_loader {
    // The number ERR_GET_LIB() takes out of an error code.
    int library;
    const char* name;
};
// The numbers are fixed by the headers when this is compiled, while the names are looked up at run
// time. A name that neither library exports is passed over by call_loader().
constexpr reason_loader REASON_LOADERS[] = {
    {ERR_LIB_ASN1, "ERR_load_ASN1_strings"},
    {ERR_LIB_ASYNC, "ERR_load_ASYNC_strings"},
    {ERR_LIB_BIO, "ERR_load_BIO_strings"},
    {ERR_LIB_BN, "ERR_load_BN_strings"},
    {ERR_LIB_BUF, "ERR_load_BUF_strings"},
    {ERR_LIB_CMS, "ERR_load_CMS_strings"},
    {ERR_LIB_COMP, "ERR_load_COMP_strings"},
    {ERR_LIB_CONF, "ERR_load_CONF_strings"},
    {ERR_LIB_CRYPTO, "ERR_load_CRYPTO_strings"},
    {ERR_LIB_CT, "ERR_load_CT_strings"},
    {ERR_LIB_DH, "ERR_load_DH_strings"},
    {ERR_LIB_DSA, "ERR_load_DSA_strings"},
    {ERR_LIB_EC, "ERR_load_EC_strings"},
    {ERR_LIB_ENGINE, "ERR_load_ENGINE_strings"},
    {ERR_LIB_EVP, "ERR_load_EVP_strings"},
    {ERR_LIB_KDF, "ERR_load_KDF_strings"},
    {ERR_LIB_OBJ, "ERR_load_OBJ_strings"},
    {ERR_LIB_OCSP, "ERR_load_OCSP_strings"},
    {ERR_LIB_OSSL_STORE, "ERR_load_OSSL_STORE_strings"},
    {ERR_LIB_PEM, "ERR_load_PEM_strings"},
    {ERR_LIB_PKCS12, "ERR_load_PKCS12_strings"},
    {ERR_LIB_PKCS7, "ERR_load_PKCS7_strings"},
    {ERR_LIB_RAND, "ERR_load_RAND_strings"},
    {ERR_LIB_RSA, "ERR_load_RSA_strings"},
    {ERR_LIB_SSL, "ERR_load_SSL_strings"},
    {ERR_LIB_TS, "ERR_load_TS_strings"},
    {ERR_LIB_UI, "ERR_load_UI_strings"},
    {ERR_LIB_X509, "ERR_load_X509_strings"},
    {ERR_LIB_X509V3, "ERR_load_X509V3_strings"},
};

// Calls the loader `name` of whichever library defines it, if one does.
void call_loader(const char* name) {
    // libcrypto is asked first; ERR_load_SSL_strings, for one, is found only on the second pass,
    // in libssl.
    for (void* handle : {crypto_handle, ssl_handle}) {
        if (void* symbol = ::dlsym(handle, name)) {
            // dlsym knows no types: the cast holds only for loaders that take no arguments and
            // return an int, which is ignored here.
            reinterpret_cast<int (*)()>(symbol)();
            return;
        }
    }
}

// Each function by its name in the libraries; false, saying which, at the
// first one missing.
template <typename function>
bool resolve(void* handle, const char* name, function& into, std::string& failure) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        failure = std::string("it has no ") + name;
        return false;
    }
    // The type is deduced from the table's field, so it is the one the OpenSSL headers declare.
    // dlsym matches the name alone.
    into = reinterpret_cast<function>(symbol);
    return true;
}

// What the loader says, after what the TLS layer needs of it.
std::string not_loaded(const char* library, const char* why) {
    // dlerror() may return null, and then the brackets are left out. With a reason it reads, for
    // example, "the TLS library libssl.so.3 cannot be loaded (it has no SSL_read)".
    return std::string("the TLS library ") + library + " cannot be loaded" +
           (why != nullptr ? std::string(" (") + why + ")" : std::string());
}

// The && chain stops at the first missing name, so `failure` names that one and the later fields
// stay unset. A field added to tls_library needs its line here or in resolve_ssl(): without one it
// stays null, and a call through it would crash.
bool resolve_crypto(void* crypto, tls_library& f, std::string& failure) {
    return resolve(crypto, "ASN1_TIME_to_tm", f.ASN1_TIME_to_tm, failure) &&
           resolve(crypto, "BIO_ctrl", f.BIO_ctrl, failure) &&
           resolve(crypto, "BIO_free", f.BIO_free, failure) &&
           resolve(crypto, "BIO_new", f.BIO_new, failure) &&
           resolve(crypto, "BIO_s_mem", f.BIO_s_mem, failure) &&
           resolve(crypto, "ERR_clear_error", f.ERR_clear_error, failure) &&
           resolve(crypto, "ERR_peek_last_error", f.ERR_peek_last_error, failure) &&
           resolve(crypto, "ERR_reason_error_string", f.ERR_reason_error_string, failure) &&
           resolve(crypto, "OPENSSL_sk_num", f.OPENSSL_sk_num, failure) &&
           resolve(crypto, "OPENSSL_sk_value", f.OPENSSL_sk_value, failure) &&
           resolve(crypto, "X509_NAME_print_ex", f.X509_NAME_print_ex, failure) &&
           resolve(crypto, "X509_OBJECT_get0_X509", f.X509_OBJECT_get0_X509, failure) &&
           resolve(crypto, "X509_STORE_get0_objects", f.X509_STORE_get0_objects, failure) &&
           resolve(crypto, "X509_VERIFY_PARAM_set1_ip", f.X509_VERIFY_PARAM_set1_ip, failure) &&
           resolve(crypto, "X509_check_purpose", f.X509_check_purpose, failure) &&
           resolve(crypto, "X509_get0_notAfter", f.X509_get0_notAfter, failure) &&
           resolve(crypto, "X509_get_subject_name", f.X509_get_subject_name, failure) &&
           resolve(crypto, "X509_verify_cert_error_string", f.X509_verify_cert_error_string,
                   failure);
}

bool resolve_ssl(void* ssl, tls_library& f, std::string& failure) {
    return resolve(ssl, "OPENSSL_init_ssl", f.OPENSSL_init_ssl, failure) &&
           resolve(ssl, "SSL_CIPHER_get_name", f.SSL_CIPHER_get_name, failure) &&
           resolve(ssl, "SSL_CTX_ctrl", f.SSL_CTX_ctrl, failure) &&
           resolve(ssl, "SSL_CTX_free", f.SSL_CTX_free, failure) &&
           resolve(ssl, "SSL_CTX_get_cert_store", f.SSL_CTX_get_cert_store, failure) &&
           resolve(ssl, "SSL_CTX_new", f.SSL_CTX_new, failure) &&
           resolve(ssl, "SSL_CTX_set_default_verify_paths", f.SSL_CTX_set_default_verify_paths,
                   failure) &&
           resolve(ssl, "SSL_CTX_set_verify", f.SSL_CTX_set_verify, failure) &&
           resolve(ssl, "SSL_connect", f.SSL_connect, failure) &&
           resolve(ssl, "SSL_ctrl", f.SSL_ctrl, failure) &&
           resolve(ssl, "SSL_free", f.SSL_free, failure) &&
           resolve(ssl, "SSL_get0_param", f.SSL_get0_param, failure) &&
           resolve(ssl, "SSL_get0_peer_certificate", f.SSL_get0_peer_certificate, failure) &&
           resolve(ssl, "SSL_get_current_cipher", f.SSL_get_current_cipher, failure) &&
           resolve(ssl, "SSL_get_error", f.SSL_get_error, failure) &&
           resolve(ssl, "SSL_get_verify_result", f.SSL_get_verify_result, failure) &&
           resolve(ssl, "SSL_get_version", f.SSL_get_version, failure) &&
           resolve(ssl, "SSL_new", f.SSL_new, failure) &&
           resolve(ssl, "SSL_read", f.SSL_read, failure) &&
           resolve(ssl, "SSL_set1_host", f.SSL_set1_host, failure) &&
           resolve(ssl, "SSL_set_fd", f.SSL_set_fd, failure) &&
           resolve(ssl, "SSL_set_hostflags", f.SSL_set_hostflags, failure) &&
           resolve(ssl, "SSL_shutdown", f.SSL_shutdown, failure) &&
           resolve(ssl, "SSL_write", f.SSL_write, failure) &&
           resolve(ssl, "TLS_client_method", f.TLS_client_method, failure);
}

tls_loading load_libraries() {
    // Never unloaded: connections stay open until the run ends.
    void* crypto = ::dlopen(TLS_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // dlerror() tells of the latest dl call that failed, so it is read before any other is made.
    if (crypto == nullptr) {
        return {nullptr, not_loaded(TLS_CRYPTO_LIBRARY, ::dlerror())};
    }
    std::string failure;
    if (!resolve_crypto(crypto, loaded_functions, failure)) {
        return {nullptr, not_loaded(TLS_CRYPTO_LIBRARY, failure.c_str())};
    }
    // libssl itself depends on libcrypto. With libcrypto opened first, a missing one is reported
    // under its own name rather than as a failure of libssl.
    void* ssl = ::dlopen(TLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (ssl == nullptr) {
        return {nullptr, not_loaded(TLS_LIBRARY, ::dlerror())};
    }
    if (!resolve_ssl(ssl, loaded_functions, failure)) {
        return {nullptr, not_loaded(TLS_LIBRARY, failure.c_str())};
    }
    // Kept only now that both tables are complete, as call_loader() searches both handles without
    // checking them.
    crypto_handle = crypto;
    ssl_handle = ssl;
    // Before any other call: otherwise the first use of the error queue loads
    // every reason. The system's configuration is loaded as ever. A failure
    // here fails again, and is told, where the context is made.
    loaded_functions.OPENSSL_init_ssl(
        OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
    return {&loaded_functions, {}};
}

} // namespace

const tls_loading& load_tls() {
    // The language runs this initialiser once, and other threads making their first call meanwhile
    // wait for it. A failure is kept too, so a library installed later is not noticed until the
    // next run.
    static const tls_loading loading = load_libraries();
    return loading;
}

const tls_library& tls() {
    // Before load_tls() has succeeded, these pointers may be null.
    return loaded_functions;
}

void load_reason_texts(unsigned long error) {
    if (ERR_SYSTEM_ERROR(error)) {
        return; // told by errno, not by a table
    }
    // A reason not in its library's table is looked up among the common ones.
    call_loader("ERR_load_ERR_strings");
    const int library = ERR_GET_LIB(error);
    for (const reason_loader& loader : REASON_LOADERS) {
        // An SSL error, for example, matches the ERR_LIB_SSL row and calls ERR_load_SSL_strings. A
        // library number without a row gets the common reasons only.
        if (loader.library == library) {
            call_loader(loader.name);
        }
    }
}

} // namespace feedwatch
