#pragma once
// The one HTTP client of the system, on libcurl. A Client keeps a pool of
// idle connections that its later requests reuse; share it (it is handed out
// as a shared_ptr) rather than making one per request.
//
// Defaults every caller relies on: Accept "*/*" unless the request sets one;
// redirects followed, at most ten; proxies from the environment; TLS
// certificates checked against the system's roots (plus a file that tests
// add); no time limit and no body cap unless the request sets them.
//
// A client serves tasks of one io_context at a time (it moves to another when
// used there) and must not outlive the runtime it was last used on.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cancel/cancel.hpp"
#include "error/error.hpp"
#include "http/error.hpp"
#include "http/options.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace trelvin::http {

class Client {
public:
    explicit Client(ClientOptions options = {});
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and completes once the final response's status and
    // headers have arrived (redirects followed). A cancel of the token, or of
    // the awaiting operation, aborts the transfer and closes its connection at
    // once. Header fields that could split the request are refused before
    // anything is sent (ErrorKind::InvalidRequest).
    boost::asio::awaitable<HttpResult<Response>> send(Request request, CancelToken* cancel = nullptr);
    boost::asio::awaitable<HttpResult<Response>> send(Request request, CancelToken& cancel) {
        return send(std::move(request), &cancel);
    }

    const ClientOptions& options() const { return *options_; }

private:
    std::shared_ptr<detail::Driver> driver_for(const boost::asio::any_io_executor& executor);

    std::shared_ptr<const ClientOptions> options_;
    std::mutex mutex_;  // guards driver_; never held across a wait
    std::shared_ptr<detail::Driver> driver_;
};

// "trelvin/" and the application's version, fixed at build time.
std::string user_agent();

// A new client with the system's user agent, the extra CA file (if any) and
// nothing else set. Never fails.
std::shared_ptr<Client> http_client();

// Trusts the certificates of a PEM file beside the system's roots in every
// client http_client() makes from now on; nullopt stops doing so. For tests
// with a loopback HTTPS server.
trelvin::Result<void> set_extra_ca_file(const std::optional<std::filesystem::path>& pem_file);

// Connections to `host` on port 443 go to 127.0.0.1:`port` instead (the
// request, its Host field and the TLS name check stay those of the host).
struct TestRoute {
    std::string host;
    std::uint16_t port = 0;
};
// Replaces the routes of every transfer started from now on, by any client,
// whenever it was made; empty (the default) routes nothing. For tests whose
// remote service sits at a fixed https address without a port.
void set_test_routes(std::vector<TestRoute> routes);

}  // namespace trelvin::http
