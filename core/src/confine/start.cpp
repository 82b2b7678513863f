#include "confine/start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <cstdlib>
#include <mutex>

#include "confine/boundary.hpp"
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

// Namespaces a launch made and bound, kept for later launches of the same
// places: keyed by the binds and what each path is (its device and inode),
// so a place made or replaced since gets a namespace of its own.
struct KeptNamespaces {
    std::string key;
    util::UniqueFd mount, user;
};
constexpr std::size_t kKeptMax = 8;
std::mutex kept_mutex;
std::vector<KeptNamespaces> kept;  // the latest used last

std::string binds_key(const std::vector<Bind>& binds) {
    std::string key = std::to_string(::geteuid());
    for (const Bind& bind : binds) {
        key += '\n';
        key += bind.pin ? 'p' : bind.read_only ? 'r' : 'w';
        key += std::to_string(bind.dev) + ':' + std::to_string(bind.ino) + ':' + bind.path.string();
    }
    return key;
}

// Copies of the kept namespaces for `key`, none when there are none.
std::vector<util::UniqueFd> kept_for(const std::string& key) {
    std::lock_guard lock(kept_mutex);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptNamespaces& k) { return k.key == key; });
    if (it == kept.end()) return {};
    std::vector<util::UniqueFd> out;
    out.emplace_back(::fcntl(it->mount.get(), F_DUPFD_CLOEXEC, 0));
    if (it->user) out.emplace_back(::fcntl(it->user.get(), F_DUPFD_CLOEXEC, 0));
    for (const auto& fd : out)
        if (!fd) return {};
    std::rotate(it, it + 1, kept.end());
    return out;
}

void keep(std::string key, std::vector<util::UniqueFd> fds) {
    if (fds.empty() || fds.size() > kMaxPassed) return;
    std::lock_guard lock(kept_mutex);
    std::erase_if(kept, [&](const KeptNamespaces& k) { return k.key == key; });
    if (kept.size() >= kKeptMax) kept.erase(kept.begin());
    KeptNamespaces entry{std::move(key), std::move(fds[0]), {}};
    if (fds.size() == 2) entry.user = std::move(fds[1]);
    kept.push_back(std::move(entry));
}

// The launcher's namespaces, sent right after its binds; a bounded wait.
std::vector<util::UniqueFd> receive_namespaces(int socket) {
    constexpr int kWaitMs = 5'000;
    pollfd p{socket, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&p, 1, kWaitMs)) < 0 && errno == EINTR) {
    }
    if (rc <= 0 || !(p.revents & POLLIN)) return {};
    return receive_fds(socket);
}

fs::path temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp");
}

// The boundary made in the child itself, between its clone and its exec:
// one exec per start instead of the launcher's two. Everything is made
// here before the child starts; run_plan only makes system calls on it.
struct ChildPlan {
    bool mounts = false, own_user = false;
    std::string uid_map, gid_map;
    std::vector<Bind> binds;
    // Kept namespaces entered instead of making new ones.
    std::vector<util::UniqueFd> joined;
    int join_fds[kMaxPassed] = {-1, -1};
    // Keep: where the namespaces are sent once bound.
    util::UniqueFd keep_socket;
    bool landlock = false, read_only = false;
    std::vector<std::string> writable;
    std::vector<const char*> writable_paths;
    // Where the exec filter's listener goes (the watch's socket).
    util::UniqueFd notify_socket;
};

constexpr int kStatusFailed = 126;
// Above the standard streams the child arranges first.
constexpr int kPlanFdMin = 10;

// Nothing starts half confined: a refused step ends the child as the
// launcher would.
int run_plan(const void* data) noexcept {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(data);
    boundary::Failure failure;
    auto failed = [&] {
        boundary::say(failure);
        return kStatusFailed;
    };
    if (plan.mounts) {
        if (!plan.joined.empty()) {
            if (!boundary::join_namespaces(plan.join_fds, plan.joined.size(), failure)) return failed();
        } else {
            if (!boundary::enter_namespace(plan.own_user, plan.uid_map.c_str(), plan.gid_map.c_str(),
                                           failure))
                return failed();
            for (const Bind& bind : plan.binds) {
                const bool ok = bind.pin ? boundary::pin(bind.path.c_str(), failure)
                                         : boundary::bind(bind.path.c_str(), bind.read_only, failure);
                if (!ok) return failed();
            }
            if (plan.keep_socket &&
                !boundary::send_namespaces(plan.keep_socket.get(), plan.own_user, failure))
                return failed();
        }
        if (!boundary::drop_mount_rights(failure)) return failed();
    }
    if (plan.landlock && !boundary::restrict_by_landlock(plan.read_only, plan.writable_paths.data(),
                                                         plan.writable_paths.size(), failure))
        return failed();
    if (plan.notify_socket) {
        if (!plan.landlock && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            failure = {"no_new_privs", nullptr, errno};
            return failed();
        }
        int listener = -1;
        if (!boundary::load_exec_filter(listener, failure)) return failed();
        const bool sent = boundary::send_fds(plan.notify_socket.get(), &listener, 1, failure);
        ::close(listener);
        if (!sent) return failed();
    }
    return 0;
}

Result<util::UniqueFd> high_copy(int fd) {
    util::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, kPlanFdMin));
    if (!copy) return std::unexpected(CoreError::io_errno(errno));
    return copy;
}

// A socket pair: ours, and the child's end numbered above its streams.
Result<std::pair<util::UniqueFd, util::UniqueFd>> plan_pair() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(CoreError::io_errno(errno));
    util::UniqueFd ours(pair[0]), theirs(pair[1]);
    return std::pair{std::move(ours), TRY(high_copy(theirs.get()))};
}

}  // namespace

