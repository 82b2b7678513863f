#pragma once
// The IPC transport as the page sees it: a command is a POST to
// ipc://localhost/<command, percent-encoded> with JSON arguments
// (Content-Type application/json) or a raw byte body; the answer is 200 with
// the result as JSON (raw bytes as application/octet-stream), or 400 with
// the error text as a JSON string.
//
// The page's policy admits local development servers as frames, and a
// request does not say which frame sent it. So a call counts as coming from
// the application's own pages only when its Origin is the application's, the
// calling window shows an application page, and the call carries the
// per-process key that a script injected into the top frame of application
// pages alone holds. Any other call is remote, and the permission check
// refuses every remote call.
#include <cstddef>
#include <string>
#include <string_view>

#include "ipc/call.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kIpcKeyHeader = "Trelvin-Ipc-Key";
inline constexpr std::string_view kIpcKeyGlobal = "__TRELVIN_IPC_KEY__";

// A fresh random key (64 hex digits).
std::string new_ipc_key();

// Whether two secrets are equal, in a time that does not depend on where
// they differ.
bool same_secret(std::string_view a, std::string_view b);

// A page script that gives the top frame it runs in a global `name` holding
// `value`, which the page cannot change.
std::string fixed_global_script(std::string_view name, std::string_view value);

// The page script that gives the key to the top frame it runs in.
std::string ipc_key_script(std::string_view key);

// A call's body is held in memory whole; a frame the page admits must not be
// able to make it grow without end. Several pictures at their own bound fit.
inline constexpr std::size_t kMaxIpcBodyBytes = std::size_t{128} << 20;

struct IpcHttpRequest {
    std::string method{};
    std::string uri{};  // ipc://localhost/<command>
    Headers headers{};
    std::string body{};
    std::string page_uri{};  // the document the calling window shows
};

struct IpcHttpAnswer {
    unsigned status = 200;
    std::string content_type{};
    Headers headers{};
    std::string body{};
};

// Whether the request declares a body longer than kMaxIpcBodyBytes
// (Content-Length), so that the body need not be read at all.
bool declares_body_over_bound(const Headers& headers);

// The command name, arguments and origin of a request; the caller adds the
// window, the responder and, after the permission check, the rules. Fails
// with the answer to give at once for anything but a POST, and for a body
// over kMaxIpcBodyBytes, declared or read (the reader need not read past the
// first buffer over it).
std::expected<Invocation, IpcHttpAnswer> read_ipc_request(IpcHttpRequest request, std::string_view key);

// Where the call comes from, by the rule above.
CallOrigin ipc_call_origin(const IpcHttpRequest& request, std::string_view key);

IpcHttpAnswer ipc_http_answer(const CommandResult& result);
// The same, taking the result apart: a text answer becomes the body where it
// lies, so a large note is not held twice.
IpcHttpAnswer ipc_http_answer(CommandResult&& result);

}  // namespace trelvin::desktop
