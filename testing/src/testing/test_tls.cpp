/*
 * Makes a certificate authority and a server certificate signed by it, all in memory, and returns
 * them as PEM text. The authority comes first, because the server certificate takes its issuer
 * name, key identifier and signature from it. One function builds both kinds, told apart by
 * whether an issuer is given. Failures that are checked become exceptions, and the owning pointers
 * then free the keys and certificates made so far.
 */
#include "testing/test_tls.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace trelvin::testing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making the test certificates failed: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// The context supplies the certificates from which OpenSSL computes some values: "hash" comes from
// the public key of `cert`, "keyid" from the subject key identifier of `issuer`. Both must
// therefore be in place before the call. X509_add_ext stores a copy, so the extension is freed
// here; -1 appends it.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signed by `issuer_key`; a CA when `issuer` is null (self-signed).
Cert make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
               const std::vector<std::string>& extra_dns_names = {}) {
    Cert cert(X509_new(), &X509_free);
    check(cert != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^63, so it fits in eight bytes as a positive
    // DER integer: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject name must be filled in before it
    // is copied as the issuer name below.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
        for (const std::string& name : extra_dns_names) names += ",DNS:" + name;
        add_extension(cert.get(), signer, NID_subject_alt_name, names.c_str());
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
    return cert;
}

template <typename Write>
std::string pem(Write write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && write(bio.get()), "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer, so the text is copied out before the BIO is freed
    // on return.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestTls make_test_tls(const std::vector<std::string>& extra_dns_names) {
    Key ca_key = make_key();
    Cert ca = make_cert("Trelvin Test CA", ca_key.get(), nullptr, ca_key.get());
    Key server_key = make_key();
    Cert server = make_cert("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), extra_dns_names);
    TestTls out;
    out.ca_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()) == 1; });
    out.cert_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()) == 1; });
    out.key_pem = pem([&](BIO* b) {
        // The null cipher writes the key unencrypted, so a server can load it without a
        // passphrase.
        return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return out;
}

}  // namespace trelvin::testing
