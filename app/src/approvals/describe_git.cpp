// The decision card of one git command: local record keeping told apart
// from history rewrites, discards, branch deletes and pushes; for pushes and
// branch deletes the folder facts say what would be lost or who would see it.
#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "approvals/decision.hpp"

namespace trelvin::app::approvals {
namespace {

using Words = std::vector<std::string>;
using L = DecisionLevel;
using R = DecisionReach;
using U = DecisionUndo;

constexpr std::string_view kCommitsText = "Changes git's record in this folder. Nothing leaves this Mac.";
constexpr std::string_view kDiscardText = "Throws away uncommitted changes to these files.";
constexpr std::string_view kHistoryText =
    "Changes the branch's history in this folder. Not on any remote until it is pushed.";
constexpr std::string_view kReadsText = "Reads. Changes nothing.";

// Some of these can also write, such as branch, remote and worktree, so a match alone does not
// earn the "Reads" card: the arguments are checked against the list below first.
constexpr std::array<std::string_view, 14> kReadSubcommands = {
    "status", "branch", "remote",   "reflog",   "log",      "diff",     "show",
    "fetch",  "blame",  "describe", "ls-files", "shortlog", "worktree", "rev-parse"};
// Compared as whole arguments. `git remote add origin` holds "add" and so loses the "Reads" card,
// falling through to the "could not work out" one.
constexpr std::array<std::string_view, 9> kChangingArguments = {
    "-d", "-D", "-m", "-M", "add", "prune", "remove", "set-url", "--delete"};
constexpr std::array<std::string_view, 6> kDefaultNames = {"main",   "prod",    "trunk",
                                                           "master", "release", "production"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool has(const Words& args, std::string_view word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

// Tells bundled short options from long ones: "-fd" is a cluster, "--force" is not. Without the
// second test the letter search below would find an 'f' or 'd' inside long option words.
bool is_cluster(std::string_view arg) { return arg.starts_with('-') && !arg.starts_with("--"); }

// Case matters here, since git gives -d and -D of `git branch` different meanings. "-fd" holds
// both 'f' and 'd'.
bool in_cluster(const Words& args, char letter) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return is_cluster(a) && a.find(letter) != std::string::npos;
    });
}

Words positional(const Words& args) {
    Words out;
    for (const auto& a : args)
        if (!a.starts_with('-')) out.push_back(a);
    return out;
}

// Starts the card with exactly one sentence in `will`; the delete and push paths replace, extend
// or append to it afterwards.
Decision card(std::string_view verb, L level, R reach, U undo, Words touches, std::string will) {
    return Decision{std::string(verb), level, reach, undo, std::move(touches), {std::move(will)}};
}

// Carries the verb along with the number so the two agree: 1 gives "1 commit exists", 3 gives "3
// commits exist". Callers pass counts above zero.
std::string commit_count(std::uint64_t count) {
    return count == 1 ? std::string("1 commit exists") : fmt::format("{} commits exist", count);
}

// The wording rests on how many commits live only on each named branch. A count of zero, a count
// above zero and no count at all are three different cases, and the last must not be read as zero.
Decision branch_delete(const Words& args, const FolderFacts& facts) {
    const bool force = has(args, "-D") || has(args, "--force") || in_cluster(args, 'D');
    const Words branches = positional(args);
    // The empty sentence is a placeholder; each path below assigns `will` before returning.
    Decision d = card("Deletes", L::Careful, R::Machine, U::Effort, branches, "");
    bool all_found = true;
    for (const auto& branch : branches) {
        auto it = facts.commits_only_on.find(branch);
        if (it == facts.commits_only_on.end()) {
            all_found = false;
            continue;
        }
        // The first branch with commits of its own decides the card, forced or not. Deleting `a`
        // with count 0 and `b` with count 3 reports "3 commits exist only on b" as Critical.
        if (it->second > 0) {
            d.level = L::Critical;
            d.will = {
                fmt::format("{} only on {}: on no other branch, here or on a remote. Git keeps them for a "
                            "while after this, then they are gone.",
                            commit_count(it->second), branch)};
            return d;
        }
    }
    // Known zero counts outrank force, so -D on a branch whose commits are all elsewhere stays
    // Careful.
    if (all_found) {
        d.will = {"Deletes the branch. Every commit on it is also on another branch, so none is lost."};
    } else if (force) {
        // With a count missing, force removes git's own merge check, so the level rises. Without
        // force that check still stands and the card keeps Careful.
        d.level = L::Critical;
        d.will = {
            "Deletes the branch even if it is not merged. Commits only on it are kept by git for a while, "
            "then gone."};
    } else {
        d.will = {"Deletes the branch. Git refuses if it is not merged."};
    }
    return d;
}

// Reads the words as git does: the first is the remote, the rest are refspecs. The outcomes are
// tried from worst to mildest: delete, force, default branch, plain push.
Decision push(const Words& args, const FolderFacts& facts) {
    const Words words = positional(args);
    const std::string remote = words.empty() ? std::string("the remote") : words.front();
    const Words refspecs = words.empty() ? Words() : Words(words.begin() + 1, words.end());
    // A refspec with nothing before the colon deletes its target, as in ":topic". The length test
    // leaves out a lone ":", which asks git to push matching branches.
    const bool deletes =
        has(args, "--prune") || has(args, "--delete") || has(args, "--mirror") || in_cluster(args, 'd') ||
        std::any_of(refspecs.begin(), refspecs.end(),
                    [](const std::string& r) { return r.size() >= 2 && r.starts_with(':'); });
    // The prefix test also takes in variants such as --force-with-lease. A leading '+' forces a
    // single refspec, so "+main" counts without any option.
    const bool force =
        std::any_of(args.begin(), args.end(),
                    [](const std::string& a) { return a.size() >= 7 && a.starts_with("--force"); }) ||
        in_cluster(args, 'f') || std::any_of(refspecs.begin(), refspecs.end(), [](const std::string& r) {
            return r.starts_with('+');
        });
    Words targets;
    for (const auto& r : refspecs) {
        // Turns ":topic" into "topic" and "+main" into "main". A colon in the middle, as in
        // "HEAD:main", stays and is split further down.
        std::string_view t = r;
        while (!t.empty() && (t.front() == ':' || t.front() == '+')) t.remove_prefix(1);
        targets.emplace_back(t);
    }
    Words touches{remote};
    touches.insert(touches.end(), targets.begin(), targets.end());

    if (deletes) {
        Decision d = card("Deletes", L::Critical, R::Outside, U::None, touches,
                          fmt::format("Deletes a branch on {}.", remote));
        bool found = false;
        for (const auto& target : targets) {
            // The key must have the form "origin/topic", the one under which the fact gathering
            // stores remote branches.
            auto it = facts.commits_only_on.find(fmt::format("{}/{}", remote, target));
            if (it == facts.commits_only_on.end()) continue;
            found = true;
            // One target with commits of its own settles it, and its loss is added as a second
            // sentence after "Deletes a branch on ...".
            if (it->second > 0) {
                d.will.push_back(
                    fmt::format("{} only on {}/{}: on no other branch, here or there. They are gone for "
                                "everyone.",
                                commit_count(it->second), remote, target));
                return d;
            }
        }
        if (found)
            d.will.push_back(
                "Its commits are also on another branch, so none is lost. Other people's work on it "
                "stops having a home.");
        else
            d.will.front() += " Commits that exist only there are gone for everyone.";
        return d;
    }
    if (force)
        return card(
            "Force-pushes", L::Critical, R::Outside, U::None, touches,
            fmt::format("Overwrites history on {}. Commits other people pushed there can be lost.", remote));

    // Without refspecs the branch comes from the folder facts. When those do not know it either,
    // the card turns Critical, since the push might reach the default branch.
    Words pushed = targets;
    if (refspecs.empty()) {
        if (!facts.current_branch)
            return card(
                "Pushes", L::Critical, R::Outside, U::Unknown, {remote},
                fmt::format("Pushes the current branch to {}. Trelvin did not check which branch that is.",
                            remote));
        pushed = {*facts.current_branch};
        touches = {remote, *facts.current_branch};
    }
    for (const auto& branch : pushed) {
        // The part after the colon is where the commits land: "HEAD:main" goes to "main", while
        // plain "topic" is its own destination.
        const auto colon = branch.rfind(':');
        const std::string destination = colon == std::string::npos ? branch : branch.substr(colon + 1);
        bool is_default = false;
        if (facts.default_branch) {
            is_default = destination == *facts.default_branch;
        } else {
            const auto slash = destination.rfind('/');
            is_default = among(kDefaultNames,
                               slash == std::string::npos ? destination : destination.substr(slash + 1));
        }
        // One default branch among several destinations is enough for the Critical card.
        if (is_default)
            return card(
                "Pushes", L::Critical, R::Outside, U::Effort, touches,
                fmt::format("Pushes to {}, the default branch on {}. If that branch deploys, this deploys.",
                            destination, remote));
    }
    return card("Pushes", L::Careful, R::Outside, U::Effort, touches,
                fmt::format("Pushes commits to {}. Other people can see and pull them.", remote));
}

}  // namespace

