/*
 * Loads, saves and creates the key bindings file, with JSON taking precedence and TOML consulted
 * when the JSON file does not exist. Loading tries a strict parse first and then a lenient one
 * that drops bad entries; what still fails goes through defaults_in_use, which tells the person
 * and returns the error. Saving uses the strict parse as a check alone and writes the given bytes.
 * Bindings are held in a sorted map between parsing and answering.
 */
#include "files/keybindings.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "files/file_text.hpp"
#include "files/local_files.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::files {

namespace fs = std::filesystem;

namespace {

using Bindings = std::map<std::string, std::string>;

// The file's text; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_text(const fs::path& path) {
    // The file may be a link: Follow reads its target, and write_keeping_mode likewise writes to
    // the target and leaves the link in place.
    auto read = util::read_regular_file(path, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!read) {
        const CoreError& e = read.error();
        // Only ENOENT counts as absent. Any other failure stays an error, so an unreadable
        // keybindings.json does not bring the old TOML bindings back.
        if (e.kind() == CoreError::Kind::Io && e.io_error().errnum == ENOENT) return std::nullopt;
        return std::unexpected(fmt::format("could not read {}: {}", path.string(), file_error_text(e)));
    }
    if (!util::is_valid_utf8(*read))
        return std::unexpected(fmt::format("could not read {}: the file is not UTF-8 text", path.string()));
    return std::optional<std::string>(std::move(*read));
}

// Shared by loading and saving, so a body that passes the check on saving also passes the strict
// parse on the next load.
std::expected<Bindings, std::string> parse_json(std::string_view text) {
    auto read = json::from_text<Bindings>(text);
    if (!read) return std::unexpected(read.error().message());
    return std::move(*read);
}

// The bindings whose value is a text, when the file is a table; the ones
// left out are said once in the run.
std::optional<Bindings> keep_good_bindings(const fs::path& path, std::string_view text) {
    // Repeated keys are accepted and the later one holds: {"a":"x","a":"y"} gives a = "y".
    auto doc = json::read_document(text, {json::Duplicates::KeepLast});
    if (!doc || !doc->root()->is_object()) return std::nullopt;
    Bindings out;
    std::string left_out;
    for (const json::Member member : doc->root().members()) {
        // With {"copy":"Ctrl+C","paste":5,"cut":null} `out` keeps copy, and `left_out` becomes
        // "paste, cut".
        if (member.value->is_string())
            out.insert_or_assign(member.key, member.value->get<std::string>());
        else
            left_out += (left_out.empty() ? "" : ", ") + member.key;
    }
    const std::string what = fmt::format("the bindings of {} are not texts and were left out", left_out);
    // The notice key is the same one defaults_in_use builds, so a change to its form belongs in
    // both places.
    if (util::tell_person("state-file:" + path.string(), "keybindings.json: " + what + ".", path.string()))
        std::fputs(fmt::format("warning: {}: {}\n", path.string(), what).c_str(), stderr);
    return out;
}

std::expected<Bindings, std::string> parse_toml(std::string_view text) {
    ::toml::table root;
    // toml++ reports a syntax error by throwing; it is caught here so that callers get a returned
    // error, as from parse_json.
    try {
        root = ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        const auto& at = e.source().begin;
        return std::unexpected(fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
    }
    Bindings out;
    for (const auto& [key, value] : root) {
        const auto* text_value = value.as_string();
        // Stricter than the JSON path: one value that is not a string fails the whole file. A
        // section such as [keys] is a table, so it fails with "invalid type for `keys`".
        if (text_value == nullptr)
            return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key.str()));
        out.emplace(std::string(key.str()), text_value->get());
    }
    return out;
}

// The map iterates in key order, so the answer is sorted whatever order the file had: b, a comes
// out as a, b.
json::ordered_json as_json(const Bindings& bindings) {
    json::ordered_json out = json::ordered_json::object();
    for (const auto& [key, value] : bindings) out[key] = value;
    return out;
}

