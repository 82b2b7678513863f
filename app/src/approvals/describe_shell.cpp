// The decision card of a shell command line: a fixed vocabulary of programs,
// subcommands and option words decides it; everything else gets the "could
// not work out" card. Nothing is run and nothing is read from disk apart
// from the one path that the delete check resolves.
#include <algorithm>
#include <array>
#include <filesystem>

#include "approvals/classify.hpp"
#include "approvals/decision.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::approvals {
namespace {

using Words = std::vector<std::string>;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Skipped in front of the real program, so `sudo env CI=1 npm test` is judged as npm. A line made
// up only of these words yields no card of its own.
constexpr std::array<std::string_view, 13> kPrefixWords = {
    "!", "do", "if", "env", "npx", "sudo", "time", "exec", "then", "else", "bunx", "nohup", "command"};
constexpr std::array<std::string_view, 26> kReadOnly = {
    "ls",   "rg",   "wc",   "du",   "df",   "jq",   "cat",  "pwd",  "env",  "cut",  "head", "tail", "grep",
    "find", "echo", "diff", "stat", "file", "tree", "date", "true", "test", "sort", "uniq", "less", "which"};
// Only these programs, along with gem by its own test, can get the "Publishes" card.
constexpr std::array<std::string_view, 6> kPublishers = {"npm", "bun", "pnpm", "yarn", "cargo", "twine"};
constexpr std::array<std::string_view, 21> kProjectTools = {
    "npm",    "pnpm",   "yarn", "bun", "cargo",  "go",       "make", "python", "python3", "node",      "deno",
    "pytest", "vitest", "jest", "tsc", "eslint", "prettier", "ruff", "mypy",   "rspec",   "playwright"};
// These count as a test or check run with any subcommand or none, whereas other project tools need
// one from kTestSubcommands.
constexpr std::array<std::string_view, 9> kSelfTesting = {"pytest", "vitest", "jest",  "tsc",       "eslint",
                                                          "ruff",   "mypy",   "rspec", "playwright"};
constexpr std::array<std::string_view, 6> kSystemInstallers = {"pip", "pip3",    "brew",
                                                               "apt", "apt-get", "gem"};
constexpr std::array<std::string_view, 9> kInstallSubcommands = {
    "i", "ci", "add", "sync", "update", "remove", "install", "upgrade", "uninstall"};
constexpr std::array<std::string_view, 14> kTestSubcommands = {
    "t",    "fmt",   "vet",   "run",   "doc",    "test",   "lint",
    "exec", "check", "build", "bench", "format", "clippy", "typecheck"};
constexpr std::array<std::string_view, 20> kHostingTools = {
    "fly",      "flyctl",   "aws",      "sls",       "az",         "vercel", "netlify",
    "pulumi",   "gcloud",   "heroku",   "docker",    "kubectl",    "doctl",  "railway",
    "wrangler", "firebase", "supabase", "terraform", "serverless", "helm"};
constexpr std::array<std::string_view, 2> kRepositoryTools = {"gh", "glab"};
constexpr std::array<std::string_view, 3> kRemoteShells = {"ssh", "scp", "rsync"};
constexpr std::array<std::string_view, 4> kMailTools = {"mail", "mutt", "msmtp", "sendmail"};
constexpr std::array<std::string_view, 4> kFetchTools = {"curl", "wget", "http", "https"};
constexpr std::array<std::string_view, 4> kDeleteTools = {"rm", "rmdir", "shred", "unlink"};
// This list and the next two are tried in this order, removing, changing, reading, so a word's
// list decides how grave the card is when one command holds several.
constexpr std::array<std::string_view, 7> kRemovingWords = {"rm",      "down",     "prune",    "delete",
                                                            "destroy", "rollback", "uninstall"};
constexpr std::array<std::string_view, 23> kChangingWords = {
    "up",      "cp",      "mv",      "set",     "run",     "push",    "sync",        "exec",
    "apply",   "scale",   "patch",   "deploy",  "create",  "update",  "--prod",      "publish",
    "upgrade", "install", "rollout", "promote", "release", "restart", "--production"};
constexpr std::array<std::string_view, 17> kReadingWords = {
    "ls",   "ps",   "get",    "log",    "top",    "list",    "logs",    "show",    "plan",
    "diff", "view", "status", "whoami", "images", "version", "inspect", "describe"};
// Compared with the second plain word, the action in `gh pr comment`.
constexpr std::array<std::string_view, 7> kPostingWords = {"create", "reopen", "review", "comment",
                                                           "close",  "ready",  "edit"};
// Matched as whole arguments, next to the method names below.
constexpr std::array<std::string_view, 9> kSendingOptions = {
    "-d", "-F", "-T", "--data", "--form", "--data-raw", "--post-data", "--data-binary", "--upload-file"};
constexpr std::array<std::string_view, 4> kSendingMethods = {"POST", "PUT", "PATCH", "DELETE"};
constexpr std::array<std::string_view, 4> kLocalMarkers = {"://localhost", "://127.0.0.1", "://0.0.0.0",
                                                           "://[::1]"};

// Any word with '=' counts as an assignment such as CI=1, which a shell allows before the program
// name.
bool is_prefix_word(std::string_view word) {
    return word.find('=') != std::string_view::npos || among(kPrefixWords, word);
}

Decision card(std::string verb, DecisionLevel level, DecisionReach reach, DecisionUndo undo, Words touches,
              std::string will) {
    return Decision{std::move(verb), level, reach, undo, std::move(touches), {std::move(will)}};
}

Words non_flag_words(const Words& words) {
    Words out;
    for (const auto& w : words)
        if (!w.starts_with('-')) out.push_back(w);
    return out;
}

// Looks at every argument, not just the first, because these tools put the verb at different
// depths. `gcloud run services delete web` holds both "run" and "delete"; the removing words are
// tried first, so it becomes "Deletes".
Decision hosting_card(const std::string& program, const Words& args) {
    auto any = [&](auto test) { return std::any_of(args.begin(), args.end(), test); };
    using L = DecisionLevel;
    using R = DecisionReach;
    using U = DecisionUndo;
    if (any([](const std::string& w) { return among(kRemovingWords, w); }))
        return card("Deletes", L::Critical, R::Outside, U::None, {program},
                    "Removes something that runs or is stored outside this Mac.");
    if (any([](const std::string& w) { return among(kChangingWords, w); }))
        return card("Deploys", L::Critical, R::Outside, U::Effort, {program},
                    "Changes something that runs outside this Mac. Other people or customers may see it.");
    if (any([](const std::string& w) { return among(kReadingWords, w); }))
        return card("Reads", L::Routine, R::Outside, U::Nothing, {program},
                    "Reads from outside this Mac. Changes nothing.");
    // No known verb means no claim about harmlessness: the card is Critical with unknown undo.
    return card("Runs", L::Critical, R::Outside, U::Unknown, {program},
                "Acts outside this Mac. Trelvin could not work out what it changes.");
}

// Judges by the first two plain words, group and action: `gh pr merge 12` gives "pr" and "merge".
// Missing words become empty strings, which match none of the lists.
Decision repository_card(const std::string& program, const Words& positional) {
    const std::string p0 = positional.size() > 0 ? positional[0] : std::string();
    const std::string p1 = positional.size() > 1 ? positional[1] : std::string();
    using L = DecisionLevel;
    using R = DecisionReach;
    using U = DecisionUndo;
    // Must precede the posting words: `gh release create` would otherwise match "create" there and
    // be described as a mere post.
    if ((p0 == "release" && (p1 == "create" || p1 == "delete")) || (p0 == "repo" && p1 == "delete"))
        return card("Publishes", L::Critical, R::Outside, U::None, {program},
                    "Changes what the repository publishes to everyone.");
    if ((p0 == "pr" || p0 == "mr") && p1 == "merge")
        return card("Merges", L::Critical, R::Outside, U::Effort, {program},
                    "Merges the pull request on the remote. If that branch deploys, this deploys.");
    if (among(kPostingWords, p1))
        return card("Sends", L::Critical, R::Outside, U::Effort, {program},
                    "Posts on the remote, under your name. Other people are notified.");
    // Either word may carry the reading verb: `gh status` has it first, `gh pr view` second.
    if (among(kReadingWords, p0) || among(kReadingWords, p1))
        return card("Reads", L::Routine, R::Outside, U::Nothing, {program},
                    "Reads from the remote. Changes nothing.");
    return card("Runs", L::Critical, R::Outside, U::Unknown, {program},
                "Acts on the remote. Trelvin could not work out what it changes.");
}

// Two questions shape the card: does the request send data, and does it go to this Mac. Sending
// locally is Careful and sending elsewhere Critical, while a plain fetch is Routine in both cases.
Decision fetch_card(const Words& args) {
    Words touches;
    std::string url;
    for (const auto& a : args)
        if (a.find("://") != std::string::npos) {
            // Only the first argument with "://" is used. Without one the URL stays empty, matches
            // no local marker, and the request counts as leaving the Mac.
            url = a;
            touches = {a};
            break;
        }
    const bool local = std::any_of(kLocalMarkers.begin(), kLocalMarkers.end(),
                                   [&](std::string_view m) { return url.find(m) != std::string::npos; });
    const bool sending = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        if (among(kSendingOptions, a)) return true;
        // Method names match in any letter case and as whole arguments, so both `curl -X post` and
        // `http POST` count as sending.
        return std::any_of(kSendingMethods.begin(), kSendingMethods.end(),
                           [&](std::string_view m) { return util::ascii_iequal(a, m); });
    });
    using L = DecisionLevel;
    using R = DecisionReach;
    using U = DecisionUndo;
    if (sending)
        return card("Sends", local ? L::Careful : L::Critical, local ? R::Machine : R::Outside, U::Unknown,
                    std::move(touches),
                    "Sends data to another program. What that does with it is not known here.");
    return card("Reads", L::Routine, local ? R::Machine : R::Outside, U::Nothing, std::move(touches),
                "Fetches it. Sends nothing but the request.");
}

