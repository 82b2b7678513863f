#include "files/tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "git/remote_space.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "walk/walker.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The object made directly, its keys in order: no look-up per key.
json::ordered_json entry_json(std::string path, std::string name, bool is_dir, std::uint64_t depth) {
    json::ordered_json::object_t object;
    object.reserve(4);
    object.emplace_back("path", std::move(path));
    object.emplace_back("name", std::move(name));
    object.emplace_back("is_dir", is_dir);
    object.emplace_back("depth", depth);
    return json::ordered_json(std::move(object));
}

}  // namespace

json::ordered_json to_json(const DirEntry& entry) {
    return entry_json(entry.path, entry.name, entry.is_dir, entry.depth);
}

json::ordered_json to_json(const std::vector<DirEntry>& entries) {
    json::ordered_json::array_t array;
    array.reserve(entries.size());
    for (const DirEntry& e : entries) array.push_back(to_json(e));
    return json::ordered_json(std::move(array));
}

json::ordered_json to_json(std::vector<DirEntry>&& entries) {
    json::ordered_json::array_t array;
    array.reserve(entries.size());
    for (DirEntry& e : entries)
        array.push_back(entry_json(std::move(e.path), std::move(e.name), e.is_dir, e.depth));
    entries.clear();
    return json::ordered_json(std::move(array));
}

namespace {

// Folders first, then by path in byte order; equal keys keep walk order.
void sort_listing(std::vector<DirEntry>& entries) {
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices, not entries, are moved about while sorting.
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const DirEntry& a = entries[x];
        const DirEntry& b = entries[y];
        if (a.is_dir != b.is_dir) return a.is_dir;
        if (int c = a.path.compare(b.path); c != 0) return c < 0;
        return x < y;
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

std::vector<DirEntry> walk_tree(async::Runtime& runtime, const fs::path& root, bool show_hidden) {
    walk::WalkOptions options;
    options.max_depth = kTreeDepthLimit;
    options.hidden = show_hidden;
    options.follow_links = false;
    options.ignore_files = true;
    options.skip_names = {".git"};
    // Sub-folders are read ahead on the walk pool; the visitor still sees
    // the entries in the order of a walk without helpers.
    options.runtime = &runtime;
    options.threads = kTreeWalkThreads;
    std::vector<DirEntry> entries;
    entries.reserve(1024);
    walk::walk(root, options, [&](const walk::Entry& e) {
        if (entries.size() >= kTreeEntryLimit) {
            std::fputs(
                fmt::format("warning: workspace tree truncated at {} entries\n", kTreeEntryLimit).c_str(),
                stderr);
            return walk::Visit::Stop;
        }
        entries.push_back(DirEntry{.path = util::from_utf8_lossy(e.path),
                                   .name = util::from_utf8_lossy(e.name),
                                   .is_dir = e.kind == walk::Kind::Dir,
                                   .depth = e.depth - 1});
        return walk::Visit::Continue;
    });
    sort_listing(entries);
    return entries;
}

}  // namespace

asio::awaitable<std::expected<std::vector<DirEntry>, std::string>> workspace_tree(async::Runtime& runtime,
                                                                                  fs::path root,
                                                                                  bool show_hidden) {
    auto job = [&runtime, root = std::move(root), show_hidden] {
        return walk_tree(runtime, root, show_hidden);
    };
    std::string failure;
    try {
        co_return co_await runtime.run_blocking(std::move(job));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return std::unexpected("listing failed: " + failure);
}

std::string remote_listing_command() {
    return fmt::format(
        "find . -mindepth 1 -maxdepth {} \\( -name .git -o -name node_modules -o -name target -o -name .venv "
        "-o -name dist -o -name build \\) -prune -o \\( -type f -o -type d \\) -print 2>/dev/null | head -n "
        "{}",
        kTreeDepthLimit, kTreeEntryLimit);
}

std::vector<DirEntry> read_remote_listing(std::string_view output) {
    std::vector<DirEntry> entries;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() < 2 || !line.starts_with("./")) continue;
        const std::string_view rest = util::trim(line.substr(2));
        if (rest.empty() || rest.starts_with('.')) continue;
        const std::size_t slash = rest.rfind('/');
        entries.push_back(
            DirEntry{.path = std::string(rest),
                     .name = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1)),
                     .is_dir = false,
                     .depth = static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '/'))});
    }
    // A folder is what something listed lies in.
    std::unordered_set<std::string_view> parents;
    for (const DirEntry& e : entries)
        if (auto slash = e.path.rfind('/'); slash != std::string::npos)
            parents.insert(std::string_view(e.path).substr(0, slash));
    for (DirEntry& e : entries) e.is_dir = parents.contains(e.path);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DirEntry& a, const DirEntry& b) { return a.path < b.path; });
    return entries;
}

asio::awaitable<std::expected<std::vector<DirEntry>, std::string>> remote_listing(
    ssh::SshWorkspace workspace, std::chrono::milliseconds limit) {
    const std::string host = workspace.host;
    auto run = co_await ssh::run_in_ssh_workspace(std::move(workspace), limit, remote_listing_command());
    if (!run) co_return std::unexpected(run.error().message());
    if (run->timed_out)
        co_return std::unexpected(
            fmt::format("{}: timed out after {}s", host,
                        std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    co_return read_remote_listing(run->output);
}

asio::awaitable<FileAnswer> list_files(sessions::SessionsManager& manager,
                                       std::shared_ptr<secrets::SecretBackend> secrets, AskpassSource askpass,
                                       bool show_hidden) {
    std::optional<sessions::RemoteSpace> remote;
    if (auto tab = co_await sessions::active_session(manager)) remote = (co_await tab->state.read())->remote;
    if (remote) {
        // The saved password comes from the keyring, which blocks.
        auto record = [space = git::RemoteSpace{remote->host, remote->path}, secrets] {
            return git::remote_space_record(space, *secrets);
        };
        auto workspace = co_await manager.runtime().run_blocking(std::move(record));
        if (workspace.password && askpass) workspace.askpass = askpass();
        auto listed = co_await remote_listing(std::move(workspace));
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        co_return to_json(std::move(*listed));
    }
    auto folder = co_await active_tab_folder(manager);
    if (!folder) co_return std::unexpected(std::string(kNoWorkspaceFolder));
    auto listed = co_await workspace_tree(manager.runtime(), std::move(*folder), show_hidden);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return to_json(std::move(*listed));
}

}  // namespace trelvin::app::files
