/*
 * Makes the application's changes to config.toml through lambdas that edit() hands to
 * toml::edit_file() together with the path. Each setter creates the tables above its entry,
 * outermost first, and then sets, removes or appends below them. A step that fails returns its
 * error from the lambda, so the steps after it do not run. Records become toml values through
 * agent_value() and server_value(), which also decide which keys are left out.
 */
#include "config/edit.hpp"

#include "config/config.hpp"
#include "error/try.hpp"
#include "toml/document.hpp"
#include "toml/file_edit.hpp"
#include "util/text.hpp"

namespace trelvin::config {
namespace {

using toml::Document;
using toml::KeyPath;
using toml::Value;

// Keys in the order new entries are written.
Value agent_value(const AcpAgentConfig& a) {
    // args is written even when empty, while name and env appear only when they hold something.
    Value::Table table{{"command", a.command}, {"args", Value::string_list(a.args)}};
    if (a.name) table.emplace_back("name", *a.name);
    if (!a.env.empty()) {
        Value::Table env;
        for (const auto& [k, v] : a.env) env.emplace_back(k, v);
        table.emplace_back("env", std::move(env));
    }
    return Value(std::move(table));
}

Value server_value(const McpServerConfig& s) {
    Value::Table table;
    // Empty fields are left out, so a server given by its url alone gets no blank command; enabled
    // is written whatever its value.
    if (!s.command.empty()) table.emplace_back("command", s.command);
    if (!s.args.empty()) table.emplace_back("args", Value::string_list(s.args));
    if (s.url) table.emplace_back("url", *s.url);
    table.emplace_back("enabled", s.enabled);
    return Value(std::move(table));
}

Result<void> set_entry(Document& doc, const KeyPath& path, const Value& value) {
    // Preparing comes first because it can fail for a value that cannot be written, and the
    // document is then still unchanged.
    auto entry = TRY(toml::Entry::prepare(path, value));
    return doc.set_entry(entry);
}

Result<void> edit(const std::function<Result<void>(Document&)>& change) {
    return toml::edit_file(config_file(), change);
}

Result<void> set_skill_list(const char* list, const std::string& text, bool add) {
    return edit([&](Document& doc) -> Result<void> {
        // The table has to exist before the array, and the array before its strings are touched,
        // so a file without [skills] works too. Removing before appending keeps a single copy:
        // adding "a" to ["a", "b"] gives ["b", "a"]. With `add` false the removal is the whole
        // change.
        TRY_VOID(doc.get_or_create_table({"skills"}));
        TRY_VOID(doc.get_or_create_array({"skills", list}));
        TRY_VOID(doc.remove_strings({"skills", list}, text));
        if (add) TRY_VOID(doc.append({"skills", list}, text));
        return {};
    });
}

}  // namespace

Result<void> set_acp_agent_config(std::string_view key, const std::optional<AcpAgentConfig>& entry) {
    return edit([&](Document& doc) -> Result<void> {
        TRY_VOID(doc.get_or_create_table({"acp"}));
        doc.mark_implicit({"acp"});
        if (!entry) {
            // Whether anything was removed is not looked at, so removing an agent that has no
            // entry succeeds.
            doc.remove({"acp", std::string(key)});
            return {};
        }
        return set_entry(doc, {"acp", std::string(key)}, agent_value(*entry));
    });
}

Result<void> set_mcp_server(std::string_view name, const std::optional<McpServerConfig>& entry) {
    return edit([&](Document& doc) -> Result<void> {
        // Both tables are asked for ahead of the branch, so a section of the wrong kind fails a
        // removal as well as a write.
        TRY_VOID(doc.get_or_create_table({"mcp"}));
        TRY_VOID(doc.get_or_create_table({"mcp", "servers"}));
        if (!entry) {
            doc.remove({"mcp", "servers", std::string(name)});
            return {};
        }
        return set_entry(doc, {"mcp", "servers", std::string(name)}, server_value(*entry));
    });
}

Result<void> set_mcp_share_tools(bool on) {
    return edit([&](Document& doc) -> Result<void> {
        TRY_VOID(doc.get_or_create_table({"mcp"}));
        return doc.set_value({"mcp", "share_tools"}, on, toml::Rewrite::WholeLine);
    });
}

Result<void> set_skill_off(std::string_view name, bool off) {
    return set_skill_list("off", std::string(name), off);
}

Result<void> set_skill_roots(const std::filesystem::path& folder, bool add) {
    // TOML text has to be UTF-8 and a folder's name need not be, hence the lossy form.
    return set_skill_list("roots", util::from_utf8_lossy(folder.native()), add);
}

Result<void> set_style(bool terse, bool lean) {
    return edit([&](Document& doc) -> Result<void> {
        TRY_VOID(doc.get_or_create_table({"style"}));
        // Both flags are set within one edit, so they reach the file in a single write.
        TRY_VOID(doc.set_value({"style", "terse"}, terse, toml::Rewrite::ValueOnly));
        return doc.set_value({"style", "lean"}, lean, toml::Rewrite::ValueOnly);
    });
}

Result<void> set_config_section(std::string_view key, const Value& value) {
    // Rendered before the file is read: a value that cannot be written
    // leaves the file alone.
    auto entry = TRY(toml::Entry::prepare({std::string(key)}, value));
    return edit([&](Document& doc) { return doc.set_entry(entry); });
}

}  // namespace trelvin::config