// Decides whether the delete may reach past the tab's folder. One sign of that is enough to raise
// the whole card to Critical with no undo.
Decision delete_card(std::string_view whole, const Words& args,
                     const std::optional<std::filesystem::path>& folder) {
    const Words targets = non_flag_words(args);
    // Receives the full command line, not just this command's words, so a finding there colours
    // the card before any single target is looked at.
    bool outside = risky_recursive_delete(whole, folder);
    for (const auto& t : targets) {
        if (outside) break;
        // With folder /w/app, /w/app/tmp stays inside and /w/other does not. Without a known
        // folder every absolute target counts as outside.
        if (t.starts_with('/') && (!folder || !path_under(t, folder->native()))) outside = true;
        // The shell expands a leading '~' to a home directory, and ".." can climb out of the
        // folder. Neither is resolved here; the text alone decides, so a name like "a..b" counts
        // as outside too.
        if (t.starts_with('~') || t.find("..") != std::string::npos) outside = true;
    }
    std::string named;
    // Joins the targets as "a, b"; with none, the sentence says "files" instead.
    for (const auto& t : targets) named += (named.empty() ? "" : ", ") + t;
    std::string will = "Deletes " + (targets.empty() ? std::string("files") : named) + ".";
    if (outside)
        return card("Deletes", DecisionLevel::Critical, DecisionReach::Machine, DecisionUndo::None, targets,
                    std::move(will));
    return card("Deletes", DecisionLevel::Careful, DecisionReach::Worktree, DecisionUndo::Unknown, targets,
                std::move(will));
}

