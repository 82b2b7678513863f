/*
 * Installs, adds, lists, updates and removes skill folders. Install, add and remove share
 * change_roots, which writes the configuration and then reloads it; they and the update end by
 * refreshing the links, which has to come last because it reads the configuration in force. An
 * install goes through address, clone, check of the inner path, skill count and only then the
 * change of the list, so a failed check leaves the configuration alone. A finished clone stays on
 * disk, and a later install of the same address uses it again.
 */
#include "skills/repos.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "async/mutex.hpp"
#include "config/edit.hpp"
#include "error/error.hpp"
#include "error/try.hpp"
#include "paths/paths.hpp"
#include "skills/discovery.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::skills {

namespace fs = std::filesystem;
namespace core_skills = trelvin::skills;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the argument, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Compares the paths as written, without resolving ".." or links. install_skills resolves both
// sides first; links_into compares the stored target as it stands.
bool lies_inside(const fs::path& folder, const fs::path& path) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

std::string display(const fs::path& path) { return util::from_utf8_lossy(path.native()); }

// Follows links, so a link that leads nowhere counts as missing.
bool exists_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Errors are dropped because the callers use it to clean up after a failure they already report or
// settle themselves.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::vector<std::string> roots_text(const auto& config) {
    std::vector<std::string> out;
    for (const auto& root : config->skills.roots) out.push_back(root.string());
    return out;
}

// roots, reload: the steps every change of the list shares.
boost::asio::awaitable<std::expected<void, std::string>> change_roots(SkillServices& services,
                                                                      fs::path folder, bool add) {
    auto write = [folder = std::move(folder), add] { return config::set_skill_roots(folder, add); };
    auto written = co_await services.runtime->run_blocking(std::move(write));
    // A failed write ends here, before the reload, so the configuration in force stays as it was.
    if (!written) co_return std::unexpected(written.error().message());
    co_return co_await reload_skills_settings(services);
}

// The git failure's sentence: git's own message, or the runner's text
// when git was ended or could not start.
std::string git_failure(std::string_view lead, const git::GitFailure& failure) {
    return std::string(lead) + std::string(trim(failure.text));
}

// A downloaded repository's attributes may name any filter driver: the
// person's own git filters do not run on its files.
boost::asio::awaitable<std::expected<void, std::string>> without_filters(git::GitCall& call,
                                                                         std::string_view lead) {
    auto overrides = co_await git::filter_overrides(call.folder);
    if (!overrides) co_return std::unexpected(std::string(lead) + overrides.error());
    // Git takes options of its own only ahead of the subcommand, so the overrides go to the front:
    // for "pull --ff-only" they land before "pull". call.folder must be set before this function
    // is called, since the overrides are worked out for that folder.
    call.args.insert(call.args.begin(), overrides->begin(), overrides->end());
    co_return std::expected<void, std::string>{};
}

