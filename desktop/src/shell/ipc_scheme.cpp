#include "shell/ipc_scheme.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>

#include "ipc/answered_requests.hpp"
#include "ipc/router.hpp"
#include "ipc/transport.hpp"
#include "shell/app.hpp"

namespace trelvin::shell {
namespace {

desktop::Headers request_headers(WebKitURISchemeRequest* raw) {
    desktop::Headers out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw);
    if (headers == nullptr) return out;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
    return out;
}

// The body comes from the page's own memory, so reading it here does not
// hold up the main thread; reading it here also keeps the calls of a page in
// the order it made them. WebKit hands a scheme handler no Content-Length,
// so the length is counted while reading: the string doubles until its next
// size would reach the bound, then takes the bound and one read past it at
// once, never more; reading stops there, since the transport refuses such a
// call.
std::string request_body(WebKitURISchemeRequest* raw) {
    std::string out;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(raw);
    if (stream == nullptr) return out;
    constexpr std::size_t kRead = 65536;
    constexpr std::size_t kMost = desktop::kMaxIpcBodyBytes + kRead;
    char buffer[kRead];
    gssize n = 0;
    while (out.size() <= desktop::kMaxIpcBodyBytes &&
           (n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
        const auto got = static_cast<std::size_t>(n);
        if (out.capacity() - out.size() < got) {
            const std::size_t doubled = std::max(out.capacity() * 2, out.size() + got);
            out.reserve(doubled >= desktop::kMaxIpcBodyBytes ? kMost : doubled);
        }
        out.append(buffer, got);
    }
    g_object_unref(stream);
    return out;
}

void answer(SchemeRequest& request, desktop::IpcHttpAnswer a) {
    request.respond(a.status, a.content_type, a.headers, std::move(a.body));
}

// A web request is answered, and let go, on the main thread only; the
// responder may be used and dropped on any thread.
desktop::Responder responder_for(const desktop::AppHandle& handle, SchemeRequest request) {
    auto release = [handle](SchemeRequest* r) {
        if (handle.main_thread().is_current())
            delete r;
        else
            handle.main_thread().post([r] { delete r; });
    };
    std::shared_ptr<SchemeRequest> pending(new SchemeRequest(std::move(request)), release);
    return desktop::Responder([pending, handle](desktop::CommandResult result) {
        // The body is moved, never copied: a note's text can be tens of megabytes.
        auto send = [pending, a = desktop::ipc_http_answer(std::move(result))]() mutable {
            answer(*pending, std::move(a));
        };
        if (handle.main_thread().is_current())
            send();
        else
            handle.main_thread().post(std::move(send));
    });
}

}  // namespace

void serve_ipc(App& app, SchemeRequest request) {
    WebKitWebView* view = request.web_view();
    const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    desktop::IpcHttpRequest http{.method = std::string(request.method()),
                                 .uri = std::string(request.uri()),
                                 .headers = request_headers(request.raw()),
                                 .page_uri = page != nullptr ? page : ""};
    // A body declared over the bound is refused without being read.
    if (!desktop::declares_body_over_bound(http.headers)) http.body = request_body(request.raw());
    auto call = desktop::read_ipc_request(std::move(http), app.ipc_key());
    if (!call) {
        answer(request, std::move(call.error()));
        return;
    }
    // Each window has one web view, which carries the window's label.
    if (Window* w = app.window_of(view)) call->window = call->webview = w->label();
    call->responder = responder_for(app.handle(), std::move(request));
    desktop::answer_request_with_outcome(app.handle(), *call);
    desktop::route_ipc_call(app.context().permissions, app.handle(), *app.ipc_handler(), std::move(*call));
}

}  // namespace trelvin::shell