std::string system_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace

namespace {

// The window's defaults stand in for a file that does not read: said once
// in the run beside the answer's error, which only the keys settings show.
std::unexpected<std::string> defaults_in_use(const fs::path& path, std::string why) {
    // Both messages are built from `why` before it is moved into the result, and the error is
    // returned whether or not the person was told this time.
    if (util::tell_person("state-file:" + path.string(),
                          fmt::format("{} could not be read ({}), so the default keys are in use.",
                                      path.filename().string(), why),
                          path.string()))
        std::fputs(fmt::format("warning: {}: {}; the default keys are in use\n", path.string(), why).c_str(),
                   stderr);
    return std::unexpected(std::move(why));
}

}  // namespace

FileAnswer keybindings(const fs::path& config_dir) {
    const fs::path json_file = config_dir / kKeybindingsFile;
    auto json_text = read_text(json_file);
    if (!json_text) return defaults_in_use(json_file, std::move(json_text.error()));
    if (*json_text) {
        auto bindings = parse_json(**json_text);
        if (!bindings) {
            // A binding that is not a text is left out; the others hold.
            auto kept = keep_good_bindings(json_file, **json_text);
            // Reached when the text is not a JSON object at all; the strict parse's error is the
            // one passed on.
            if (!kept) return defaults_in_use(json_file, fmt::format("keybindings.json: {}", bindings.error()));
            return as_json(*kept);
        }
        return as_json(*bindings);
    }
    const fs::path toml_file = config_dir / kOldKeybindingsFile;
    auto toml_text = read_text(toml_file);
    if (!toml_text) return defaults_in_use(toml_file, std::move(toml_text.error()));
    // Null tells the front-end that there is no file, unlike an empty object, which is a file
    // without bindings.
    if (!*toml_text) return json::ordered_json(nullptr);
    auto bindings = parse_toml(**toml_text);
    if (!bindings) return defaults_in_use(toml_file, fmt::format("keybindings.toml: {}", bindings.error()));
    return as_json(*bindings);
}

FileAnswer save_keybindings(const fs::path& config_dir, std::string_view body) {
    // The parsed map is thrown away: writing `body` itself keeps the person's spacing and key
    // order. One value that is not a text refuses the whole save, although loading would merely
    // leave it out.
    if (auto checked = parse_json(body); !checked)
        return std::unexpected(fmt::format("not a keybindings file: {}", checked.error()));
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec) return std::unexpected(system_text(ec));
    const fs::path file = config_dir / kKeybindingsFile;
    // 0666 matters just for a new file, where the umask narrows it, for example to 0644 under 022;
    // an existing file keeps its own mode.
    if (auto written = write_keeping_mode(file, body, 0666); !written)
        return std::unexpected(fmt::format("could not write {}: {}", file.string(), written.error()));
    return json::ordered_json(nullptr);
}

std::expected<fs::path, std::string> ensure_keybindings_file(const fs::path& config_dir,
                                                             std::string_view defaults) {
    const fs::path file = config_dir / kKeybindingsFile;
    struct stat st {};
    // Existence is enough. The contents are not parsed, so a file with broken JSON is handed back
    // as it is and not replaced by the defaults.
    if (::stat(file.c_str(), &st) == 0) return file;
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (ec) return std::unexpected(system_text(ec));
    std::string text(defaults);
    // A missing, unreadable or invalid TOML file leaves `text` at the defaults without an error,
    // since the conversion is optional here.
    if (auto old = read_text(config_dir / kOldKeybindingsFile); old && *old)
        if (auto bindings = parse_toml(**old)) {
            auto pretty = json::write_pretty(as_json(*bindings));
            if (pretty) text = std::move(*pretty);
        }
    if (auto written = write_keeping_mode(file, text, 0666); !written)
        return std::unexpected(written.error());
    return file;
}

}  // namespace trelvin::app::files
