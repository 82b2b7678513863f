#include "http/extra_ca.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

namespace trelvin::http {

trelvin::Result<std::shared_ptr<const ExtraCa>> ExtraCa::load(const std::filesystem::path& pem_file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(pem_file.c_str(), "re"), &std::fclose);
    if (!file) return std::unexpected(CoreError::io_errno(errno));
    std::shared_ptr<ExtraCa> ca(new ExtraCa());
    while (X509* cert = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) ca->certs_.push_back(cert);
    ERR_clear_error();  // the read that ends the loop leaves "no start line" behind
    if (ca->certs_.empty())
        return std::unexpected(
            CoreError::io(IoError::other(fmt::format("no certificate in {}", pem_file.string()))));
    return ca;
}

void ExtraCa::add_to(void* ssl_ctx) const {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // A certificate already in the store (a reused context) is no failure.
    for (X509* cert : certs_) X509_STORE_add_cert(store, cert);
    ERR_clear_error();
}

ExtraCa::~ExtraCa() {
    for (X509* cert : certs_) X509_free(cert);
}

}  // namespace trelvin::http
