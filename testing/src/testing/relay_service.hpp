#pragma once
// A loopback stand-in for the relay service: a WebSocket server on
// 127.0.0.1 at /relay/host, plain or under the test certificate. Each
// connection attempt is answered from a script (accept, refuse with a status
// and body, or take the TCP connection and never answer the handshake); each
// upgrade request is recorded. On the connection accepted last it sends
// scripted text, binary and ping messages, collects the texts the machine
// sends in order, and closes or drops the connection on request.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trelvin::testing {

struct RelayAttempt {
    enum class Kind { Accept, Refuse, Stall };
    Kind kind = Kind::Accept;
    unsigned status = 101;
    std::string body;  // none: no Content-Type, Content-Length 0
    std::string content_type;

    static RelayAttempt accept();
    static RelayAttempt refuse(unsigned status, std::string body = {},
                               std::string content_type = "text/plain; charset=utf-8");
    static RelayAttempt refuse_json(unsigned status, std::string body);
    static RelayAttempt refuse_html(unsigned status, std::string body);
    // Takes the TCP connection and never answers the handshake.
    static RelayAttempt stall();
};

struct RelayUpgrade {
    std::string target;  // path with its query
    std::optional<std::string> authorization;
    std::optional<std::string> user_agent;
};

class RelayService {
public:
    enum class Scheme { Plain, Tls };

    explicit RelayService(Scheme scheme = Scheme::Plain);
    ~RelayService();
    RelayService(const RelayService&) = delete;
    RelayService& operator=(const RelayService&) = delete;

    // "ws://127.0.0.1:<port>" or "wss://127.0.0.1:<port>", without the path.
    std::string base_url() const;
    std::uint16_t port() const;
    // The CA behind the TLS certificate (Tls only), as PEM text and as a file.
    const std::string& ca_pem() const;
    const std::filesystem::path& ca_file() const;

    // How the next attempts are answered, one each in order; past the last
    // one every attempt is accepted.
    void script(RelayAttempt attempt);

    // TCP connections taken, whatever became of them.
    std::size_t attempts() const;
    std::vector<RelayUpgrade> upgrades() const;
    // WebSocket connections accepted, and those of them that have ended.
    std::size_t connections() const;
    std::size_t ended_connections() const;
    // The texts the machine sent, over every connection, in arrival order.
    std::vector<std::string> texts() const;

    // Each waits up to `limit`; false when the count was not reached.
    bool wait_for_attempts(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_connections(std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_ended(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_for_texts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // On the connection accepted last, in the order asked; nothing happens
    // when it has ended.
    void send_text(std::string text);
    void send_binary(std::string bytes);
    void send_ping(std::string payload = {});
    // The closing handshake with status 1000.
    void close();
    // The TCP connection cut without a close message.
    void drop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvin::testing
