#include "git/facts.hpp"

#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <charconv>

#include "git/branch_names.hpp"
#include "git/runner.hpp"
#include "util/text.hpp"

namespace trelvin::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A base that can stand as a refspec of `git fetch`.
bool usable_base(std::string_view name) { return !name.empty() && valid_branch_name(name).has_value(); }

}  // namespace

asio::awaitable<bool> revision_exists(fs::path folder, std::string revision) {
    std::vector<std::string> args = {"rev-parse", "--verify", "--quiet", "--end-of-options",
                                     std::move(revision)};
    auto found = co_await run_git(std::move(folder), std::move(args));
    co_return found.has_value();
}

namespace {

using namespace asio::experimental::awaitable_operators;

// The base, and whether origin/<base> is known to be missing (the fallback "main" after
// origin/main was looked for and not found).
struct FoundBase {
    std::string name;
    bool origin_missing = false;
};

// origin/HEAD's branch when `head` names a usable one.
std::optional<std::string> origin_head_branch(const GitResult& head) {
    if (!head) return std::nullopt;
    std::string_view name = *head;
    while (name.starts_with("origin/")) name.remove_prefix(7);
    // The remote's HEAD is chosen by whoever controls the remote.
    if (!usable_base(name)) return std::nullopt;
    return std::string(name);
}

asio::awaitable<FoundBase> origin_fallback(fs::path folder) {
    // Both looked for at once; origin/main still goes first.
    auto [main, master] =
        co_await (revision_exists(folder, "origin/main") && revision_exists(folder, "origin/master"));
    if (main) co_return FoundBase{"main"};
    if (master) co_return FoundBase{"master"};
    co_return FoundBase{"main", true};
}

// The configured base and origin/HEAD are asked for at once: the second is
// needed whenever nothing is configured, which is most repositories.
asio::awaitable<FoundBase> find_base(fs::path folder) {
    std::vector<std::string> config = {"config", "--get", "trelvin.base"};
    std::vector<std::string> head = {"rev-parse", "--abbrev-ref", "origin/HEAD"};
    auto [configured, origin_head] =
        co_await (run_git(folder, std::move(config)) && run_git(folder, std::move(head)));
    if (configured && usable_base(*configured)) co_return FoundBase{std::move(*configured)};
    if (auto name = origin_head_branch(origin_head)) co_return FoundBase{std::move(*name)};
    co_return co_await origin_fallback(std::move(folder));
}

}  // namespace

asio::awaitable<std::string> base_branch(fs::path folder) {
    co_return (co_await find_base(std::move(folder))).name;
}

asio::awaitable<std::string> default_branch(fs::path folder) {
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "origin/HEAD"};
    auto head = co_await run_git(folder, std::move(args));
    if (auto name = origin_head_branch(head)) co_return std::move(*name);
    co_return (co_await origin_fallback(std::move(folder))).name;
}

asio::awaitable<std::optional<std::string>> merge_base(fs::path folder) {
    auto base = co_await find_base(folder);
    std::vector<std::string> candidates;
    // A merge base with an origin branch known to be missing would only fail.
    if (!base.origin_missing) candidates.push_back("origin/" + base.name);
    candidates.push_back(base.name);
    for (const std::string& candidate : candidates) {
        std::vector<std::string> args = {"merge-base", "--end-of-options", candidate, "HEAD"};
        auto found = co_await run_git(folder, std::move(args));
        if (found) co_return std::move(*found);
    }
    co_return std::nullopt;
}

asio::awaitable<void> refresh_index(fs::path folder) {
    // -q: files that changed are no failure. A held index.lock fails at once.
    std::vector<std::string> args{"update-index", "-q", "--refresh"};
    (void)co_await run_git(std::move(folder), std::move(args));
}

