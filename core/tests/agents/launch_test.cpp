// Launch commands of agents: the built-in table, [acp] entries, the local
// resolution order (the person's command, pin, search path, download, npx),
// the ssh launch and its script, the stored command files, the version an
// install runs, and the sign-in offered after initialize.
#include "agents/launch.hpp"
#include "agents/pins.hpp"
#include "agents/sign_in.hpp"
#include "agents/versions.hpp"
#include "ssh/multiplex.hpp"
#include "ssh/quote.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace trelvin::agents {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    // The order matters: the folder must exist before the file, and the file before its
    // permissions can be set. The stream is a temporary, so the text is on disk by the end of its
    // line.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    // Replaces whatever the umask left, so a test program is executable exactly when the caller
    // passes kExec. The default has no execute bit.
    fs::permissions(path, perms);
}

const fs::perms kExec = fs::perms::owner_all;

// PATH for one test, put back afterwards.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid after the variable changes.
        if (const char* old = std::getenv("PATH")) old_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        // An unset PATH and an empty one are different states. The empty optional remembers the
        // first, so it is unset again and not turned into an empty string.
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    std::optional<std::string> old_;
};

// Shorthand for the expected command without environment entries, which lets one comparison cover
// program, arguments, environment and the installed flag together.
AdapterCommand cmd(std::string program, std::vector<std::string> args, bool installed) {
    return {.program = std::move(program), .args = std::move(args), .env = {}, .installed = installed};
}

TEST(AgentsBuiltin, TableOrderAndExactKeys) {
    // The order of the table is part of the check, so adding or moving a built-in agent means
    // changing this list too.
    std::vector<std::string_view> keys;
    for (const BuiltinAgent& a : builtin_agents()) keys.push_back(a.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"claude", "copilot", "opencode", "codex", "gemini",
                                                   "antigravity", "grok"}));
    // Keys match by exact case, and an unknown key gives a null pointer, so callers have to test
    // the result before using it.
    EXPECT_EQ(builtin_agent("Claude"), nullptr);
    ASSERT_NE(builtin_agent("antigravity"), nullptr);
    EXPECT_TRUE(builtin_agent("antigravity")->binary);
    EXPECT_EQ(builtin_agent("claude")->executables.size(), 2u);
    for (const BuiltinAgent& a : builtin_agents()) EXPECT_FALSE(a.executables.empty()) << a.key;
}

TEST(AgentsLaunch, AgentSpecFromConfig) {
    // A command made of spaces counts as no command and is refused with a config error.
    config::AcpAgentConfig entry{.command = "   ", .args = {}, .name = std::nullopt, .env = {}};
    auto empty = agent_spec_from_config(entry);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "config error: The [acp] block names no command.");

    // Just the outer spaces are trimmed. The inner one belongs to the path, since arguments have a
    // list of their own and "two words" stays a single argument.
    entry.command = "  /opt/My Agent/run  ";
    entry.args = {"--mode", "two words"};
    entry.env = {{"ZED", "1"}, {"ALPHA", "2"}};
    auto spec = agent_spec_from_config(entry);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->program, "/opt/My Agent/run");  // one program, never split
    EXPECT_EQ(spec->args, entry.args);
    // Sorted by variable name, whatever order the entry gave.
    EXPECT_EQ(spec->env, (std::vector<std::pair<std::string, std::string>>{{"ALPHA", "2"}, {"ZED", "1"}}));
    EXPECT_TRUE(spec->installed);
}

class AgentsResolve : public testing::HomeTest {
protected:
    void SetUp() override {
        bin_ = home_.root() / "bin";
        fs::create_directories(bin_);
        // Built here and not as a plain member because its value depends on the home folder. The
        // PATH is put back when the fixture is destroyed, after each test.
        path_.emplace(bin_.string());
        // The search path always adds /usr/local/bin; a machine with npx
        // there cannot show the npx-less case.
        if (fs::exists("/usr/local/bin/npx")) no_system_npx_ = false;
    }
    fs::path bin_;
    std::optional<ScopedPath> path_;
    bool no_system_npx_ = true;
};

