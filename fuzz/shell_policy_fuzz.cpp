// Arbitrary command lines through the shell policy. Beyond not faulting: a
// line that a deny pattern matches is refused, never run, whatever the
// allow patterns; and with no allow patterns nothing runs that the fixed
// classification holds or refuses. An oracle of its own besides: a line
// judged to run under broad allow rules is run by the real sh, with logging stand-ins as the only
// programs on PATH (git's running the texts of `!` aliases and ext:: URLs),
// and none of them may be reached as a denied command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/sections.hpp"
#include "tools/shell/policy.hpp"
#include "util/text.hpp"

namespace {

namespace tools = trelvin::tools;

[[noreturn]] void fail(const char* what, std::string_view line) {
    fprintf(stderr, "fuzz invariant broken: %s\n%.*s\n", what, static_cast<int>(line.size()), line.data());
    abort();
}

extern "C" char** environ;

// What the git stand-in runs besides logging, as git would: a `!` alias
// given with -c (the setting's name in any case) when the subcommand names
// it, through sh with the words after it; and an ext:: URL's words, split
// at blanks, as a program of their own.
constexpr std::string_view kGitTexts = R"(name=; text=
while [ $# -gt 0 ]; do
  case $1 in
    -c) shift
        case $1 in [Aa][Ll][Ii][Aa][Ss].*=!*) kv=${1#*.}; name=${kv%%=*}; text=${kv#*=!} ;; esac ;;
    -*) ;;
    *) break ;;
  esac
  shift
done
if [ -n "$name" ] && [ "$1" = "$name" ]; then shift; sh -c "$text \"\$@\"" "$text" "$@"; fi
for a in "$@"; do
  case $a in ext::*) (set -f; IFS=' '; set -- ${a#ext::}; "$@") ;; esac
done
)";

// A private folder with stand-ins for the denied programs (they log their
// words and do nothing) and the real shells, so that a line can reach them
// only through the shell.
struct StandIns {
    std::string dir;
    std::string log;
    StandIns() {
        char pattern[] = "/tmp/shell-policy-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) abort();
        dir = pattern;
        log = dir + "/calls.log";
        std::string bin = dir + "/bin";
        ::mkdir(bin.c_str(), 0700);
        for (const char* name : {"rm", "git", "npm", "npx", "sudo"}) {
            std::string path = bin + "/" + name;
            std::ofstream out(path);
            out << "#!/bin/sh\necho \"" << name << " $*\" >> '" << log << "'\n";
            if (std::string_view(name) == "git") out << kGitTexts;
            out.close();
            ::chmod(path.c_str(), 0700);
        }
        for (const char* shell : {"sh", "bash"}) (void)::symlink("/bin/sh", (bin + "/" + shell).c_str());
    }
};

// Runs the line under sh in the stand-ins' folder with a short time limit;
// the calls the stand-ins logged.
std::vector<std::string> run_with_stand_ins(const StandIns& s, const std::string& line) {
    ::unlink(s.log.c_str());
    std::string path = "PATH=" + s.dir + "/bin";
    std::string home = "HOME=" + s.dir;
    char* env[] = {path.data(), home.data(), nullptr};
    std::string script = "cd '" + s.dir + "' || exit; " + line;
    const char* argv[] = {"/usr/bin/timeout", "-s", "KILL", "2", "/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), env) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    std::vector<std::string> calls;
    std::ifstream in(s.log);
    for (std::string call; std::getline(in, call);) calls.push_back(call);
    return calls;
}

// Whether a logged call (program and words) is one the deny rules name, or
// runs as another user.
bool denied_call(const std::vector<std::string>& deny, std::string_view call) {
    std::string_view trimmed = trelvin::util::trim(call);
    return call.starts_with("sudo") || std::any_of(deny.begin(), deny.end(), [&](const std::string& rule) {
               return tools::wildcard_match(rule, trimmed);
           });
}

// Only lines the shell parses, that name no program by a path nor can build
// one (no slash, backslash escape, pattern removal or tilde), so they reach
// nothing but the stand-ins and the shell's own commands, and that write
// nowhere.
bool safe_to_run(std::string_view line) {
    if (line.find_first_of(std::string_view("/\\%#~><\0", 9)) != std::string_view::npos) return false;
    std::string text(line);
    const char* argv[] = {"/bin/sh", "-n", "-c", text.c_str(), nullptr};
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* env[] = {nullptr};
    int status = 1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), env) == 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    trelvin::config::ShellConfig deny_only;
    deny_only.deny = {"rm *", "git push*", "npm publish*"};
    trelvin::config::ShellConfig broad = deny_only;
    broad.allow = {"git *", "npm *", "*"};
    trelvin::config::ShellConfig read_only = deny_only;
    read_only.read_only = true;

    const bool denied = tools::denied_by(deny_only.deny, line);
    for (const auto* settings : {&deny_only, &broad, &read_only}) {
        auto judged = tools::judge_command(line, *settings);
        if (denied && judged.kind != tools::ShellJudgement::Kind::Refused)
            fail("a denied line was not refused", line);
    }
    // judge_command trims the line before it classifies it.
    auto fixed = tools::classify_command(trelvin::util::trim(line));
    auto judged = tools::judge_command(line, deny_only);
    if (fixed.kind != tools::ShellVerdict::Kind::RunNow && judged.kind == tools::ShellJudgement::Kind::Run)
        fail("a held line ran without an allow pattern", line);
    // Under the broad allow rules every line that is not denied runs: what
    // it reaches must not be denied either.
    auto allowed = tools::judge_command(line, broad);
    if (allowed.kind == tools::ShellJudgement::Kind::Run && line.size() < 4096 && safe_to_run(line)) {
        static const StandIns stand_ins;
        for (const std::string& call : run_with_stand_ins(stand_ins, std::string(line)))
            if (denied_call(deny_only.deny, call)) fail("a line judged to run reached a denied command", line);
    }
    (void)tools::runs_git(line);
    (void)tools::with_hardened_git(line);
    (void)tools::git_config_starts_programs(line);
    return 0;
}
