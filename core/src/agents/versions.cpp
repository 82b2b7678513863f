#include "agents/versions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
}

bool all_of(std::string_view text, bool (*pred)(char)) { return std::all_of(text.begin(), text.end(), pred); }

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

struct ParsedVersion {
    std::vector<std::uint64_t> numbers;
    std::optional<std::string_view> pre;  // none for a release
};

ParsedVersion parse_version(std::string_view text) {
    text = text.substr(0, text.find('+'));
    ParsedVersion v;
    if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = text.substr(dash + 1);
        text = text.substr(0, dash);
    }
    for (std::string_view piece : split(text, '.')) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        if (ec != std::errc() || end != piece.data() + piece.size()) n = 0;
        v.numbers.push_back(n);
    }
    return v;
}

// Numeric identifiers by value, whatever their length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Semantic-version precedence of two pre-release texts.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
    auto as = split(a, '.');
    auto bs = split(b, '.');
    for (std::size_t i = 0; i < std::min(as.size(), bs.size()); ++i) {
        bool an = !as[i].empty() && all_of(as[i], is_digit);
        bool bn = !bs[i].empty() && all_of(bs[i], is_digit);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn)
            c = compare_numeric(as[i], bs[i]);
        else if (an != bn)
            c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            c = as[i].compare(bs[i]) <=> 0;
        if (c != 0) return c;
    }
    return as.size() <=> bs.size();
}

}  // namespace

fs::path agent_install_dir(std::string_view key) { return paths::data_dir() / "agents" / fs::path(key); }

fs::path npm_bin_path(const fs::path& folder, std::string_view program) {
    return folder / "node_modules" / ".bin" / fs::path(program);
}

bool is_version(std::string_view text) {
    if (text.size() > 64) return false;
    std::string_view rest = text;
    if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        if (build.empty() || !all_of(build, is_ident_char)) return false;
        rest = rest.substr(0, plus);
    }
    if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        std::string_view pre = rest.substr(dash + 1);
        if (pre.empty() || !all_of(pre, is_ident_char)) return false;
        rest = rest.substr(0, dash);
    }
    auto pieces = split(rest, '.');
    if (pieces.size() != 3) return false;
    return std::all_of(pieces.begin(), pieces.end(),
                       [](std::string_view p) { return !p.empty() && all_of(p, is_digit); });
}

bool version_is_newer(std::string_view a, std::string_view b) {
    ParsedVersion va = parse_version(a);
    ParsedVersion vb = parse_version(b);
    for (std::size_t i = 0; i < std::min(va.numbers.size(), vb.numbers.size()); ++i)
        if (va.numbers[i] != vb.numbers[i]) return va.numbers[i] > vb.numbers[i];
    if (va.numbers.size() != vb.numbers.size()) return va.numbers.size() > vb.numbers.size();
    if (!va.pre || !vb.pre) return !va.pre && vb.pre;
    return compare_pre(*va.pre, *vb.pre) > 0;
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
