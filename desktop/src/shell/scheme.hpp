#pragma once
// Requests of the web view for the shell's own URI schemes. A handler gets
// each request and answers it exactly once, at once or later, on the main
// thread; a request dropped unanswered is answered 500 so the page never
// waits forever.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gobject.hpp"

namespace trelvin::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The reason phrase of an HTTP status the shell answers with.
const char* status_reason(unsigned status);

class SchemeRequest {
public:
    explicit SchemeRequest(WebKitURISchemeRequest* raw) : raw_(GRef<WebKitURISchemeRequest>::share(raw)) {}
    SchemeRequest(SchemeRequest&&) noexcept = default;
    SchemeRequest& operator=(SchemeRequest&&) noexcept = default;
    ~SchemeRequest();

    std::string_view uri() const { return webkit_uri_scheme_request_get_uri(raw_.get()); }
    std::string_view path() const { return webkit_uri_scheme_request_get_path(raw_.get()); }
    std::string_view method() const;
    WebKitWebView* web_view() const { return webkit_uri_scheme_request_get_web_view(raw_.get()); }
    WebKitURISchemeRequest* raw() const { return raw_.get(); }

    // The request's header of that name (any case), or empty.
    std::string header(const char* name) const;

    void respond(unsigned status, std::string_view mime, const Headers& headers, std::string body);
    // The body is read from `stream`, `length` bytes, as the page takes it.
    void respond_stream(unsigned status, std::string_view mime, const Headers& headers, GInputStream* stream,
                        gint64 length);
    void fail(std::string_view message);
    bool answered() const { return !raw_; }

private:
    GRef<WebKitURISchemeRequest> raw_;
};

using SchemeHandler = std::function<void(SchemeRequest)>;

// Registers `scheme` on the context; the handler runs on the main thread.
void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler);

}  // namespace trelvin::shell
