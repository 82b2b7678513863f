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
//   {"op":"close","window":"main"}                    -> asks the window to close
//   {"op":"emit","window":"main","events":[{"event":"e","payload":1}]}
//   {"op":"exit","code":0}
//
// Every answer carries "ok"; a failed one carries "error" too.
#include <expected>
#include <filesystem>
#include <string>

namespace trelvin::shell {

class App;

// Listens on `path` (replacing a stale socket file) for the App's lifetime.
std::expected<void, std::string> install_test_control(App& app, const std::filesystem::path& path);

}  // namespace trelvin::shell