// The sources are added from the weakest to the strongest, and the command is resolved again after
// each step. Every result thus shows that the new source wins over those already in place.
TEST_F(AgentsResolve, PinThenSearchPathThenNpx) {
    const BuiltinAgent& gemini = *builtin_agent("gemini");
    write(bin_ / "npx", "#!/bin/sh\n", kExec);

    auto npx = adapter_command(gemini, std::nullopt);
    ASSERT_TRUE(npx) << npx.error().message();
    // Running through npx may fetch the package first, so installed is false, and -y keeps npx
    // from asking before it does.
    EXPECT_EQ(*npx, cmd((bin_ / "npx").string(), {"-y", "@google/gemini-cli@latest", "--acp"}, false));

    write(bin_ / "gemini", "#!/bin/sh\n", kExec);
    EXPECT_EQ(adapter_command(gemini, std::nullopt), cmd((bin_ / "gemini").string(), {"--acp"}, true));

    const fs::path dir = agent_install_dir("gemini");
    // At this point just the pin is recorded. Nothing exists yet in the 1.2.0 folder, so the
    // program on the search path still has to be chosen.
    ASSERT_TRUE(pin_agent_version(dir, "1.2.0"));
    // A pin whose program is missing falls through to the search path.
    EXPECT_EQ(adapter_command(gemini, std::nullopt), cmd((bin_ / "gemini").string(), {"--acp"}, true));

    const fs::path pinned = npm_bin_path(dir / "1.2.0", "gemini");
    write(pinned, "#!/bin/sh\n", kExec);
    EXPECT_EQ(adapter_command(gemini, std::nullopt), cmd(pinned.string(), {"--acp"}, true));

    // The person's command wins over all; blank counts as none.
    EXPECT_EQ(adapter_command(gemini, CommandOverride{.command = " \t ", .args = {"ignored"}}),
              cmd(pinned.string(), {"--acp"}, true));
    // The command text is split at white space, so --fast becomes the first argument, and the
    // listed arguments follow unsplit, "a b" included. The agent's own --acp is not added: the
    // person's command is taken as complete. In the blank case above, the listed arguments are
    // dropped along with the command.
    EXPECT_EQ(adapter_command(gemini,
                              CommandOverride{.command = "  my-gemini  --fast ", .args = {"--note", "a b"}}),
              cmd("my-gemini", {"--fast", "--note", "a b"}, true));
}

TEST_F(AgentsResolve, SecondExecutableAndMissingNode) {
    const BuiltinAgent& claude = *builtin_agent("claude");
    if (no_system_npx_) {
        auto missing = adapter_command(claude, std::nullopt);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(),
                  "config error: Could not find Claude Code or Node.js. Install it with `npm install -g "
                  "@agentclientprotocol/claude-agent-acp`, or set the command in Settings.");
    }
    // Claude has two executable names in the table, and finding this one alone is enough. It is
    // started without arguments.
    write(bin_ / "claude-code-acp", "#!/bin/sh\n", kExec);
    EXPECT_EQ(adapter_command(claude, std::nullopt), cmd((bin_ / "claude-code-acp").string(), {}, true));
}

TEST_F(AgentsResolve, BinaryAgentUsesItsDownloadNeverAPin) {
    const BuiltinAgent& agy = *builtin_agent("antigravity");
    const fs::path dir = agent_install_dir("antigravity");
    // The pinned program really exists and is executable, so the error below shows that the pin is
    // ignored for a binary agent, not that its file was missing.
    write(npm_bin_path(dir / "1.0.0", "agy_acp_server"), "#!/bin/sh\n", kExec);
    ASSERT_TRUE(save_pins(dir, Pins{"1.0.0", std::nullopt}));
    auto missing = adapter_command(agy, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "config error: Google Antigravity is not downloaded yet.");

    // The stored command is returned field by field, with its own arguments and environment. The
    // test creates no file at this program path; current.json alone supplies the result.
    AdapterCommand stored{
        .program = (dir / "2.0.0/agy").string(), .args = {"--x"}, .env = {{"K", "v"}}, .installed = true};
    write(dir / "current.json", *adapter_command_text(stored));
    EXPECT_EQ(adapter_command(agy, std::nullopt), stored);

    // A program on the search path comes before the download, so the stored arguments and
    // environment disappear from the result as well.
    write(bin_ / "agy_acp_server.par", "", kExec);
    EXPECT_EQ(adapter_command(agy, std::nullopt), cmd((bin_ / "agy_acp_server.par").string(), {}, true));
}