// Clones into a fresh sibling and renames it into place once git is done,
// so nobody finds a half-made clone and a failure leaves nothing behind.
boost::asio::awaitable<std::expected<void, std::string>> clone_into(SkillServices& services,
                                                                    const fs::path& repos,
                                                                    const fs::path& target,
                                                                    const RepoAddress& address,
                                                                    std::chrono::milliseconds limit) {
    auto make = [repos, name = target.filename().string()]() -> std::expected<fs::path, std::string> {
        std::error_code ec;
        fs::create_directories(repos, ec);
        if (ec) return std::unexpected(display(repos) + ": " + os_error_text(ec.value()));
        // The part folder sits beside the target, which keeps the later rename within one folder.
        // Its leading dot keeps it apart from finished clones, because repo_folder_name refuses
        // names that begin with one. For "owner-repo" the pattern is ".owner-repo.part-XXXXXX".
        std::string pattern = (repos / ("." + name + ".part-XXXXXX")).string();
        // mkdtemp replaces the X's in place, so afterwards the pattern holds the real folder name.
        if (!::mkdtemp(pattern.data())) return std::unexpected(display(repos) + ": " + os_error_text(errno));
        return fs::path(pattern);
    };
    auto made = co_await services.runtime->run_blocking(std::move(make));
    const fs::path part = CO_TRY(std::move(made));
    git::GitCall call;
    call.folder = repos;
    auto filtered = co_await without_filters(call, "git clone failed: ");
    if (!filtered) {
        // The part folder exists by now, so this early way out has to remove it as well.
        co_await services.runtime->run_blocking([part] { remove_quietly(part); });
        co_return std::unexpected(std::move(filtered.error()));
    }
    for (const char* a : {"clone", "--depth", "1"}) call.args.emplace_back(a);
    if (address.branch) {
        call.args.push_back("--branch");
        call.args.push_back(*address.branch);
    }
    // Ends the options, so the address and the folder can only be read as plain arguments.
    call.args.push_back("--");
    call.args.push_back(address.repo);
    // Git clones into an existing folder as long as it is empty, which the fresh part folder is.
    call.args.push_back(part.string());
    call.limit = limit;
    auto cloned = co_await git::git_call(std::move(call));
    auto settle = [part, target, ok = cloned.has_value()]() -> std::expected<void, std::string> {
        // A failed clone is only cleaned up here and answers success; the git error is reported
        // once the cleanup is done.
        if (!ok) {
            remove_quietly(part);
            return {};
        }
        if (::rename(part.c_str(), target.c_str()) == 0) return {};
        // Saved first, because removing the part folder can overwrite errno.
        const int err = errno;
        remove_quietly(part);
        // Another install of the same repository finished first: its clone is used.
        if (exists_followed(target)) return {};
        return std::unexpected(display(target) + ": " + os_error_text(err));
    };
    auto settled = co_await services.runtime->run_blocking(std::move(settle));
    // Git's failure is looked at before the settled result, which says nothing about it.
    if (!cloned) co_return std::unexpected(git_failure("git clone failed: ", cloned.error()));
    co_return settled;
}

// The links in the personal agent folders whose stored target begins with
// `removed`.
std::vector<fs::path> links_into(fs::path removed) {
    // A folder listed with its trailing "/" holds the same links.
    if (!removed.has_filename() && removed.has_relative_path()) removed = removed.parent_path();
    std::vector<fs::path> links;
    for (const fs::path& dir : core_skills::personal_agent_skill_dirs()) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        std::size_t seen = 0;
        for (; !ec && it != end && seen < core_skills::kMaxListedEntries; it.increment(ec), ++seen) {
            std::error_code lec;
            if (!it->is_symlink(lec) || lec) continue;
            // Reads the target as stored, without resolving it, so links into a folder that is
            // already gone from the disk are found too.
            const fs::path stored = fs::read_symlink(it->path(), lec);
            // An empty path is a prefix of every path: without the test for it, each link in these
            // folders would match.
            if (lec || removed.empty() || !lies_inside(removed, stored)) continue;
            links.push_back(it->path());
        }
    }
    return links;
}

// The names still found, leaving out whatever is reached through `skip`:
// each root on its own, so a link under judgement cannot hide another
// folder's skill of the same name.
std::vector<std::string> names_found_without(const std::vector<core_skills::SkillRoot>& roots,
                                             const std::vector<fs::path>& skip) {
    std::vector<std::string> names;
    for (const auto& root : roots) {
        for (const auto& skill : core_skills::discover_skills({root})) {
            const fs::path at(skill.path);
            const bool through = std::any_of(skip.begin(), skip.end(),
                                             [&](const fs::path& link) { return lies_inside(link, at); });
            // The same name may be added several times; the caller only asks whether it occurs.
            if (!through) names.push_back(skill.name);
        }
    }
    return names;
}

}  // namespace

// "R/tree/main/a/b/" gives trimmed "R/tree/main/a/b", repo "R", branch "main" and path "a/b".
// Without "/tree/" the branch and the path stay unset, and the clone then takes the repository's
// default branch.
RepoAddress split_address(std::string_view pasted) {
    std::string_view text = trim(pasted);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    RepoAddress out;
    out.trimmed = std::string(text);
    const auto tree = text.find("/tree/");
    if (tree == std::string_view::npos) {
        out.repo = out.trimmed;
        return out;
    }
    out.repo = std::string(text.substr(0, tree));
    const std::string_view rest = text.substr(tree + 6);
    const auto slash = rest.find('/');
    // With no further slash the position is npos, and substr takes the whole rest as the branch.
    out.branch = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash + 1));
    return out;
}

