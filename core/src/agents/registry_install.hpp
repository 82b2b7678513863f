#pragma once
// Installing an agent from the registry. An npx or uvx entry becomes a launch
// command and nothing is written. A binary entry for this platform is
// downloaded into a staging folder beside its version folder while its
// SHA-256 is computed, checked against the registry's before anything is
// unpacked, unpacked there, moved to <install folder>/<version> and recorded
// in current.json (the command it replaces kept as previous.json).
//
// Installs may run at once: staging folders are unique per process and start
// time, and when two installs of one version race the first move wins and
// the other uses its folder. current.json is not locked: the last writer wins.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/adapter_command.hpp"
#include "agents/registry.hpp"
#include "async/runtime.hpp"
#include "calls/background_job.hpp"
#include "error/error.hpp"

namespace trelvin::agents {

struct RegistryInstall {
    std::optional<std::string> name;
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool operator==(const RegistryInstall&) const = default;
};

// Downloads, checks and unpacks the binary build of `id` (unless its version
// folder exists already) and makes it current. Returns the command now in
// current.json. The registry entry must name a plain version and a program
// that lies inside the unpacked folder. Blocking file work runs on the
// runtime's pool.
boost::asio::awaitable<Result<AdapterCommand>> install_from_registry(async::Runtime& runtime, std::string id,
                                                                     RegistryOptions options = {});

// The launch command of registry agent `id`, installing a binary build.
// Reports a background job labelled `label` twice: running, then done or
// failed (with the error's message) and the elapsed milliseconds.
boost::asio::awaitable<Result<RegistryInstall>> install_agent(async::Runtime& runtime, std::string label,
                                                              std::string id,
                                                              calls::BackgroundReporter report,
                                                              RegistryOptions options = {});

// Whether a previous.json exists to roll back to.
bool has_previous_install(std::string_view id);

}  // namespace trelvin::agents