TEST(AgentsCommandJson, WritesAndReadsTheFileForm) {
    AdapterCommand c{
        .program = "/a/agent", .args = {"--x", "y z"}, .env = {{"A", "1"}, {"B", "2"}}, .installed = true};
    // The exact text matters because it is the form kept on disk. The environment is written as a
    // list of pairs, which keeps its order.
    EXPECT_EQ(*adapter_command_text(c),
              R"({"program":"/a/agent","args":["--x","y z"],"env":[["A","1"],["B","2"]],"installed":true})");
    EXPECT_EQ(parse_adapter_command(*adapter_command_text(c)), c);

    struct Case {
        std::string text;
        std::optional<AdapterCommand> read;
    };
    // An object may have its keys in any order, and unknown keys are skipped even when repeated. A
    // repeated known key is refused, as are a missing installed and a pair with one element. A
    // missing env reads as empty. The plain array form gives the same fields by position: program,
    // arguments, environment, installed.
    const Case cases[] = {
        {R"({"installed":false,"args":[],"program":"npx","extra":{"x":1},"extra":2})", cmd("npx", {}, false)},
        {R"(["p",["a"],[["K","v"]],true])",
         AdapterCommand{.program = "p", .args = {"a"}, .env = {{"K", "v"}}, .installed = true}},
        {R"({"program":"p","args":[],"installed":true,"program":"q"})", std::nullopt},
        {R"({"program":"p","args":[]})", std::nullopt},
        {R"({"program":"p","args":[],"env":[["K"]],"installed":true})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const Case& k : cases) {
        auto got = parse_adapter_command(k.text);
        if (k.read)
            EXPECT_EQ(got, *k.read) << k.text;
        else
            EXPECT_FALSE(got) << k.text;
    }
}

TEST(AgentsCommandFiles, ReadCurrentAndRollBack) {
    testing::TestHome home;
    const fs::path dir = agent_install_dir("tool");
    EXPECT_EQ(read_current_command("tool"), std::nullopt);
    // Text that can't be parsed reads as no command at all, the same as a missing file.
    write(dir / "current.json", "{broken");
    EXPECT_EQ(read_current_command("tool"), std::nullopt);

    auto none = rollback_install("tool");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "provider error: there is no earlier tool to go back to");

    // State after an update: current.json holds the new command and previous.json the one it
    // replaced.
    write(dir / "current.json", *adapter_command_text(cmd("/new", {}, true)));
    write(dir / "previous.json", *adapter_command_text(cmd("/old", {}, true)));
    ASSERT_TRUE(rollback_install("tool"));
    EXPECT_EQ(read_current_command("tool"), cmd("/old", {}, true));
    // Going back uses up previous.json, so it works for one step and a second call fails until
    // another install has written the file again.
    EXPECT_FALSE(fs::exists(dir / "previous.json"));
    EXPECT_FALSE(rollback_install("tool"));
}

TEST(AgentsInstalledVersion, FromPackageJsonInstallFolderOrArguments) {
    testing::TestHome home;
    // A global npm install: bin/<exe> links into the package's dist folder.
    const fs::path pkg = home.root() / "lib/node_modules/@agentclientprotocol/codex-acp";
    write(pkg / "package.json", R"({"name":"@agentclientprotocol/codex-acp","version":"0.9.1"})");
    // The program lies three folders below package.json, so the version is found by following the
    // link in bin to its target and then searching upwards from there.
    write(pkg / "dist/bin/deep/index.js", "", kExec);
    fs::create_directories(home.root() / "bin");
    fs::create_symlink(pkg / "dist/bin/deep/index.js", home.root() / "bin/codex-acp");
    EXPECT_EQ(installed_adapter_version("codex", cmd((home.root() / "bin/codex-acp").string(), {}, true)),
              "0.9.1");
    // A package.json of another name does not count.
    EXPECT_EQ(installed_adapter_version("gemini", cmd((home.root() / "bin/codex-acp").string(), {}, true)),
              std::nullopt);
    EXPECT_EQ(installed_adapter_version("codex", cmd("/nowhere/codex-acp", {}, true)), std::nullopt);

    const std::string agy = agent_install_dir("antigravity").string();
    // For a download the version is the folder right below the agent's install folder, 0.4.2 here.
    // A program outside that folder has none to offer.
    EXPECT_EQ(installed_adapter_version("antigravity", cmd(agy + "/0.4.2/bin/agy", {}, true)), "0.4.2");
    EXPECT_EQ(installed_adapter_version("antigravity", cmd("/usr/bin/agy", {}, true)), std::nullopt);
    // Neither a file nor an install folder helps here, so the version is taken from what follows
    // == in the package argument.
    EXPECT_EQ(installed_adapter_version("someone", cmd("uvx", {"someone==1.0.0"}, false)), "1.0.0");
}

