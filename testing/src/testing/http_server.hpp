#pragma once
// A loopback HTTP/1.1 server for tests, standing in for remote services. Each
// test scripts its answers: status, headers, a body written in pieces with a
// flush (and optionally a pause) between them, a body that never ends. It
// records every request and notices when the client closes a connection.
// With Scheme::Https it serves TLS under a certificate for 127.0.0.1 signed by
// a CA made when the server starts; trust ca_file() to reach it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::testing {

struct ScriptedResponse {
    enum class Framing {
        ContentLength,  // Content-Length (the real size, or declared_length)
        Chunked,        // Transfer-Encoding: chunked, one chunk per part
        Close,          // no length: the body ends when the connection closes
    };

    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // Written one after another, each flushed on its own.
    std::vector<std::string> parts;
    Framing framing = Framing::ContentLength;
    // Sent as Content-Length instead of the real size.
    std::optional<std::uint64_t> declared_length;
    // Pause after each part, so that the pieces reach the client apart.
    std::chrono::microseconds gap{0};
    // After the parts, send nothing more and keep the connection open until
    // the client closes it.
    bool stall = false;
    // After a whole response, close the connection without having said so,
    // as a server that restarted leaves a kept connection.
    bool hang_up = false;

    static ScriptedResponse text(unsigned status, std::string body, std::string content_type = "text/plain");
    static ScriptedResponse json(unsigned status, std::string body);
    // A 200 event stream, chunked, one chunk per part.
    static ScriptedResponse events(std::vector<std::string> parts);
};

// `text` cut before each of the offsets (ascending, inside the text).
std::vector<std::string> split_at(std::string_view text, const std::vector<std::size_t>& cuts);
// Every byte on its own.
std::vector<std::string> split_every_byte(std::string_view text);

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Which connection brought it, counted from 1 in the order accepted.
    std::size_t connection = 0;

    // The first field of that name, ASCII case ignored.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpServer {
public:
    enum class Scheme { Http, Https };

    // With Https, the certificate also names each of `dns_names`.
    explicit HttpServer(Scheme scheme = Scheme::Http, const std::vector<std::string>& dns_names = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Stops serving and waits for a handler still running; a fixture whose
    // handler reads its own members calls it before they go.
    void stop();

    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string base_url() const;
    std::uint16_t port() const;
    // The PEM file of the CA behind the HTTPS certificate (Https only).
    const std::filesystem::path& ca_file() const;

    // Answers, one per request, in order; past the last one a 404.
    void push(ScriptedResponse response);
    // Answers every request when set (push is then ignored).
    void set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    // Connections whose client closed them (or broke them off).
    std::size_t closed_connections() const;
    // Waits, up to `limit`, until at least `count` connections were closed.
    bool wait_for_closed(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t closed_port();

}  // namespace trelvin::testing
