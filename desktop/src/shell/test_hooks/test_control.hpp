#pragma once
// The test control socket, compiled only into builds configured with
// TRELVIN_TEST_HOOKS: end-to-end tests drive the running application through
// a 0600 Unix socket, one JSON request per line and one JSON answer per line.
//
//   {"op":"ping"}
//   {"op":"windows"}                                  -> {"windows":[{label,title,visible,loaded}]}
//   {"op":"wait_loaded","window":"main"}              -> once the page's first load finished
//   {"op":"eval","window":"main","body":"return 1"}   -> {"value":1}; body of an async function
//   {"op":"snapshot","window":"main","path":"/x.png"} -> {"width":W,"height":H}
//   {"op":"close","window":"main"}                    -> asks the window to close; the toolkit
//                                                        delivers the close after this answer
//   {"op":"emit","window":"main","events":[{"event":"e","payload":1}]}   -> straight to one page
//   {"op":"bus_emit","event":"e","payload":1,"to":"main"}  -> from a runtime task through the event
//                                                            bus; "to" left out: every window
//   {"op":"listen","event":"e"}                       -> a C++ listener records the payloads of e
//   {"op":"heard","event":"e"}                        -> {"payloads":[...]} recorded so far
//   {"op":"emit_sources","event":"e","sources":20,"every_ms":16,"count":60}
//        -> that many runtime tasks each emit e every every_ms, count times, with the payload
//           {"source":i,"seq":n,"sent_ms":wall-clock milliseconds}; answers once they started
//   {"op":"app_invoke","cmd":"stop_turn","args":{...},"limit_ms":5000,"count":1}
//        -> {"result":...,"ms":M} the main page's answer through the window request channel;
//           with count, that many requests at once, answered once all are, with the first's
//           answer and the milliseconds they took together, from the first one's start on
//           the backend's threads
//   {"op":"app_control","tab":"id","input":{"action":"call",...}}
//        -> {"text":...,"error":false,"ms":M} the app_control tool's answer to an agent in that tab
//   {"op":"windowless_call","cmd":"x","args":{...}}
//        -> {"value":...}, or the refusal as the error: a local call that no window made
//   {"op":"exit","code":0}
//   {"op":"invoked"}  -> {"calls":[{"window","command"}]} the commands the windows
//                        invoked, in order (the newest 4096)
//   quitting and dialogs: the ops listed in dialog_ops.hpp
//   windows and global shortcuts: the ops listed in window_ops.hpp
//   menus and the plugins' command tables: the ops listed in menu_ops.hpp
//
// With the socket, TRELVIN_TEST_UPDATER_ENDPOINT and TRELVIN_TEST_UPDATER_PUBKEY
// (Base64 of a minisign key file) replace the updater's release channel.
//
// Every answer carries "ok"; a failed one carries "error" too.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvin::shell {

class App;

// Notes a command a window invoked, for the "invoked" op.
void note_invoked(std::string_view window, std::string_view command);

// Listens on `path` (replacing a stale socket file) for the App's lifetime.
std::expected<void, std::string> install_test_control(App& app, const std::filesystem::path& path);

}  // namespace trelvin::shell