TEST(AgentsRemote, HostChecksAndArguments) {
    testing::TestHome home;
    const BuiltinAgent& copilot = *builtin_agent("copilot");
    auto empty = remote_adapter_command(copilot, "  ", false);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "config error: no remote host given");
    // The host is checked after trimming. With a leading dash ssh would take it for an option and
    // not a destination, so it is refused before any command is built.
    auto dash = remote_adapter_command(copilot, " -oProxyCommand=x ", false);
    ASSERT_FALSE(dash);
    EXPECT_EQ(dash.error().message(), "config error: -oProxyCommand=x does not look like an SSH destination");

    auto command = remote_adapter_command(copilot, "  dev@box  ", false);
    ASSERT_TRUE(command);
    // BatchMode makes ssh fail instead of waiting for a password that nobody could type. The order
    // is checked too: options first, then --, the host and the remote command.
    std::vector<std::string> expected = {"-o", "StrictHostKeyChecking=accept-new", "-o", "BatchMode=yes"};
    for (const std::string& a : ssh::ssh_multiplex_args()) expected.push_back(a);
    for (const char* a : {"-T", "--", "dev@box", "bash", "-lc"}) expected.emplace_back(a);
    // ssh joins the words of the remote command with spaces and gives them to the host's shell.
    // Quoting keeps the whole script a single argument to bash -lc.
    expected.push_back(ssh::shell_quote(remote_launch_script(copilot)));
    EXPECT_EQ(command->program, "ssh");
    EXPECT_EQ(command->args, expected);
    EXPECT_FALSE(command->installed);

    auto interactive = remote_adapter_command(copilot, "box", true);
    ASSERT_TRUE(interactive);
    // An interactive launch leaves BatchMode out, so that ssh can ask its questions.
    EXPECT_EQ(std::count(interactive->args.begin(), interactive->args.end(), "BatchMode=yes"), 0);
}

TEST(AgentsRemote, ScriptText) {
    // The part that sets up PATH takes 315 characters. It ends at "export PATH; ", and the size
    // check confirms that the script is at least that long before the rest is compared from there.
    const std::string prefix = remote_launch_script(*builtin_agent("codex")).substr(0, 315);
    EXPECT_EQ(prefix.size(), 315u);
    EXPECT_TRUE(prefix.ends_with("export PATH; "));
    // Each program is looked up with command -v and then started with exec, which replaces the
    // shell, so later steps run only if the earlier programs were not found. The final message
    // leaves its single quotes around "$PATH", so the host's own value is filled in. The exit
    // status 127 is the shell's usual one for a command not found.
    EXPECT_EQ(
        remote_launch_script(*builtin_agent("codex")).substr(315),
        "command -v codex-acp >/dev/null 2>&1 && exec codex-acp ; command -v npx >/dev/null 2>&1 && exec npx "
        "-y @agentclientprotocol/codex-acp@latest ; echo 'trelvin: could not find Codex or Node.js on this "
        "host (PATH: '\"$PATH\"'). Install it there with: npm install -g @agentclientprotocol/codex-acp' "
        ">&2; "
        "exit 127");
    // A binary agent has no npx step: both of its executable names are tried and then the message
    // follows.
    EXPECT_EQ(
        remote_launch_script(*builtin_agent("antigravity")).substr(315),
        "command -v agy_acp_server >/dev/null 2>&1 && exec agy_acp_server ; command -v agy_acp_server.par "
        ">/dev/null 2>&1 && exec agy_acp_server.par ; echo 'trelvin: could not find Google Antigravity on "
        "this host (PATH: '\"$PATH\"'). Install it there from the ACP registry.' >&2; exit 127");
    // Parentheses have a meaning in the shell, so these arguments must stay in quotes; without
    // them the script would be a syntax error.
    EXPECT_NE(
        remote_launch_script(*builtin_agent("copilot"))
            .find("exec copilot --acp '--allow-tool=trelvin(flag)' '--allow-tool=trelvin(answer_approval)' "
                  "'--allow-tool=trelvin(check_tabs)' '--allow-tool=trelvin(unstick_workflow)'; "),
        std::string::npos);
}

