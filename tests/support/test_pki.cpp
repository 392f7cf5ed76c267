/*
 * Creates a temporary directory of certificates on the first call, exports its ca.pem and arranges
 * its removal at exit. Identities are paths into that directory, so asking for one also triggers
 * the setup.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/survey_run.h"

namespace feedwatch::testing {

const std::string& test_pki_directory() {
    static const std::string directory = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "feedwatch-pki-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory for the test certificates");
        }
        make_test_pki(pattern);
        ::setenv("SSL_CERT_FILE", (pattern + "/ca.pem").c_str(), 1);
        // Static because an atexit handler cannot capture; constructed before the handler is
        // registered, it outlives the handler's run.
        static const std::string removed = pattern;
        std::atexit([] { std::filesystem::remove_all(removed); });
        return pattern;
    }();
    return directory;
}

tls_identity test_identity(const std::string& certificate) {
    const std::string& directory = test_pki_directory();
    return {directory + "/" + certificate + ".pem", directory + "/server.key"};
}

} // namespace feedwatch::testing
