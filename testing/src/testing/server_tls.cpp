/*
 * Loads a freshly made certificate and key into the context from memory and writes only the CA
 * certificate to disk, in a temporary folder that lives as long as the object.
 */
#include "testing/server_tls.hpp"

#include <stdlib.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "testing/test_tls.hpp"

namespace trelvin::testing {

ServerTls::ServerTls(const std::vector<std::string>& dns_names) {
    TestTls made = make_test_tls(dns_names);
    context_.use_certificate_chain(boost::asio::buffer(made.cert_pem));
    context_.use_private_key(boost::asio::buffer(made.key_pem), boost::asio::ssl::context::pem);
    ca_pem_ = made.ca_pem;
    // mkdtemp replaces the X's in place, so it needs a writable string; each object gets a
    // different folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvin-tls-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the test CA");
    dir_ = pattern;
    ca_file_ = dir_ / "ca.pem";
    std::ofstream(ca_file_) << made.ca_pem;
}

ServerTls::~ServerTls() {
    // The overload with an error code is used because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

}  // namespace trelvin::testing