// The script run by a real bash (as ssh would on the host) finds the program
// and hands it the arguments intact, or says what is missing.
TEST(AgentsRemote, ScriptRunsTheAgentWithItsArguments) {
    testing::TestHome home;
    const fs::path local_bin = home.home() / ".local/bin";
    // Prints each argument in brackets on its own line, so an argument that was split, joined or
    // left with its quotes would show in the output.
    write(local_bin / "copilot", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n", kExec);
    const std::string script = remote_launch_script(*builtin_agent("copilot"));
    testing::ChildOptions options;
    // This PATH doesn't hold .local/bin. The program can be found because the script adds that
    // folder itself.
    options.env = {{"PATH", "/usr/bin:/bin"}};
    auto ran = testing::run_child("/bin/bash", {"-c", script}, options);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << ran->err;
    EXPECT_EQ(ran->out,
              "[--acp]\n[--allow-tool=trelvin(flag)]\n[--allow-tool=trelvin(answer_approval)]\n"
              "[--allow-tool=trelvin(check_tabs)]\n[--allow-tool=trelvin(unstick_workflow)]\n");

    auto missing =
        testing::run_child("/bin/bash", {"-c", remote_launch_script(*builtin_agent("antigravity"))}, options);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->exit_code, 127);
    // The colon after /bin shows that the script appends its own folders behind the PATH it was
    // given.
    EXPECT_NE(
        missing->err.find("trelvin: could not find Google Antigravity on this host (PATH: /usr/bin:/bin:"),
        std::string::npos);
}

TEST(AgentsSignIn, AuthMethods) {
    using json = json::ordered_json;
    // A method with terminal-auth is taken ahead of plain ones, on remote agents as well. Its
    // label falls back from the name to the id and then to "Sign in". The line is the quoted form
    // for a shell, while argv holds the same words unquoted; std::monostate means that nothing is
    // offered.
    struct Case {
        std::string key;
        std::string result;
        bool remote;
        SignInAction action;
    };
    // In the first case the number 1 is dropped from the arguments, since only strings count, and
    // it's is written as 'it'\''s'. In the fourth, the blank id, the API key, the gateway,
    // vertex-ai and the env_var method are all passed over, which leaves oauth. When no method can
    // be used, the built-in line of the agent applies, if it has one.
    const Case cases[] = {
        {"claude",
         R"({"authMethods":[{"id":"plain"},{"id":"t","name":"Log in",
             "_meta":{"terminal-auth":{"command":"my tool","args":["--x",1,"it's"]}}}]})",
         false,
         TerminalSignIn{.line = "'my tool' '--x' 'it'\\''s'",
                        .label = "Log in",
                        .then = std::nullopt,
                        .argv = {"my tool", "--x", "it's"}}},
        {"claude", R"({"authMethods":[{"id":"t","_meta":{"terminal-auth":{"command":"go"}}}]})", true,
         TerminalSignIn{.line = "'go'", .label = "t", .then = std::nullopt, .argv = {"go"}}},
        {"x", R"({"authMethods":[{"_meta":{"terminal-auth":{"command":"go"}}}]})", false,
         TerminalSignIn{.line = "'go'", .label = "Sign in", .then = std::nullopt, .argv = {"go"}}},
        {"x",
         R"({"authMethods":[{"id":""},{"id":"use-api-key","type":"agent"},{"id":"g","_meta":{"gateway":{}}},
             {"id":"vertex-ai"},{"id":"k","type":"env_var"},{"id":"oauth","name":"Google"}]})",
         false, MethodSignIn{.method_id = "oauth", .label = "Google"}},
        {"x", R"({"authMethods":[{"id":"login","type":"agent"}]})", false,
         MethodSignIn{.method_id = "login", .label = "login"}},
        // Remote agents are not offered methods; the built-in line stands.
        {"codex", R"({"authMethods":[{"id":"login"}]})", true,
         TerminalSignIn{.line = "codex login --device-auth",
                        .label = "Sign in",
                        .then = std::nullopt,
                        .argv = {"codex", "login", "--device-auth"}}},
        {"claude", R"({"authMethods":"nope"})", false,
         TerminalSignIn{.line = "claude", .label = "Sign in", .then = "/login", .argv = {"claude"}}},
        {"copilot", "{}", false,
         TerminalSignIn{.line = "copilot", .label = "Sign in", .then = "/login", .argv = {"copilot"}}},
        {"opencode", "{}", false,
         TerminalSignIn{.line = "opencode auth login",
                        .label = "Sign in",
                        .then = std::nullopt,
                        .argv = {"opencode", "auth", "login"}}},
        {"antigravity", "{}", false, std::monostate{}},
        {"mine", R"({"authMethods":[{"id":"api-key"}]})", false, std::monostate{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auth_methods(c.key, json::parse(c.result), c.remote), c.action) << c.result;
}

}  // namespace
}  // namespace trelvin::agents