fs::path launcher_path() {
    // Where a package puts it elsewhere; tests name a missing one.
    if (const char* named = std::getenv("TRELVIN_CONFINE_LAUNCHER"); named && *named) return named;
    // Read once: it is asked at every start.
    static const fs::path beside = [] {
        std::error_code error;
        const auto self = fs::read_symlink("/proc/self/exe", error);
        return error ? fs::path(kLauncherName) : self.parent_path() / kLauncherName;
    }();
    return beside;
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
                                          bool notify, Namespaces namespaces) {
    const std::string program = TRY(process::resolve_program(cmd.program, cmd.env));
    // A missing program fails here with the system's error, as a plain
    // start would, not later inside the launcher.
    {
        const fs::path full = cmd.cwd && !program.starts_with('/') ? *cmd.cwd / program : fs::path(program);
        if (::access(full.c_str(), X_OK) != 0) return std::unexpected(CoreError::io_errno(errno));
    }
    std::vector<std::string> args;
    if (pieces.mounts.empty() && namespaces == Namespaces::Join) {
        args.push_back("--join");
    } else if (pieces.mounts.empty()) {
        for (const Bind& bind : prepare_protected_places(how.folder).binds)
            args.insert(args.end(), {bind.pin         ? "--pin"
                                     : bind.read_only ? "--ro"
                                                      : "--rw",
                                     bind.path.string()});
        if (namespaces == Namespaces::Keep) args.push_back("--keep");
    }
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

namespace {

// The launcher's start: it makes the boundary and then runs the program,
// one exec more.
Result<ConfinedChild> spawn_by_launcher(process::Command cmd, const Confinement& how, const Support& pieces,
                                        bool notify, Namespaces namespaces, std::string key,
                                        std::vector<util::UniqueFd> joined) {
    ConfinedChild out;
    process::Command run = TRY(confined_command(std::move(cmd), how, pieces, notify, namespaces));
    if (!notify && !pieces.mounts.empty()) {
        out.child = TRY(process::Child::spawn(run));
        return out;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(CoreError::io_errno(errno));
    util::UniqueFd ours(pair[0]), theirs(pair[1]);
    // Queued before the launcher runs; it reads them first.
    if (namespaces == Namespaces::Join && !send_fds(ours.get(), joined))
        return std::unexpected(CoreError::io_errno(errno));
    run.pass_fd = theirs.get();
    out.child = TRY(process::Child::spawn(run));
    theirs.reset();
    if (namespaces == Namespaces::Keep) keep(std::move(key), receive_namespaces(ours.get()));
    if (notify) out.watch = std::make_shared<ExecWatch>(std::move(ours), how.judge, how.stopped);
    return out;
}

}  // namespace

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
    const bool mounts = pieces.mounts.empty();
    std::string key;
    std::vector<util::UniqueFd> joined;
    ProtectedPlaces places;
    if (mounts) {
        places = prepare_protected_places(how.folder);
        key = binds_key(places.binds);
        joined = kept_for(key);
    }
    const Namespaces namespaces = !mounts          ? Namespaces::Fresh
                                  : joined.empty() ? Namespaces::Keep
                                                   : Namespaces::Join;
    // A child sharing our memory may not enter a user namespace; only
    // libseccomp builds the filter on other architectures, and it
    // allocates. The launcher does those starts.
    const bool own_user = ::geteuid() != 0;
    if ((namespaces == Namespaces::Join && own_user) || (notify && !boundary::exec_filter_is_plain()))
        return spawn_by_launcher(std::move(cmd), how, pieces, notify, namespaces, std::move(key),
                                 std::move(joined));

    ChildPlan plan;
    plan.mounts = mounts;
    plan.own_user = own_user;
    util::UniqueFd keep_ours;
    if (mounts) {
        // The folder entered again by its whole path once bound (entering a
        // namespace moves the child to its root), so relative paths meet
        // the binds too.
        std::error_code error;
        cmd.cwd = cmd.cwd ? fs::absolute(*cmd.cwd, error) : fs::current_path(error);
        if (error) return std::unexpected(CoreError::io(error));
        if (namespaces == Namespaces::Join) {
            for (std::size_t i = 0; i < joined.size(); ++i) {
                plan.joined.push_back(TRY(high_copy(joined[i].get())));
                plan.join_fds[i] = plan.joined.back().get();
            }
        } else {
            const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
            plan.uid_map = uid + " " + uid + " 1";
            plan.gid_map = gid + " " + gid + " 1";
            plan.binds = std::move(places.binds);
            auto [ours, theirs] = TRY(plan_pair());
            keep_ours = std::move(ours);
            plan.keep_socket = std::move(theirs);
        }
    }
    if (pieces.landlock.empty()) {
        plan.landlock = true;
        plan.read_only = how.read_only;
        if (how.read_only) {
            plan.writable = {temp_folder().string(), "/dev"};
            for (const fs::path& folder : how.state_folders) plan.writable.push_back(folder.string());
            for (const std::string& path : plan.writable) plan.writable_paths.push_back(path.c_str());
        }
    }
    if (notify) {
        auto [ours, theirs] = TRY(plan_pair());
        plan.notify_socket = std::move(theirs);
        // Made first: the child's own exec waits on the watch's answer.
        out.watch = std::make_shared<ExecWatch>(std::move(ours), how.judge, how.stopped);
    }
    const process::ChildSetup setup{run_plan, &plan};
    out.child = TRY(process::Child::spawn(cmd, setup));
    // The child has run its program or ended: its ends go, so a child that
    // sent nothing reads as gone at once.
    plan.keep_socket.reset();
    plan.notify_socket.reset();
    plan.joined.clear();
    if (keep_ours) keep(std::move(key), receive_namespaces(keep_ours.get()));
    return out;
}

}  // namespace trelvin::confine