asio::awaitable<std::optional<std::string>> diff_shortstat(fs::path folder) {
    auto base = co_await merge_base(folder);
    if (!base) co_return std::nullopt;
    std::vector<std::string> args{"diff", "--shortstat"};
    args.insert(args.end(), std::begin(kNoDiffPrograms), std::end(kNoDiffPrograms));
    args.insert(args.end(), {"--end-of-options", *base});
    auto stat = co_await run_git(std::move(folder), std::move(args));
    if (!stat) co_return std::nullopt;
    if (stat->empty()) co_return "no changes";
    co_return std::move(*stat);
}

asio::awaitable<std::expected<BranchList, std::string>> list_branches(fs::path folder) {
    BranchList list;
    std::vector<std::string> head = {"rev-parse", "--abbrev-ref", "HEAD"};
    auto current = co_await run_git(folder, std::move(head));
    if (!current) {
        // A repository without commits has no HEAD revision yet, but a branch.
        std::vector<std::string> unborn = {"symbolic-ref", "--short", "HEAD"};
        current = co_await run_git(folder, std::move(unborn));
        if (!current) co_return std::unexpected(std::move(current.error()));
    }
    list.current = std::move(*current);
    std::vector<std::string> locals = {"branch", "--format=%(refname:short)"};
    auto local = co_await run_git(folder, std::move(locals));
    if (local) list.local = split_lines(*local);
    std::vector<std::string> remotes = {"branch", "-r", "--format=%(refname:short)"};
    auto remote = co_await run_git(folder, std::move(remotes));
    if (remote)
        for (std::string& name : split_lines(*remote))
            if (!name.ends_with("/HEAD")) list.remote.push_back(std::move(name));
    co_return list;
}

asio::awaitable<std::optional<GithubRepo>> origin_github_repo(fs::path folder) {
    std::vector<std::string> args = {"remote", "get-url", "origin"};
    auto url = co_await run_git(std::move(folder), std::move(args));
    if (!url) co_return std::nullopt;
    co_return parse_github_remote(*url);
}

std::optional<GithubRepo> parse_github_remote(std::string_view url) {
    url = util::trim(url);
    const std::string prefixes[] = {
        "git@" + std::string(kGithubHost) + ":",
        "https://" + std::string(kGithubHost) + "/",
        "ssh://git@" + std::string(kGithubHost) + "/",
    };
    std::optional<std::string_view> rest;
    for (const std::string& prefix : prefixes) {
        if (url.starts_with(prefix)) {
            rest = url.substr(prefix.size());
            break;
        }
    }
    if (!rest) return std::nullopt;
    if (rest->size() > 3 && rest->ends_with(".git")) rest->remove_suffix(4);
    auto slash = rest->find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view owner = rest->substr(0, slash);
    std::string_view name = rest->substr(slash + 1);
    if (owner.empty() || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    return GithubRepo{std::string(owner), std::string(name)};
}

asio::awaitable<std::vector<std::string>> commit_subjects_since_base(fs::path folder, std::string base) {
    std::vector<std::string> args = {"log", "--pretty=%s", "--end-of-options", "origin/" + base + "..HEAD"};
    auto log = co_await run_git(std::move(folder), std::move(args));
    if (!log) co_return std::vector<std::string>{};
    co_return split_lines(*log);
}

asio::awaitable<std::expected<void, std::string>> push_branch(fs::path folder, std::string branch) {
    auto name = valid_branch_name(branch);
    if (!name) co_return std::unexpected(std::move(name.error()));
    std::string ref = "refs/heads/" + *name;
    // The person pushes from the window: the repository's pre-push hook runs.
    GitCall call{.folder = std::move(folder),
                 .args = {"push", "-u", "--end-of-options", "origin", ref + ":" + ref},
                 .person_started = true};
    auto pushed = co_await git_call(std::move(call));
    if (!pushed) co_return std::unexpected(std::move(pushed.error().text));
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::uint32_t> unpushed_count(fs::path folder) {
    std::vector<std::string> args = {"rev-list", "--count", "@{u}..HEAD"};
    auto count = co_await run_git(std::move(folder), std::move(args));
    if (!count) co_return 0;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(count->data(), count->data() + count->size(), n);
    if (ec != std::errc() || end != count->data() + count->size()) co_return 0;
    co_return n;
}

}  // namespace trelvin::git
