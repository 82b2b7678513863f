#pragma once
// Certificates trusted on top of the system's roots: every certificate of a
// PEM file, added to each TLS connection's verification store. Tests trust
// the CA of their loopback HTTPS server this way; the system roots stay in
// force beside it.
#include <filesystem>
#include <memory>
#include <vector>

#include "error/error.hpp"

typedef struct x509_st X509;

namespace trelvin::http {

class ExtraCa {
public:
    // Every certificate in the file; fails when it cannot be read or holds
    // none.
    static trelvin::Result<std::shared_ptr<const ExtraCa>> load(const std::filesystem::path& pem_file);

    // Adds the certificates to an OpenSSL SSL_CTX's store (given as void* so
    // that callers need no OpenSSL header).
    void add_to(void* ssl_ctx) const;

    ~ExtraCa();

private:
    ExtraCa() = default;
    std::vector<X509*> certs_;
};

}  // namespace trelvin::http
