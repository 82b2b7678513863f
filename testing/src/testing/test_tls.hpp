#pragma once
// A certificate authority and a server certificate made at test time (P-256,
// valid from an hour ago for a day), for loopback TLS servers. The server
// certificate names 127.0.0.1, ::1 and localhost, and any further host names
// a test gives (a service reached under its real name through a test route).
#include <string>
#include <vector>

namespace trelvin::testing {

struct TestTls {
    std::string ca_pem;    // the CA's certificate, to trust
    std::string cert_pem;  // the server's certificate
    std::string key_pem;   // the server's private key
};

// Throws std::runtime_error when OpenSSL fails.
TestTls make_test_tls(const std::vector<std::string>& extra_dns_names = {});

}  // namespace trelvin::testing
