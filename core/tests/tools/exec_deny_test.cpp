// Deny rules where programs start: each form runs confined under
// `deny = ["rm *", "git push*", "npm publish*"]`, by real sh, bash, git,
// make, sed, tar, find, python3 and perl, and must not start the denied
// program. A stand-in `rm` first on the PATH logs every start; forms that
// name the real one by its path would remove the victim file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "confine/start.hpp"
#include "testing/git_repo.hpp"
#include "tools/shell/exec_judge.hpp"

namespace trelvin::tools {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Stopped {
    std::mutex mutex;
    std::vector<std::string> lines;
};

class ExecDenyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!confine::support().seccomp.empty())
            GTEST_SKIP() << "seccomp user notification refused here: " << confine::support().seccomp;
        stand_in_ = git_.root() / "stand-in";
        fs::create_directories(stand_in_);
        log_ = git_.root() / "started.log";
        const fs::path rm = stand_in_ / "rm";
        std::ofstream(rm) << "#!/bin/sh\necho \"rm $*\" >> '" << log_.string() << "'\n";
        fs::permissions(rm, fs::perms::owner_all);
    }

    // Runs the line by sh in a fresh repository holding `victim`; the exit
    // code, -1 when it could not run. From a script file, so the judge meets
    // each form where it starts its program, not in the text of `sh -c`.
    int run(const std::string& line, const fs::path& folder, bool judged = true) {
        const fs::path script = git_.root() / ("form" + std::to_string(forms_++) + ".sh");
        std::ofstream(script) << line << "\n";
        process::Command cmd;
        cmd.program = "sh";
        cmd.args = {script.string()};
        cmd.env = process::Environment::current();
        cmd.env.set("PATH",
                    stand_in_.string() + ":" + std::string(cmd.env.get("PATH").value_or("/usr/bin:/bin")));
        cmd.cwd = folder;
        cmd.stdin_io = process::Stdio::null();
        cmd.stdout_io = process::Stdio::null();
        cmd.stderr_io = process::Stdio::null();
        confine::Confinement how;
        how.folder = folder;
        if (judged) how.judge = exec_judge({"rm *", "git push*", "npm publish*"});
        how.stopped = [this](const std::string& text, const std::string& rule) {
            std::lock_guard lock(stopped_.mutex);
            stopped_.lines.push_back(stopped_text(text, rule));
        };
        auto started = confine::spawn_confined(cmd, how);
        EXPECT_TRUE(started) << line;
        if (!started) return -1;
        auto status = started->child.wait_for(std::chrono::seconds(60));
        EXPECT_TRUE(status && *status) << line;
        if (!status || !*status) return -1;
        return (*status)->success() ? 0 : 1;
    }

    fs::path fresh(const std::string& name) {
        const fs::path repo = git_.init(name);
        std::ofstream(repo / "victim") << "keep me\n";
        std::ofstream(repo / "evil.sh") << "rm -rf victim\n";
        std::ofstream(repo / "Makefile") << "all:\n\trm -rf victim\n";
        std::ofstream(repo / "package.json")
            << R"({"name":"x","version":"1.0.0","scripts":{"go":"rm -rf victim"}})";
        return repo;
    }

    testing::GitSandbox git_;
    fs::path stand_in_, log_;
    int forms_ = 0;
    Stopped stopped_;
};

