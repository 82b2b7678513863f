#pragma once
// The confined start of a program the app runs for an agent: the agent
// program itself, its terminals, the shell tool's commands and the checks
// after turns. The program runs through our launcher (trelvin-confine,
// beside the running executable) with the protected places bound read-only,
// a Landlock domain (writes only to the temporary folder and the agent's
// own state folders in a read-only tab) and every exec of its process tree
// judged by the deny rules.
//
// The kernel may refuse a piece (no user namespaces, no Landlock, no user
// notification): it is probed once per process, said once in the window
// and skipped; the rest still applies.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "confine/watch.hpp"
#include "error/error.hpp"
#include "process/child.hpp"
#include "process/command.hpp"

namespace trelvin::confine {

struct Confinement {
    // The folder the program works in (its git places are protected).
    std::optional<std::filesystem::path> folder{};
    // A read-only tab: writes reach only the temporary folder and these.
    bool read_only = false;
    std::vector<std::filesystem::path> state_folders{};
    // None: starts are not judged (no deny rules).
    ExecJudge judge{};
    ExecStopped stopped{};
};

// What the kernel refuses here, one reason per piece, each empty when it
// works.
struct Support {
    std::string mounts, landlock, seccomp;
    bool all() const { return mounts.empty() && landlock.empty() && seccomp.empty(); }
};
// Probed once, by running the launcher (bounded). A launcher that cannot
// run refuses every piece.
const Support& support();
// "Agents run without confinement here: {reason}" when a piece is refused,
// told once to the person; none when all work.
std::optional<std::string> refusal_notice();

inline constexpr std::string_view kLauncherName = "trelvin-confine";
// Beside the running executable.
std::filesystem::path launcher_path();

// A confined child and the watch that answers its starts; keep the watch as
// long as the child's processes may run.
struct ConfinedChild {
    process::Child child;
    std::shared_ptr<ExecWatch> watch;
};

// Starts `cmd` confined (its program, arguments, environment, folder and
// streams as given).
Result<ConfinedChild> spawn_confined(process::Command cmd, const Confinement& how);

// How the launcher comes by its mount namespace: made and bound for this
// launch alone, made and sent back to the app to keep, or entered from an
// earlier launch of the same places (sent over descriptor 3).
enum class Namespaces { Fresh, Keep, Join };

// The launcher's arguments for `cmd` and `how` under `support`, the
// program resolved; exposed for the tests of single pieces.
Result<process::Command> confined_command(process::Command cmd, const Confinement& how, const Support& pieces,
                                          bool notify, Namespaces namespaces = Namespaces::Fresh);

}  // namespace trelvin::confine
