/*
 * Answers WebKit's requests for custom URI schemes through libsoup headers and GIO streams.
 * register_scheme hands each raw request to a C++ handler as a SchemeRequest, which holds its own
 * reference so the answer can come after the callback has returned. respond wraps a string as a
 * stream and goes through respond_stream; fail ends the load with an error instead. Each of them
 * empties raw_ when it finishes the request, so a second answer does nothing and the destructor
 * answers only what is still open.
 */
#include "shell/scheme.hpp"

#include <libsoup/soup.h>

namespace trelvin::shell {

const char* status_reason(unsigned status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 416:
            return "Range Not Satisfiable";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        default:
            // Statuses without a case get a generic phrase: 201 gives "OK", and the destructor's
            // 500 gives "Error".
            return status < 400 ? "OK" : "Error";
    }
}

SchemeRequest::~SchemeRequest() {
    // A moved-from request has an empty raw_, so only the last holder of the request can send this
    // answer.
    if (raw_) respond(500, "text/plain; charset=utf-8", {}, "the request was dropped");
}

std::string_view SchemeRequest::method() const {
    const char* m = webkit_uri_scheme_request_get_http_method(raw_.get());
    return m != nullptr ? m : "GET";
}

std::string SchemeRequest::header(const char* name) const {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw_.get());
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
    return value != nullptr ? value : "";
}

void SchemeRequest::respond(unsigned status, std::string_view mime, const Headers& headers,
                            std::string body) {
    if (!raw_) return;
    // The string goes to the heap before data() is taken, because a short string keeps its
    // characters inside the object and moving it afterwards would leave the pointer stale. The
    // GBytes deletes it with its last reference.
    auto* moved = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        moved->data(), moved->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, moved);
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream keeps its own reference to the bytes, so the body lives until WebKit has read it.
    g_bytes_unref(bytes);
    respond_stream(status, mime, headers, stream.get(), length);
}

void SchemeRequest::respond_stream(unsigned status, std::string_view mime, const Headers& headers,
                                   GInputStream* stream, gint64 length) {
    if (!raw_) return;
    auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, length));
    webkit_uri_scheme_response_set_status(response.get(), status, status_reason(status));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Pages read it from fetch() responses too.
    soup_message_headers_replace(soup_headers, "Content-Type", std::string(mime).c_str());
    // These are appended, not replaced, so a name given twice is sent twice, and a Content-Type
    // among them would stand beside the one set from `mime`.
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers

    // Emptying raw_ before the finishing call makes answered() true by then, and the local
    // reference keeps the request alive through the call.
    auto request = std::move(raw_);
    webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
}

void SchemeRequest::fail(std::string_view message) {
    if (!raw_) return;
    // A string_view need not end in a null byte, so its length is passed along as the precision.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%.*s", static_cast<int>(message.size()),
                                message.data());
    auto request = std::move(raw_);
    webkit_uri_scheme_request_finish_error(request.get(), error);
    // WebKit does not take the error over, so it is freed here.
    g_error_free(error);
}

void register_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler) {
    // The C callback cannot capture anything, so the handler lives on the heap as its user data,
    // and WebKit frees it through the destroy function.
    auto* owned = new SchemeHandler(std::move(handler));
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* raw, gpointer data) {
            (*static_cast<SchemeHandler*>(data))(SchemeRequest(raw));
        },
        owned, [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
}

}  // namespace trelvin::shell
