// run_command: judges a command line by the shell policy, asks the person
// when it is held, then runs it in the foreground or as a background job.
#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

#include "json/schema.hpp"
#include "tools/input.hpp"
#include "tools/shell/policy.hpp"
#include "tools/shell/tools.hpp"
#include "util/text.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;
using json::FieldType;
using json::ordered_json;

// An empty cwd is treated like an absent one everywhere below: the places that add it to a path or
// label test for both.
struct RunCommandInput {
    std::string command;
    std::optional<std::string> cwd;
    bool background = false;
};
// The names here have to match those in input_schema, which also advertises null for cwd and false
// for background, the same values the struct starts with.
json::ReadResult<void> read_value(const json::Node& node, RunCommandInput& in) {
    return json::read_record(node, "struct RunCommandInput",
                             {json::required("command", in.command), json::optional("cwd", in.cwd),
                              json::optional("background", in.background)});
}

// Parentheses are needed: with braces this would be a two-character string made of the character
// code 18 and a space.
const std::string kWideGap(18, ' ');

std::string ssh_text() {
    return "this agent works over SSH, and a background command has to run" + kWideGap +
           "somewhere this app can watch. Start it on the host yourself.";
}

// The id fills {0} twice and the gap fills {2} three times. The command is passed as an argument
// and not as part of the format, so braces in it are printed as they are.
std::string started_text(std::uint32_t id, const std::string& command) {
    return fmt::format(
        "Started [{0}] in the background: {1}\n\nIt is still{2}running. Give it a moment, then check_job "
        "with "
        "id {0} to see{2}what it printed — a dev server usually says which port it is{2}on. Stop it with "
        "check_job when you are done.",
        id, command, kWideGap);
}

// Puts the status after the output, or alone when the output is blank: "ok\n" with exit code 0
// becomes "ok\n(exit 0)", while blank output becomes "(exit 0, no output)". A missing exit code is
// reported as death by a signal.
std::string foreground_text(const ForegroundRun& run) {
    std::string status;
    if (!run.exit_code) {
        status = "killed by a signal";
    } else {
        status = fmt::format("exit {}", *run.exit_code);
    }
    // Only the end is trimmed, so indentation on the first line survives. The view points into
    // run.output, which outlives it here.
    std::string_view output = util::trim_end(run.output);
    if (util::trim(output).empty()) return fmt::format("({}, no output)", status);
    // The limit applies to the output alone; the status is added afterwards, so trimming can't cut
    // it off.
    return fmt::format("{}\n({})", trim_middle(output, kForegroundTextLimit), status);
}

// The operating system's own words for a failure to start a process.
std::string system_error_text(const CoreError& error) {
    return error.kind() == CoreError::Kind::Io ? error.io_error().message() : error.message();
}

// One call goes through judgement, an extra check for git, the question to the person if needed,
// the audit entry and then the run. Each stage can end the call before the next one starts.
class RunCommandTool final : public AgentTool {
public:
    RunCommandTool(std::shared_ptr<WorkspaceFs> fs, ShellSettings settings, process::JobTable& jobs)
        : fs_(std::move(fs)), settings_(std::move(settings)), jobs_(jobs) {}

    std::string name() const override { return "run_command"; }
    std::string description() const override {
        return "Run a shell command in the working directory — build, test, lint, or inspect the project. "
               "Reading, searching, building and testing run straight away; anything else asks the user "
               "first, and a few things (running as another user, deleting outside the folder, piping a "
               "download into a shell) are refused outright. Use this to check that an edit actually "
               "compiles.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("RunCommandInput")
            .field("command", "The command line to run, exactly as it would be typed in a terminal.",
                   FieldType::string())
            .field("cwd", "Directory to run in, relative to the working directory. Omit for the root.",
                   FieldType::optional_string(), nullptr)
            .field("background",
                   "Set for a command that is not supposed to finish — a dev server, a\nwatcher, `tail -f`. "
                   "It is left running and you get an id back instead of\noutput; read it with `check_job`. "
                   "Without this such a command runs until\nthe timeout and is then killed, which is never "
                   "what was wanted.",
                   FieldType::boolean(), false)
            .build();
    }

    awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<RunCommandInput>(args);
        if (!input) co_return input.error();
        // The trimmed text is what gets judged, shown to the person, recorded and run, so approval
        // and audit refer to the same command.
        std::string command(util::trim(input->command));

        ShellJudgement judgement = judge_command(command, settings_.config);
        if (judgement.kind == ShellJudgement::Kind::Refused)
            co_return error_result(std::move(judgement.text));
        // Only git lines that would run unasked are hardened. The repository check starts a
        // process of its own, so it is skipped for everything else.
        bool hardened = judgement.kind == ShellJudgement::Kind::Run && runs_git(command);
        if (hardened && co_await repository_starts_programs(input->cwd))
            judgement.kind = ShellJudgement::Kind::Ask;
        if (judgement.kind == ShellJudgement::Kind::Ask) {
            // Once a person decides, the line runs as it was typed, without the environment that
            // with_hardened_git adds.
            hardened = false;
            std::string target = fs_->audit_label();
            // The person sees the folder as well: a label "proj" with cwd "web" is shown as
            // "proj/web". The audit entry carries the label without the folder.
            if (input->cwd && !input->cwd->empty()) target += "/" + *input->cwd;
            bool approved = co_await ask(context, command, std::move(target));
            if (!approved) {
                // Outcome 2 marks a command that was not approved; 1, below, marks one that goes
                // ahead.
                record(context, command, 2);
                co_return error_result(std::string(kDeclinedText));
            }
        }
        // Written before the start, so a command that then times out or fails to start is still in
        // the audit. Lines the policy refuses have returned earlier and leave no entry.
        record(context, command, 1);

