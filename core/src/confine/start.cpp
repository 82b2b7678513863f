#include "confine/start.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "confine/places.hpp"
#include "error/try.hpp"
#include "process/output.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"

namespace trelvin::confine {
namespace fs = std::filesystem;
namespace {

Support probe() {
    Support out;
    process::Command cmd;
    cmd.program = launcher_path().string();
    cmd.args = {"--probe"};
    cmd.env = process::Environment::current();
    process::RunOptions options;
    options.timeout = std::chrono::milliseconds(10'000);
    options.max_output_bytes = 16 * 1024;
    auto run = process::output(std::move(cmd), options);
    if (!run || !run->status.success()) {
        const std::string why = !run ? "its launcher " + launcher_path().string() + " could not start"
                                     : "its launcher's probe failed";
        return {why, why, why};
    }
    std::string_view text = run->out.bytes;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        auto take = [&](std::string_view piece, std::string& into) {
            if (line.starts_with(piece)) into = std::string(util::trim(line.substr(piece.size())));
        };
        take("mounts:", out.mounts);
        take("landlock:", out.landlock);
        take("seccomp:", out.seccomp);
    }
    return out;
}

fs::path temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace

fs::path launcher_path() {
    // Where a package puts it elsewhere; tests name a missing one.
    if (const char* named = std::getenv("TRELVIN_CONFINE_LAUNCHER"); named && *named) return named;
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(kLauncherName) : self.parent_path() / kLauncherName;
}

const Support& support() {
    static const Support pieces = probe();
    return pieces;
}

std::optional<std::string> refusal_notice() {
    const Support& pieces = support();
    if (pieces.all()) return std::nullopt;
    std::string reason;
    auto add = [&](std::string_view what, const std::string& why) {
        if (why.empty()) return;
        if (!reason.empty()) reason += "; ";
        reason += std::string(what) + " (" + why + ")";
    };
    add("protected places are not read-only", pieces.mounts);
    add("no Landlock", pieces.landlock);
    add("deny rules are not checked where programs start", pieces.seccomp);
    std::string text = "Agents run without confinement here: " + reason;
    if (util::tell_person("agents-unconfined", text)) std::fprintf(stderr, "warning: %s\n", text.c_str());
    return text;
}

Result<process::Command> confined_command(process::Command cmd, const Confinement& how, const Support& pieces,
                                          bool notify) {
    const std::string program = TRY(process::resolve_program(cmd.program, cmd.env));
    // A missing program fails here with the system's error, as a plain
    // start would, not later inside the launcher.
    {
        const fs::path full = cmd.cwd && !program.starts_with('/') ? *cmd.cwd / program : fs::path(program);
        if (::access(full.c_str(), X_OK) != 0) return std::unexpected(CoreError::io_errno(errno));
    }
    std::vector<std::string> args;
    if (pieces.mounts.empty())
        for (const Bind& bind : prepare_protected_places(how.folder).binds)
            args.insert(args.end(), {bind.pin ? "--pin" : bind.read_only ? "--ro" : "--rw", bind.path.string()});
    if (pieces.landlock.empty()) {
        args.push_back("--landlock");
        if (how.read_only) {
            args.insert(args.end(), {"--read-only", "--write", temp_folder().string(), "--write", "/dev"});
            for (const fs::path& folder : how.state_folders)
                args.insert(args.end(), {"--write", folder.string()});
        }
    }
    if (notify) args.push_back("--notify");
    args.insert(args.end(), {"--argv0", cmd.program, "--", program});
    cmd.program = launcher_path().string();
    cmd.args.insert(cmd.args.begin(), args.begin(), args.end());
    return cmd;
}

Result<ConfinedChild> spawn_confined(process::Command cmd, const Confinement& how) {
    const Support& pieces = support();
    refusal_notice();
    const bool notify = pieces.seccomp.empty() && how.judge;
    ConfinedChild out;
    // Nothing the kernel lets us do: started as without confinement.
    if (!pieces.mounts.empty() && !pieces.landlock.empty() && !notify) {
        out.child = TRY(process::Child::spawn(cmd));
        return out;
    }
    process::Command run = TRY(confined_command(std::move(cmd), how, pieces, notify));
    if (!notify) {
        out.child = TRY(process::Child::spawn(run));
        return out;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(CoreError::io_errno(errno));
    util::UniqueFd ours(pair[0]), theirs(pair[1]);
    run.pass_fd = theirs.get();
    out.child = TRY(process::Child::spawn(run));
    theirs.reset();
    out.watch = std::make_shared<ExecWatch>(std::move(ours), how.judge, how.stopped);
    return out;
}

}  // namespace trelvin::confine
