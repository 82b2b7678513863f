#pragma once
// The TLS side of a loopback test server: the context it serves with, made
// from a fresh test CA, and that CA also in a file of its own (for clients
// that trust a file), removed with it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace trelvin::testing {

class ServerTls {
public:
    // `dns_names`: names the certificate carries besides 127.0.0.1 and localhost.
    explicit ServerTls(const std::vector<std::string>& dns_names = {});
    ~ServerTls();
    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    boost::asio::ssl::context& context() { return context_; }
    const std::string& ca_pem() const { return ca_pem_; }
    const std::filesystem::path& ca_file() const { return ca_file_; }

private:
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
    std::string ca_pem_;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
};

// Opens `acceptor` on 127.0.0.1 at a port the system picks.
void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace trelvin::testing
