#include "review/checks/detect.hpp"

#include <sys/stat.h>

#include <array>

#include "json/reader.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::review {

namespace fs = std::filesystem;

namespace {

// Build files of this size are not the kind a check command comes from.
constexpr std::size_t kMaxMarkerFileBytes = std::size_t{16} << 20;

// Links followed, as the tools themselves would.
bool names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read_marker(const fs::path& path) {
    auto text = util::read_regular_file(path, kMaxMarkerFileBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The lines of `text` split at line feeds, a carriage return before one
// dropped.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (visit(line)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

std::string package_manager(const fs::path& folder) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLockFiles = {{
        {"pnpm-lock.yaml", "pnpm"},
        {"yarn.lock", "yarn"},
        {"bun.lockb", "bun"},
        {"bun.lock", "bun"},
    }};
    for (auto [file, manager] : kLockFiles)
        if (names_regular_file(folder / file)) return std::string(manager);
    return "npm";
}

bool usable_script(const json::ordered_json& scripts, const char* name) {
    auto it = scripts.find(name);
    return it != scripts.end() && it->is_string() &&
           it->get_ref<const std::string&>().find("no test specified") == std::string::npos;
}

std::optional<std::string> package_script_command(const fs::path& folder) {
    auto text = read_marker(folder / "package.json");
    if (!text) return std::nullopt;
    auto package = json::read(*text, {.duplicates = json::Duplicates::KeepLast});
    if (!package || !package->is_object()) return std::nullopt;
    auto scripts = package->find("scripts");
    if (scripts == package->end()) return std::nullopt;
    if (!scripts->is_object()) return std::nullopt;
    const std::string manager = package_manager(folder);
    if (usable_script(*scripts, "test")) return manager == "bun" ? "bun run test" : manager + " test";
    if (usable_script(*scripts, "build")) return manager + " run build";
    return std::nullopt;
}

bool makefile_has_test_rule(const fs::path& folder) {
    auto text = read_marker(folder / "Makefile");
    if (!text || !util::is_valid_utf8(*text)) return false;
    bool found = false;
    for_each_line(*text, [&](std::string_view line) { return found = line.starts_with("test:"); });
    return found;
}

bool is_config_path(std::string_view path, bool cargo, std::span<const std::string_view> names) {
    if (cargo && !path.starts_with(".cargo/") && path.find("/.cargo/") == std::string_view::npos)
        return false;
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

std::optional<std::string> detect_check_command(const fs::path& folder) {
    if (auto command = package_script_command(folder)) return command;
    if (names_regular_file(folder / "Cargo.toml")) return "cargo test";
    if (names_regular_file(folder / "pytest.ini") || names_regular_file(folder / "conftest.py"))
        return "pytest";
    if (auto pyproject = read_marker(folder / "pyproject.toml");
        pyproject && pyproject->find("pytest") != std::string::npos)
        return "pytest";
    if (names_regular_file(folder / "go.mod")) return "go test ./...";
    if (makefile_has_test_rule(folder)) return "make test";
    return std::nullopt;
}

std::vector<std::string_view> config_files_of_tool(std::string_view command) {
    auto words = util::split_whitespace(command);
    if (words.empty()) return {};
    const std::string& first = words.front();
    if (first == "npm" || first == "pnpm" || first == "yarn" || first == "bun") return {"package.json"};
    if (first == "make") return {"Makefile"};
    if (first == "cargo") return {"config.toml", "config"};
    if (first == "pytest") return {"pyproject.toml", "pytest.ini", "conftest.py"};
    return {};
}

std::optional<std::string> changed_check_config_files(std::string_view command, std::string_view diff,
                                                      std::span<const std::string> new_files) {
    const auto names = config_files_of_tool(command);
    if (names.empty()) return std::nullopt;
    const bool cargo = command.starts_with("cargo");
    std::optional<std::string> found;
    for_each_line(diff, [&](std::string_view line) {
        if (line.size() < 6 || !(line.starts_with("--- a/") || line.starts_with("+++ b/"))) return false;
        std::string_view path = line.substr(6);
        if (is_config_path(path, cargo, names)) found = std::string(path);
        return found.has_value();
    });
    if (found) return found;
    for (const std::string& path : new_files)
        if (is_config_path(path, cargo, names)) return path;
    return std::nullopt;
}

}  // namespace trelvin::app::review
