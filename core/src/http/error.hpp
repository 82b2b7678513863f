#pragma once
// Why a request or the reading of a body failed. The text is the client's own
// description; callers that need the kind (a cancel is no failure, a time-out
// may be retried) match on it. Named HttpResult so that it never hides
// trelvin::Result inside this namespace.
#include <expected>
#include <string>

namespace trelvin::http {

enum class ErrorKind {
    // The caller's CancelToken fired; the connection is closed.
    Cancelled,
    // Refused before sending: a header that would split the request, a URL
    // that is not http or https.
    InvalidRequest,
    // The address policy refused every address of the host.
    AddressRefused,
    // A connect or low-speed or whole-request time-out.
    TimedOut,
    // The body grew past the request's cap.
    TooLarge,
    // Everything else the transport reports: name resolution, connection,
    // TLS, a body that breaks off.
    Transport,
};

class Error {
public:
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    ErrorKind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool cancelled() const { return kind_ == ErrorKind::Cancelled; }

    bool operator==(const Error&) const = default;

private:
    ErrorKind kind_;
    std::string text_;
};

template <typename T>
using HttpResult = std::expected<T, Error>;

}  // namespace trelvin::http
