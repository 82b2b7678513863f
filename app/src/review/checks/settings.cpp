/*
 * Reads and writes the table of check settings and works out the key under which a folder's
 * setting is stored. folder_check_setting loads the table, asks check_settings_key for the key and
 * falls back to the default, which is off. Linked worktrees share the setting of their main
 * repository, which main_repository finds by following git's link files in both directions.
 */
#include "review/checks/settings.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "review/settings_file.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"

namespace trelvin::app::review {

json::ReadResult<void> read_value(const json::Node& node, SpaceCheck& out) {
    return json::read_record(node, "struct SpaceCheck",
                             {json::required("on", out.on), json::optional("command", out.command)});
}

CheckSettings check_settings_from_text(std::string_view text) {
    auto table = json::from_text<CheckSettings>(text, {.duplicates = json::Duplicates::KeepLast});
    if (!table) return {};
    return std::move(*table);
}

CheckSettings load_check_settings() {
    return load_settings_table<SpaceCheck>(paths::data_dir() / kChecksFile);
}

SpaceCheck space_check_setting(std::string_view group) {
    CheckSettings table = load_check_settings();
    auto it = table.find(std::string(group));
    return it == table.end() ? SpaceCheck{} : it->second;
}

namespace {

namespace fs = std::filesystem;

// A ".git" file or a worktree's back-link is one short line.
constexpr std::size_t kMaxGitLinkBytes = 4096;

std::optional<std::string> first_line(const fs::path& path) {
    // In an ordinary repository ".git" is a directory and not a regular file, so this gives none
    // and main_repository stops at its first test.
    auto text = util::read_regular_file(path, kMaxGitLinkBytes, util::FinalLink::Refuse);
    if (!text) return std::nullopt;
    std::string_view line(*text);
    line = line.substr(0, line.find('\n'));
    line = util::trim(line);
    if (line.empty()) return std::nullopt;
    return std::string(line);
}

std::optional<fs::path> real(const fs::path& path) {
    std::error_code ec;
    auto out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// The main repository of a linked worktree at `folder`, read from git's own
// files: the ".git" file names the worktree's folder inside the main
// repository's ".git/worktrees/", whose "gitdir" must name this folder's
// ".git" back. A ".git" file that points elsewhere without that link back
// is a repository of its own.
std::optional<fs::path> main_repository(const fs::path& folder) {
    auto line = first_line(folder / ".git");
    if (!line || !line->starts_with("gitdir:")) return std::nullopt;
    // Drops the seven characters of "gitdir:". A relative path counts from the folder that holds
    // the ".git" file, not from the process's working directory.
    fs::path named(std::string(util::trim(std::string_view(*line).substr(7))));
    if (named.is_relative()) named = folder / named;
    auto worktree_dir = real(named);
    // Only a folder directly under "worktrees" goes on. A submodule's ".git" file usually points
    // below "modules", so a submodule keeps a key of its own.
    if (!worktree_dir || worktree_dir->parent_path().filename() != "worktrees") return std::nullopt;
    auto back = first_line(*worktree_dir / "gitdir");
    auto own = real(folder / ".git");
    if (!back || !own) return std::nullopt;
    // Both sides are compared as canonical paths, so a link back spelled through a symbolic link
    // still matches. A copied worktree folder fails here, because the link back names the
    // original's ".git".
    auto back_real = real(fs::path(*back).is_relative() ? *worktree_dir / *back : fs::path(*back));
    if (!back_real || *back_real != *own) return std::nullopt;
    auto common = real(worktree_dir->parent_path().parent_path());
    if (!common) return std::nullopt;
    // For /src/app/.git/worktrees/fix the common folder is /src/app/.git and the result is
    // /src/app. A bare repository such as /src/app.git has no ".git" folder to step out of and is
    // returned itself.
    return common->filename() == ".git" ? common->parent_path() : *common;
}

}  // namespace

std::string check_settings_key(const fs::path& folder) {
    auto own = real(folder);
    // A folder that cannot be resolved, such as one already deleted, still gets a key, made from
    // its path text without following links.
    if (!own) return fs::absolute(folder).lexically_normal().string();
    if (auto repository = main_repository(*own)) return repository->string();
    return own->string();
}

SpaceCheck folder_check_setting(const fs::path& folder, std::string_view group) {
    const CheckSettings table = load_check_settings();
    const std::string key = check_settings_key(folder);
    if (auto it = table.find(key); it != table.end()) return it->second;
    // Reached only when the key has no entry: a stored choice, even one that is off, has already
    // been returned and ends the notice for that repository. An old entry that was off needs no
    // word, since the default returned below is off too.
    if (auto old = table.find(std::string(group)); !group.empty() && old != table.end() && old->second.on)
        util::tell_person(
            fmt::format("checks-by-name:{}", group),
            fmt::format("Checks after turns are now set per repository folder. They were on for "
                        "spaces named \"{}\"; turn them on again in Ship for {} if you want them "
                        "there.",
                        group, key),
            (paths::data_dir() / kChecksFile).string());
    return SpaceCheck{};
}

std::string check_settings_text(const CheckSettings& table) {
    json::ordered_json out = json::ordered_json::object();
    for (const auto& [group, setting] : table)
        out[group] = {{"on", setting.on}, {"command", setting.command}};
    auto text = json::write_pretty(out);
    // Every text here came out of JSON or the tab record, so it is UTF-8.
    return text ? std::move(*text) : std::string("{}");
}

std::expected<void, std::string> set_space_check(const std::string& group, SpaceCheck choice) {
    // folder_check_setting finds the choice again only if `group` is the key that
    // check_settings_key gives for the folder; a choice stored under a bare group name is seen by
    // space_check_setting.
    return put_space_setting(paths::data_dir() / kChecksFile, group, std::move(choice), &check_settings_text);
}

}  // namespace trelvin::app::review