// The card of one command, or none when it is only prefix words.
std::optional<Decision> describe_one(std::string_view whole, const Words& words,
                                     const std::optional<std::filesystem::path>& folder,
                                     const FolderFacts& facts) {
    // Finds the real program behind the prefix words, then tries the program lists from the
    // gravest effects down to plain reads. The first match returns, so moving a check changes
    // which card a command gets.
    std::size_t start = 0;
    while (start < words.size() && is_prefix_word(words[start])) ++start;
    // Nothing but prefix words, as in `CI=1` alone: the caller skips this command rather than
    // showing an unknown card for it.
    if (start == words.size()) return std::nullopt;
    const std::string program(base_name(words[start]));
    const Words args(words.begin() + static_cast<std::ptrdiff_t>(start) + 1, words.end());
    const Words positional = non_flag_words(args);
    // The first word that is not an option, so `npm --silent test` still has "test" as its
    // subcommand.
    const std::string sub = positional.empty() ? std::string() : positional.front();
    using L = DecisionLevel;
    using R = DecisionReach;
    using U = DecisionUndo;

    if (program == "git") {
        // Hands over only what follows the subcommand, the form describe_git_call expects. `git
        // --version` has no subcommand, so both values stay empty and the unknown card results.
        const auto at = std::find(args.begin(), args.end(), sub);
        const Words rest = at == args.end() ? Words() : Words(at + 1, args.end());
        return describe_git_call(sub, rest, facts);
    }
    if ((among(kPublishers, program) && sub == "publish") ||
        (program == "gem" && (sub == "push" || sub == "publish")))
        return card("Publishes", L::Critical, R::Outside, U::None, {program},
                    "Publishes a package for anyone to install. A published version cannot be replaced.");
    if (among(kHostingTools, program)) return hosting_card(program, args);
    if (among(kRepositoryTools, program)) return repository_card(program, positional);
    if (among(kRemoteShells, program))
        return card("Runs", L::Critical, R::Outside, U::Unknown, {program},
                    "Acts on another machine. No checkpoint here reaches it.");
    if (among(kMailTools, program))
        return card("Sends", L::Critical, R::Outside, U::None, {}, "Sends an email. It cannot be unsent.");
    if (among(kFetchTools, program)) return fetch_card(args);
    if (among(kDeleteTools, program)) return delete_card(whole, args, folder);
    const bool project = among(kProjectTools, program);
    // At least two plain words means a package was named: `npm install left-pad` is a new
    // dependency and Careful, with left-pad as touched. Bare `npm install` has one and falls to
    // the Routine card below.
    if (project && (sub == "i" || sub == "add" || sub == "install") && positional.size() >= 2)
        return card(
            "Installs", L::Careful, R::Outside, U::Effort, Words(positional.begin() + 1, positional.end()),
            "Adds a dependency: downloads it from a registry and runs its install scripts on this Mac.");
    // Stands before the test check so that `playwright install` is shown as an install, not as a
    // test run.
    if (project && among(kInstallSubcommands, sub))
        return card("Installs", L::Routine, R::Worktree, U::Effort, {},
                    "Changes the installed packages, and the lockfile if there is one.");
    if (among(kSystemInstallers, program) && among(kInstallSubcommands, sub))
        return card("Installs", L::Careful, R::Machine, U::Effort, {},
                    "Installs onto this Mac, outside the tab's folder.");
    if ((project && among(kTestSubcommands, sub)) || among(kSelfTesting, program))
        return card("Runs", L::Routine, R::Worktree, U::Nothing, {},
                    "Runs the project's own tests, checks or build.");
    // A redirect can write a file even from a read-only program. The search covers the whole line,
    // so a '>' anywhere in it, even in a neighbouring command, sends this one to the unknown card.
    if (among(kReadOnly, program) && whole.find('>') == std::string_view::npos)
        return card("Reads", L::Routine, R::Worktree, U::Nothing, {}, "Reads. Changes nothing.");
    return unknown_decision();
}

