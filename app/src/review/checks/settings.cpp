#include "review/checks/settings.hpp"

#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "review/settings_file.hpp"
#include "util/fs.hpp"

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

std::string check_settings_text(const CheckSettings& table) {
    json::ordered_json out = json::ordered_json::object();
    for (const auto& [group, setting] : table)
        out[group] = {{"on", setting.on}, {"command", setting.command}};
    auto text = json::write_pretty(out);
    // Every text here came out of JSON or the tab record, so it is UTF-8.
    return text ? std::move(*text) : std::string("{}");
}

std::expected<void, std::string> set_space_check(const std::string& group, SpaceCheck choice) {
    return put_space_setting(paths::data_dir() / kChecksFile, group, std::move(choice), &check_settings_text);
}

}  // namespace trelvin::app::review
