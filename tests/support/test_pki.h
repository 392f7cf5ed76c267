// The throwaway certificate authority of this test process, made on first use
// (make-test-pki.sh) and trusted through SSL_CERT_FILE from then on.
#pragma once

#include <string>

#include "support/script_server.h"

namespace feedwatch::testing {

// The directory holding ca.pem, server.key and the server certificates.
const std::string& test_pki_directory();

// A server identity: "server", "ending" (two days left), "wronghost",
// "otheraddress", "expired" or "untrusted".
tls_identity test_identity(const std::string& certificate);

} // namespace feedwatch::testing