// Rewrites a card made for this Mac when the command runs on another machine. What changes nothing
// stays Routine; everything else becomes Critical, whatever its level was.
void adjust_for_remote(Decision& d) {
    d.reach = DecisionReach::Outside;
    if (d.undo == DecisionUndo::Nothing) {
        d.level = DecisionLevel::Routine;
        return;
    }
    d.level = DecisionLevel::Critical;
    // An instant undo on this Mac says nothing about the other machine, so it is not promised
    // there.
    if (d.undo == DecisionUndo::Instant) d.undo = DecisionUndo::Unknown;
}

}  // namespace

// Describes each command of the line on its own and keeps the gravest card, so a harmless first
// command cannot hide what follows it.
Decision describe_shell_call(std::string_view command, const std::optional<std::string>& folder, bool remote,
                             const FolderFacts& facts) {
    std::optional<std::filesystem::path> root;
    if (folder) {
        // The error code keeps a missing or unreadable folder from throwing; the path is then used
        // as given. Otherwise symbolic links are resolved before delete targets are compared with
        // it.
        std::error_code error;
        auto real = std::filesystem::canonical(*folder, error);
        root = error ? std::filesystem::path(*folder) : real;
    }
    std::optional<Decision> kept;
    for (const Words& words : split_commands(command)) {
        auto d = describe_one(command, words, root, facts);
        if (!d) continue;
        // Comes before the comparison, because it changes the level and reach that the comparison
        // ranks by.
        if (remote) adjust_for_remote(*d);
        // Relies on the declaration order of both enums, which runs from mild to grave. In `git
        // commit -m x && git push origin topic`, with another default branch, both cards are
        // Careful, but Outside ranks above Worktree, so the push is kept. On a full tie the
        // earlier command stays.
        if (!kept || d->level > kept->level || (d->level == kept->level && d->reach > kept->reach))
            kept = std::move(d);
    }
    // An empty line, or one made only of prefix words, leaves nothing kept.
    return kept ? std::move(*kept) : unknown_decision();
}

}  // namespace trelvin::app::approvals
