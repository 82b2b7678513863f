/*
 * Finds the MCP servers set up in other tools' files and lists them or copies them into this
 * application's configuration. importable_mcp_servers brings the JSON and TOML files into one
 * ordered_json shape, so importable_server_from_entry can treat their entries alike.
 * mcp_importable lists what was found; mcp_import reads the files again, writes the chosen servers
 * and hands over to apply_mcp_change. Both do the file work through run_blocking and skip a name
 * that is configured already or was met earlier in the scan.
 */
#include "bridge/mcp_import.hpp"

#include <toml++/toml.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "async/runtime.hpp"
#include "config/edit.hpp"
#include "json/reader.hpp"
#include "mcp/connections.hpp"
#include "util/ascii.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::app::bridge {

namespace fs = std::filesystem;

namespace {

// .claude.json keeps a tool's whole history beside its servers.
constexpr std::size_t kMaxFileBytes = 64u << 20;
// The root table is depth 0. Values deeper than this become null, which bounds the recursion of
// toml_to_json whatever the file nests.
constexpr int kMaxTomlDepth = 32;

// A file that cannot be read and one that cannot be parsed both give none, so
// importable_mcp_servers passes over that source and still reports the others.
std::optional<ordered_json> read_json_file(const fs::path& path) {
    auto text = util::read_regular_file(path, kMaxFileBytes);
    if (!text) return std::nullopt;
    auto value = json::read(*text, json::ReadOptions{json::Duplicates::KeepLast});
    if (!value) return std::nullopt;
    return std::move(*value);
}

ordered_json toml_to_json(const ::toml::node& node, int depth) {
    if (depth > kMaxTomlDepth) return nullptr;
    if (auto* table = node.as_table()) {
        ordered_json out = ordered_json::object();
        // Sorting by key fixes the order of the result. The pointers lead into the document parsed
        // by read_toml_file and are used only during this call; the JSON built from them holds its
        // own copies.
        std::map<std::string, const ::toml::node*> sorted;
        for (const auto& [key, value] : *table) sorted.emplace(std::string(key.str()), &value);
        for (const auto& [key, value] : sorted) out[key] = toml_to_json(*value, depth + 1);
        return out;
    }
    if (auto* array = node.as_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& element : *array) out.push_back(toml_to_json(element, depth + 1));
        return out;
    }
    if (auto* s = node.as_string()) return s->get();
    if (auto* i = node.as_integer()) return i->get();
    if (auto* f = node.as_floating_point()) return f->get();
    if (auto* b = node.as_boolean()) return b->get();
    return nullptr;  // dates and times name nothing a server needs
}

std::optional<ordered_json> read_toml_file(const fs::path& path) {
    auto text = util::read_regular_file(path, kMaxFileBytes);
    if (!text) return std::nullopt;
    try {
        auto parsed = ::toml::parse(*text);
        return toml_to_json(parsed, 0);
    } catch (const std::exception&) {
        return std::nullopt;  // another tool's broken file contributes nothing
    }
}

// Brings a key into the alphabet of valid_server_name by turning each other character into "-".
// "my café" becomes "my-caf-". Different keys can meet in one name, as "a b" and "a.b" do in
// "a-b"; the callers then keep the first.
std::string import_name(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size();) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (std::isalnum(c) && c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('-');
            // One "-" per character, whatever its length in UTF-8.
            if (c >= 0x80) {
                // The lead byte gives the length: 0xc3 starts a two-byte character, so both bytes
                // of "é" yield one "-". A stray continuation byte counts as 1. A character cut off
                // at the end carries i past the size, which simply ends the loop.
                std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
                i += len;
                continue;
            }
        }
        ++i;
    }
    return out;
}