// The last two pieces between "/" and ":" make the name: "host:owner/repo.git" loses its ending,
// splits into "host", "owner" and "repo", and gives "owner-repo". A single piece is used alone,
// and other characters than those allowed below turn into "-".
std::expected<std::string, std::string> repo_folder_name(std::string_view repo) {
    while (repo.ends_with(".git")) repo.remove_suffix(4);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is closed as well; there is
    // therefore at least one piece, even for empty text.
    for (std::size_t i = 0; i <= repo.size(); ++i) {
        if (i == repo.size() || repo[i] == '/' || repo[i] == ':') {
            pieces.push_back(repo.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string name;
    if (pieces.size() >= 2) name = std::string(pieces[pieces.size() - 2]) + "-";
    name += pieces.back();
    for (char& c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) c = '-';
    }
    // Refusing a leading dot also rules out "." and "..", which would make the target the repos
    // folder or its parent.
    if (name.empty() || name.front() == '.') return std::unexpected(std::string(kNoRepoName));
    return name;
}

boost::asio::awaitable<std::expected<SkillsFolder, std::string>> install_skills(
    SkillServices& services, std::string url, std::chrono::milliseconds limit) {
    const RepoAddress address = split_address(url);
    // Judged on the repository part alone, after the branch and path are split off. Spaces around
    // the pasted text are already trimmed, so one found here is inside the address.
    const bool scheme = address.repo.starts_with("https://") || address.repo.starts_with("git@");
    if (!scheme || std::any_of(address.repo.begin(), address.repo.end(), is_space))
        co_return std::unexpected(std::string(kPasteAddress));
    const std::string name = CO_TRY(repo_folder_name(address.repo));
    const fs::path repos = core_skills::installed_repos_dir();
    const fs::path target = repos / name;
    // Lambdas are named before they are awaited: g++ 12 mishandles
    // temporaries inside a co_await expression.
    // One clone at a time in this process: a second install of the same
    // address waits and then finds the first one's folder.
    static async::Mutex cloning;
    // Taken before the look at the target, so that looking and cloning are one step for other
    // installs in this process.
    auto held = co_await cloning.lock();
    auto look = [target] { return exists_followed(target); };
    const bool present = co_await services.runtime->run_blocking(std::move(look));
    if (!present) {
        auto cloned = co_await clone_into(services, repos, target, address, limit);
        CO_TRY_VOID(cloned);
    }
    held.unlock();
    fs::path folder = target;
    // Joining an absolute path replaces the folder outright: a path of "/x" makes it "/x", which
    // the check below then finds outside the clone.
    if (address.path) folder /= *address.path;
    // Resolved paths: a link inside the clone may not lead out of it.
    auto judge = [target, folder, path = address.path]() -> std::expected<std::size_t, std::string> {
        if (path) {
            std::string_view rest = *path;
            while (true) {
                const auto slash = rest.find('/');
                // Each component is tested as text before anything is resolved, so "a/../b" is
                // refused although it would end inside the clone.
                if (rest.substr(0, slash) == "..") return std::unexpected(std::string(kPathLeaves));
                if (slash == std::string_view::npos) break;
                rest.remove_prefix(slash + 1);
            }
        }
        std::error_code ec;
        // Both sides are resolved, as the repos folder may itself be reached through a link. The
        // weak form accepts a path whose last parts do not exist, so such a path does not fail at
        // this step.
        const fs::path top = fs::weakly_canonical(target, ec);
        if (ec) return std::unexpected(std::string(kPathLeaves));
        const fs::path inner = fs::weakly_canonical(folder, ec);
        if (ec || !lies_inside(top, inner)) return std::unexpected(std::string(kPathLeaves));
        return core_skills::count_skills(folder);
    };
    auto judged = co_await services.runtime->run_blocking(std::move(judge));
    const std::size_t count = CO_TRY(std::move(judged));
    if (count == 0)
        co_return std::unexpected("No skills in " + address.trimmed +
                                  " — a skill is a folder with a SKILL.md in it.");
    // What is recorded is the folder with its inner path, so an address that names a subfolder
    // adds that subfolder and not the whole clone.
    auto changed = co_await change_roots(services, folder, true);
    CO_TRY_VOID(changed);
    (void)co_await refresh_skill_catalog(services);
    co_return SkillsFolder{display(folder), count, true};
}

// For /a/b/c it looks for .git in /a/b/c, /a/b, /a and /. Any kind of entry counts, since a linked
// worktree has a file there instead of a folder. A relative path is followed only to its first
// component, and the step limit bounds the walk.
bool in_git_checkout(const fs::path& folder) {
    fs::path at = folder;
    for (int steps = 0; steps < 4096; ++steps) {
        struct stat st {};
        if (::stat((at / ".git").c_str(), &st) == 0) return true;
        if (!at.has_relative_path() && !at.empty()) return false;
        const fs::path up = at.parent_path();
        if (up == at || up.empty()) return false;
        at = up;
    }
    return false;
}

boost::asio::awaitable<json::ordered_json> skills_folders(SkillServices& services) {
    const auto config = co_await services.config->current();
    auto list = [roots = roots_text(config)] {
        json::ordered_json out = json::ordered_json::array();
        // The root is passed on as the configuration has it, not resolved.
        for (const auto& root : roots)
            out.push_back(
                write_skills_folder({root, core_skills::count_skills(root), in_git_checkout(root)}));
        return out;
    };
    co_return co_await services.runtime->run_blocking(std::move(list));
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> add_skills_folder(
    SkillServices& services, std::optional<std::string> path, files::FolderChooser& chooser) {
    if (!path) {
        auto answer = co_await chooser.choose_folder_dialog();
        auto chosen = CO_TRY(std::move(answer));
        // A chooser closed without a choice is answered with null, not with an error, and nothing
        // is changed.
        if (!chosen) co_return json::ordered_json(nullptr);
        path = std::move(*chosen);
    }
    const std::string text(trim(*path));
    // The folder is judged before the list is touched, so one that is missing or holds no skill is
    // never written to the configuration.
    auto judge = [text]() -> std::expected<std::size_t, std::string> {
        if (!is_folder(text)) return std::unexpected(text + " is not a folder.");
        const std::size_t count = core_skills::count_skills(text);
        if (count == 0)
            return std::unexpected("No skills found under " + text +
                                   " — a skill is a folder with a SKILL.md in it.");
        return count;
    };
    auto judged = co_await services.runtime->run_blocking(std::move(judge));
    const std::size_t count = CO_TRY(std::move(judged));
    fs::path folder(text);
    auto changed = co_await change_roots(services, std::move(folder), true);
    CO_TRY_VOID(changed);
    (void)co_await refresh_skill_catalog(services);
    auto test = [text] { return in_git_checkout(text); };
    const bool git = co_await services.runtime->run_blocking(std::move(test));
    co_return write_skills_folder({text, count, git});
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> remove_skills_folder(
    SkillServices& services, std::string path) {
    fs::path folder(path);
    auto changed = co_await change_roots(services, std::move(folder), false);
    CO_TRY_VOID(changed);
    // Fetched after the change, so the roots used below no longer hold the removed folder.
    const auto config = co_await services.config->current();
    auto clean = [path, roots = roots_text(config)] {
        // The refresh drops only links that dangle or are switched off, and a removed folder
        // usually still exists on disk, so its links have to be cleared here.
        const std::vector<fs::path> links = links_into(path);
        const auto names = names_found_without(core_skills::skill_roots(std::nullopt, roots), links);
        for (const fs::path& link : links) {
            const std::string name = util::from_utf8_lossy(link.filename().native());
            // If the links x and y lead into the removed folder and another root still yields a
            // skill x, only y is unlinked.
            if (std::find(names.begin(), names.end(), name) == names.end()) ::unlink(link.c_str());
        }
    };
    co_await services.runtime->run_blocking(std::move(clean));
    (void)co_await refresh_skill_catalog(services);
    co_return json::ordered_json(nullptr);
}

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> update_skills_folder(
    SkillServices& services, std::string path, std::chrono::milliseconds limit) {
    git::GitCall call;
    call.folder = path;
    // With --ff-only git refuses the pull when the local history has diverged, instead of making a
    // merge commit.
    call.args = {"pull", "--ff-only"};
    call.limit = limit;
    call.person_started = true;
    auto filtered = co_await without_filters(call, "git pull failed: ");
    CO_TRY_VOID(filtered);
    auto pulled = co_await git::git_call(std::move(call));
    if (!pulled) co_return std::unexpected(git_failure("git pull failed: ", pulled.error()));
    (void)co_await refresh_skill_catalog(services);
    // Counted after the pull, which may have added or dropped skills.
    auto count_now = [path] { return core_skills::count_skills(path); };
    const std::size_t count = co_await services.runtime->run_blocking(std::move(count_now));
    co_return write_skills_folder({path, count, true});
}

}  // namespace trelvin::app::skills