        std::string line = hardened ? with_hardened_git(command) : command;
        if (input->background) co_return co_await start_background(line, command, input->cwd);
        auto run = co_await fs_->run_foreground(line, input->cwd, settings_.foreground_limit);
        if (!run) co_return error_result(run.error().message());
        if (run->timed_out) {
            // The cast drops fractions: a limit of 1500 ms is reported as 1s.
            auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(settings_.foreground_limit).count();
            co_return error_result(fmt::format("timed out after {}s and was killed", seconds));
        }
        // A non-zero exit code is still a normal result, with the code in the text. Error results
        // are kept for commands that were refused, declined, timed out or could not be run.
        co_return text_result(foreground_text(*run));
    }

private:
    // Whether the repository where the command runs (or the workspace's own)
    // names programs that git would start; a .git that is a file (a worktree)
    // points elsewhere, so it counts as such. The configuration of the
    // repository git really finds from the folder, under the same hardened
    // environment, is read through git itself, so that a repository in a
    // folder between the two is seen too.
    awaitable<bool> repository_starts_programs(const std::optional<std::string>& cwd) {
        // The empty prefix gives ".git" at the workspace root; a cwd of "web" adds "web/.git" and
        // "web/.git/config".
        std::vector<std::string> folders = {""};
        if (cwd && !cwd->empty()) folders.push_back(*cwd + "/");
        for (const std::string& folder : folders) {
            auto present = co_await fs_->modified_time(folder + ".git");
            if (!present) continue;
            auto config = co_await fs_->read_text(folder + ".git/config");
            // A .git that exists but whose config can't be read counts as starting programs, so
            // doubt leads to a question and not to an unasked run.
            if (!config || git_config_starts_programs(*config)) co_return true;
        }
        // The probe is itself a git command that nobody approved, hence the same hardening.
        auto found = co_await fs_->run_foreground(with_hardened_git("git config --local --list"), cwd,
                                                  settings_.foreground_limit);
        if (!found || found->timed_out) co_return true;
        // Outside every repository git answers with an error and reads no
        // repository's configuration.
        if (found->exit_code != 0) co_return false;
        // This is git's key=value listing, while the loop above passes the raw file with its
        // section headers, so git_config_starts_programs has to cope with both forms.
        co_return git_config_starts_programs(found->output);
    }

    awaitable<bool> ask(calls::CallContext context, std::string command, std::string target) {
        // Without an approver nobody can say yes, so a held command counts as declined.
        if (!settings_.approver) co_return false;
        // The system_error handler must stay ahead of the std::exception one, which would
        // otherwise swallow the cancellation. Any other failure while asking falls through to the
        // final false.
        try {
            co_return co_await settings_.approver->approve(std::move(context), std::move(command),
                                                           std::move(target));
        } catch (const boost::system::system_error& e) {
            // The call itself was cancelled: nobody declined anything.
            if (e.code() == boost::asio::error::operation_aborted) throw;
        } catch (const std::exception&) {
        }
        co_return false;
    }

    void record(const calls::CallContext& context, const std::string& command, int outcome) {
        if (!settings_.audit) return;
        settings_.audit->append_audit(
            new_held_call(agent_origin(context), fs_->audit_label(), command, "command", outcome));
    }

    // `line` runs; `command` is what the agent asked for.
    awaitable<ToolOutput> start_background(const std::string& line, const std::string& command,
                                           const std::optional<std::string>& cwd) {
        // Three outcomes: an error, success with no folder (the SSH case, where no job can be
        // watched), or a folder to start in. That is why it is dereferenced twice below.
        auto folder = fs_->job_folder(cwd);
        if (!folder) co_return error_result(folder.error().message());
        if (!*folder) co_return error_result(ssh_text());
        auto executor = co_await boost::asio::this_coro::executor;
        auto id = process::start_shell_job(jobs_, executor, line, **folder, settings_.session);
        if (!id) co_return error_result("could not start it: " + system_error_text(id.error()));
        // Shows the agent its own command, not the line with the git environment added.
        co_return text_result(started_text(*id, command));
    }

    std::shared_ptr<WorkspaceFs> fs_;
    ShellSettings settings_;
    process::JobTable& jobs_;
};

}  // namespace

// Keeps the two ends and cuts the middle. With a limit of 10 and 26 ASCII letters, half is 5, the
// head is bytes 0 to 5, the tail starts at 21 and 16 bytes are reported as trimmed. The marker
// comes on top of the limit.
std::string trim_middle(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t half = limit / 2;
    std::size_t head_end = util::floor_char_boundary(text, half);
    // The head end moves back and the tail start moves forward to a character boundary, so no
    // UTF-8 character is split. As the text is longer than twice half, the two parts can't
    // overlap.
    std::size_t tail_start = text.size() - half;
    while (tail_start < text.size() && util::is_utf8_continuation(text[tail_start])) ++tail_start;
    std::size_t left_out = tail_start - head_end;
    return fmt::format("{}\n\n… {} bytes trimmed …\n\n{}", text.substr(0, head_end), left_out,
                       text.substr(tail_start));
}

// The table is held by reference and must outlive the returned tool.
std::shared_ptr<AgentTool> make_run_command_tool(std::shared_ptr<WorkspaceFs> fs, ShellSettings settings,
                                                 process::JobTable& jobs) {
    return std::make_shared<RunCommandTool>(std::move(fs), std::move(settings), jobs);
}

}  // namespace trelvin::tools