// The result points into value, so value must outlive it. A member of another type counts as
// absent.
const std::string* string_member(const ordered_json& value, const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// An entry with an address is taken as a URL server even when it also has a command. The token is
// read only for URL servers, and args and env only for command servers.
std::optional<ImportableMcpServer> importable_server_from_entry(const std::string& source,
                                                                const std::string& key,
                                                                const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    ImportableMcpServer server;
    server.source = source;
    server.name = import_name(key);
    const std::string* url = string_member(value, "url");
    if (!url) url = string_member(value, "serverUrl");
    if (url) {
        const ordered_json* headers = nullptr;
        if (auto h = value.find("headers"); h != value.end() && h->is_object())
            headers = &*h;
        else if (auto h2 = value.find("http_headers"); h2 != value.end() && h2->is_object())
            headers = &*h2;
        if (headers) {
            // Header names are compared without regard to case, so several could match. The sorted
            // map settles which one wins: capitals sort first, so "Authorization" is met before
            // "authorization".
            std::map<std::string, std::string> sorted;
            for (const auto& [name, v] : headers->items())
                if (v.is_string()) sorted.emplace(name, v.get<std::string>());
            for (const auto& [name, v] : sorted)
                if (util::ascii_iequal(name, "authorization")) {
                    server.token = v;
                    break;
                }
        }
        auto checked = checked_server_url(*url);
        auto* ok = std::get_if<ServerUrl>(&checked);
        if (!ok) return std::nullopt;
        server.config.url = ok->normalised;
        return server;
    }
    const std::string* command = string_member(value, "command");
    if (!command || util::trim(*command).empty()) return std::nullopt;
    // Trimmed but not split: "/opt/my tools/srv" stays one program name, because the arguments
    // have their own member.
    server.config.command = std::string(util::trim(*command));
    if (auto args = value.find("args"); args != value.end() && args->is_array())
        for (const auto& a : *args)
            if (a.is_string()) server.config.args.push_back(a.get<std::string>());
    if (auto env = value.find("env"); env != value.end() && env->is_object())
        for (const auto& [name, v] : env->items())
            if (v.is_string()) server.env[name] = v.get<std::string>();
    return server;
}

std::vector<ImportableMcpServer> importable_mcp_servers() {
    const char* home_var = std::getenv("HOME");
    if (!home_var || !*home_var) return {};
    fs::path home(home_var);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as it would make the path depend on the working
    // directory.
    fs::path config_home = xdg && *xdg && fs::path(xdg).is_absolute() ? fs::path(xdg) : home / ".config";
    struct Source {
        const char* label;
        std::optional<ordered_json> file;
        const char* member;
    };
    const Source sources[] = {
        {"Cursor", read_json_file(home / ".cursor" / "mcp.json"), "mcpServers"},
        {"Claude Code", read_json_file(home / ".claude.json"), "mcpServers"},
        {"Claude Desktop", read_json_file(config_home / "Claude" / "claude_desktop_config.json"),
         "mcpServers"},
        {"Codex", read_toml_file(home / ".codex" / "config.toml"), "mcp_servers"},
    };
    std::vector<ImportableMcpServer> out;
    for (const auto& source : sources) {
        // A source whose file or server object is missing or has the wrong type is skipped without
        // an error.
        if (!source.file || !source.file->is_object()) continue;
        auto member = source.file->find(source.member);
        if (member == source.file->end() || !member->is_object()) continue;
        for (const auto& [key, value] : member->items())
            if (auto server = importable_server_from_entry(source.label, key, value))
                out.push_back(std::move(*server));
    }
    return out;
}

boost::asio::awaitable<CommandResult> mcp_importable(McpSettingsHost& host) {
    auto config = host.config();
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto found_work = [] { return importable_mcp_servers(); };
    auto found = co_await host.runtime().run_blocking(std::move(found_work));
    std::set<std::string> seen;
    ordered_json list = ordered_json::array();
    for (const auto& server : found) {
        // The configured names are tested first, then insert both tests and records the name. If
        // two tools define "github", only the entry of the earlier source is listed, which is also
        // the one mcp_import would write.
        if (config->mcp.servers.contains(server.name) || !seen.insert(server.name).second) continue;
        // The text shown is the URL, or the command with its arguments: "npx" with "-y" and "srv"
        // gives "npx -y srv". The token and the env values are not put in the entry.
        std::string what = server.config.url ? *server.config.url : server.config.command;
        if (!server.config.url)
            for (const auto& a : server.config.args) what += " " + a;
        list.push_back({{"name", server.name}, {"from", server.source}, {"what", what}});
    }
    co_return list;
}

boost::asio::awaitable<CommandResult> mcp_import(McpSettingsHost& host, std::vector<std::string> names) {
    auto config = host.config();
    auto store = host.secrets();
    // The first failure's text; none when every chosen server was written.
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto failure_work = [config, store, names]() -> std::optional<std::string> {
        std::set<std::string> wanted(names.begin(), names.end());
        std::set<std::string> done;
        for (const auto& server : importable_mcp_servers()) {
            if (!wanted.contains(server.name) || config->mcp.servers.contains(server.name) ||
                done.contains(server.name))
                continue;
            done.insert(server.name);
            std::string token = server.token ? std::string(util::trim(*server.token)) : std::string();
            if (!token.empty()) {
                // The secrets go in before the server's table. If storing one fails, the function
                // returns before set_mcp_server, so no table is written for a server whose secrets
                // could not be stored.
                auto r = store->set(mcp::mcp_token_entry(server.name), token);
                if (!r) return r.error().message();
            }
            auto env = store_mcp_env(*store, server.name, server.env);
            if (!env) return env.error();
            auto w = config::set_mcp_server(server.name, server.config);
            if (!w) return w.error().message();
        }
        return std::nullopt;
    };
    auto failure = co_await host.runtime().run_blocking(std::move(failure_work));
    if (failure) co_return std::unexpected(*failure);
    co_return co_await apply_mcp_change(host);
}

}  // namespace trelvin::app::bridge