// Expects `args` to hold only the words after the subcommand. The first matching branch wins, and
// whatever matches none ends at the unknown card.
Decision describe_git_call(std::string_view sub, const std::vector<std::string>& args,
                           const FolderFacts& facts) {
    const std::string s(sub);
    if (s == "add" || s == "tag" || s == "mv" || s == "commit" || s == "switch")
        return card("Commits", L::Careful, R::Worktree, U::Effort, {}, std::string(kCommitsText));
    if (s == "checkout") {
        // "." or "--" marks the form that overwrites files. `git checkout -- a.txt` lists a.txt as
        // touched, because "--" itself is dropped as an option.
        if (has(args, ".") || has(args, "--"))
            return card("Discards", L::Critical, R::Worktree, U::None, positional(args),
                        std::string(kDiscardText));
        return card("Commits", L::Careful, R::Worktree, U::Effort, {}, std::string(kCommitsText));
    }
    if (s == "restore")
        return card("Discards", L::Critical, R::Worktree, U::None, positional(args),
                    std::string(kDiscardText));
    if (s == "reset" && has(args, "--hard"))
        return card("Discards", L::Critical, R::Worktree, U::None, {},
                    "Throws away every uncommitted change in the folder.");
    // Accepts bundled forms such as -fd. Without force the command is on no other list, so a dry
    // run gets the unknown card.
    if (s == "clean" && (has(args, "--force") || in_cluster(args, 'f')))
        return card("Deletes", L::Critical, R::Worktree, U::None, {},
                    "Deletes files git does not track. Git cannot bring them back.");
    if (s == "stash") {
        const Words p = positional(args);
        if (!p.empty() && (p.front() == "clear" || p.front() == "drop"))
            return card("Deletes", L::Critical, R::Worktree, U::None, {}, "Deletes stashed changes.");
        return card("Commits", L::Careful, R::Worktree, U::Effort, {}, std::string(kCommitsText));
    }
    if (s == "merge" || s == "pull" || s == "revert" || s == "cherry-pick" || s == "am")
        return card("Merges", L::Careful, R::Worktree, U::Effort, positional(args),
                    std::string(kHistoryText));
    if (s == "rebase")
        return card("Rewrites", L::Careful, R::Worktree, U::Effort, positional(args),
                    std::string(kHistoryText));
    // Has to come before the read list, which also holds "branch".
    if (s == "branch" && (has(args, "--delete") || has(args, "-d") || has(args, "-D") ||
                          in_cluster(args, 'd') || in_cluster(args, 'D')))
        return branch_delete(args, facts);
    if (s == "push") return push(args, facts);
    if (among(kReadSubcommands, s)) {
        const bool changes = std::any_of(args.begin(), args.end(),
                                         [](const std::string& a) { return among(kChangingArguments, a); });
        if (!changes) return card("Reads", L::Routine, R::Worktree, U::Nothing, {}, std::string(kReadsText));
    }
    return unknown_decision();
}

}  // namespace trelvin::app::approvals
