#include "agents/versions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/semver.hpp"
#include "util/text.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

fs::path agent_install_dir(std::string_view key) { return paths::data_dir() / "agents" / fs::path(key); }

fs::path npm_bin_path(const fs::path& folder, std::string_view program) {
    return folder / "node_modules" / ".bin" / fs::path(program);
}

bool is_version(std::string_view text) {
    return text.size() <= 64 && util::parse_semver(text, util::VersionSyntax::Plain).has_value();
}

bool version_is_newer(std::string_view a, std::string_view b) {
    // Loose reading never fails.
    auto va = util::parse_semver(a, util::VersionSyntax::Loose);
    auto vb = util::parse_semver(b, util::VersionSyntax::Loose);
    return util::compare_semver(*va, *vb) > 0;
}

std::optional<std::string> read_version_field(const json::ordered_json& value) {
    const std::string* text = json::find_string_member(value, "version");
    if (!text || !is_version(*text)) return std::nullopt;
    return *text;
}

std::optional<std::string> read_package_json(const fs::path& path, std::string_view expected_name) {
    auto text = util::read_file(path);
    if (!text) return std::nullopt;
    auto value = json::read(*text, {.duplicates = json::Duplicates::KeepLast});
    if (!value || !value->is_object()) return std::nullopt;
    auto name = value->find("name");
    if (name == value->end() || !name->is_string() || name->get_ref<const std::string&>() != expected_name)
        return std::nullopt;
    auto version = value->find("version");
    if (version == value->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

std::optional<std::string> install_folder_version(std::string_view key, std::string_view program) {
    // Compared component by component, as paths are: "a//b" and "a/./b"
    // name the same place as "a/b".
    auto components = [](const fs::path& path) {
        std::vector<fs::path> out;
        for (const fs::path& c : path)
            if (!c.empty() && c != ".") out.push_back(c);
        return out;
    };
    const auto base = components(agent_install_dir(key));
    const auto path = components(fs::path(program));
    if (path.size() <= base.size() || !std::equal(base.begin(), base.end(), path.begin()))
        return std::nullopt;
    std::string first = path[base.size()].string();
    if (!util::is_valid_utf8(first)) return std::nullopt;
    return first;
}

std::optional<std::string> adapter_version(std::string_view key, const AdapterCommand& command) {
    std::optional<std::string> found;
    for (const std::string& arg : command.args) {
        if (std::size_t at = arg.find("=="); at != std::string::npos) {
            found = arg.substr(at + 2);
            break;
        }
    }
    if (!found) found = install_folder_version(key, command.program);
    if (!found || !is_version(*found)) return std::nullopt;
    return found;
}

std::string npm_registry_url() {
    const char* set = std::getenv("TRELVIN_NPM_REGISTRY_URL");
    std::string url = set && *set ? std::string(set) : std::string(kPublicNpmRegistry);
    if (!url.ends_with('/')) url += '/';
    return url;
}

Result<std::vector<std::string>> npm_install_args(const fs::path& prefix, std::string_view package,
                                                  std::string_view version, std::string_view registry) {
    if (!is_version(version))
        return std::unexpected(CoreError::provider(fmt::format("{} is not a version", version)));
    std::vector<std::string> args = {"install", "--prefix", prefix.string(), "--no-audit", "--no-fund"};
    if (package != "opencode-ai") args.emplace_back("--ignore-scripts");
    args.emplace_back("--registry");
    args.emplace_back(registry);
    args.push_back(fmt::format("{}@{}", package, version));
    return args;
}

}  // namespace trelvin::agents