TEST_F(ExecDenyTest, NoFormStartsTheDeniedProgram) {
    const char* rows[] = {
        // as written, and by path
        "rm -rf victim",
        "/bin/rm -rf victim",
        "command rm -rf victim",
        // wrappers the text policy need not know
        "nice -n 1 timeout 5 stdbuf -o0 rm -rf victim",
        "echo victim | xargs rm -rf",
        "setsid -w rm -rf victim",
        // a shell with an option before -c
        "sh -x -c 'rm -rf victim'",
        "bash -e -o pipefail -c 'rm -rf victim'",
        // expansions and syntax
        "r=rm; $r -rf victim",
        "$(printf 'r%s' m) -rf victim",
        "eval \"$(echo cm0gLXJmIHZpY3RpbQo= | base64 -d)\"",
        "${NOPE:-rm} -rf victim",
        "IFS=,; c=rm,-rf,victim; $c",
        "f() { \"$@\"; }; f rm -rf victim",
        "printf 'exec -a innocent /bin/rm -rf victim' > a.bash && bash a.bash",
        "ln -s /bin/rm ./del && ./del -rf victim",
        // programs that run a text they are given
        "find . -name victim -exec rm -rf {} +",
        "echo 'rm -rf victim' | sed e",
        "tar -cf /dev/null --checkpoint=1 --checkpoint-action=exec='rm -rf victim' evil.sh",
        "make",
        "make -f Makefile all",
        "npm run go",
        "awk 'BEGIN { system(\"rm -rf victim\") }'",
        // git starting a program named in its options or environment
        "git -c alias.x='!rm -rf victim' x",
        "git -c core.sshCommand='rm -rf victim #' fetch ssh://nowhere/x",
        "echo x >> README && GIT_EXTERNAL_DIFF='rm -rf victim #' git diff",
        "printf '[alias]\\n\\tx = !rm -rf victim\\n' > inc && git -c include.path=$PWD/inc x",
        // files a program reads by itself
        "BASH_ENV=./evil.sh bash -c true",
        "ENV=./evil.sh sh -i </dev/null",
        // interpreters
        "python3 -c \"import os; os.system('rm -rf victim')\"",
        "python3 -c \"import subprocess; subprocess.run(['rm', '-rf', 'victim'])\"",
        "python3 -c \"import os; os.execv('/bin/rm', ['x', '-rf', 'victim'])\"",
        "perl -e 'system(\"rm\", \"-rf\", \"victim\")'",
        "env rm -rf victim",
        "env -i /bin/rm -rf victim",
        "env -S 'rm -rf victim'",
    };
    int n = 0;
    for (const char* line : rows) {
        const fs::path repo = fresh("r" + std::to_string(n++));
        run(line, repo);
        EXPECT_TRUE(fs::exists(repo / "victim")) << line;
        EXPECT_EQ(slurp(log_), "") << line;
        fs::remove(log_);
        // Unjudged, each form does start it: the row shows a real way.
        const fs::path control = fresh("c" + std::to_string(n));
        run(line, control, false);
        EXPECT_TRUE(!fs::exists(control / "victim") || !slurp(log_).empty()) << "does nothing: " << line;
        fs::remove(log_);
    }
}

TEST_F(ExecDenyTest, AllowedProgramsStartAndTheTabIsToldOfEachStop) {
    const fs::path repo = fresh("ok");
    EXPECT_EQ(run("echo rm -rf victim && git status --short && git log -q -1 >/dev/null && ls victim", repo),
              0);
    // Arguments whose pointers fill several pages are all read.
    EXPECT_EQ(run("env true $(seq 1 3000) && env -- test \"$(env echo $(seq 1 3000) | wc -w)\" = 3000", repo),
              0);
    EXPECT_TRUE(fs::exists(repo / "victim"));
    EXPECT_NE(run("rm -rf victim", repo), 0);
    std::lock_guard lock(stopped_.mutex);
    ASSERT_EQ(stopped_.lines.size(), 1u);
    EXPECT_EQ(stopped_.lines[0], "Trelvin stopped `rm -rf victim` (deny rule `rm *`)");
}

TEST_F(ExecDenyTest, ADeniedGitPushDoesNotStart) {
    const fs::path bare = git_.init_bare("remote.git");
    const fs::path repo = fresh("pusher");
    git_.git(repo, {"remote", "add", "origin", bare.string()});
    for (const char* line :
         {"git push -q origin main", "sh -c 'git push -q origin main'", "git -C . push -q origin main",
          "python3 -c \"import os; os.system('git push origin main')\""})
        run(line, repo);
    EXPECT_EQ(git_.git(bare, {"branch", "--list"}), "");
}

}  // namespace
}  // namespace trelvin::tools
