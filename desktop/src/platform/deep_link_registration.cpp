/*
 * Builds the text of a desktop entry and of an updated mimeapps.list, and puts both on disk.
 * scheme_handler_entry and with_default_scheme_handler only turn values into text; read_if_present
 * and write_if_changed touch the files. register_scheme_handler joins them, entry first, so a
 * failure there leaves the defaults as they were. Failures travel back as text and end the work at
 * the first one.
 */
#include "platform/deep_link_registration.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "error/try.hpp"
#include "platform/gerror_text.hpp"
#include "util/ascii.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kDefaultsGroup = "Default Applications";
constexpr std::string_view kSchemeTypePrefix = "x-scheme-handler/";
constexpr mode_t kDefaultMode = 0644;

// Ties g_key_file_free to the pointer, so early returns release the key file too.
struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// A letter, then letters, digits, '+', '-' or '.': "web+app" passes, "1a" and the empty text do
// not. The g_ascii tests do not depend on the locale.
bool is_scheme_name(std::string_view s) {
    if (s.empty() || !g_ascii_isalpha(s.front())) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Valid UTF-8 throughout. With the length given, GLib also refuses a NUL inside the text, so a
// later c_str() cannot cut a checked value short.
bool is_text(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

std::string key_file_text(GKeyFile* file) {
    gsize length = 0;
    // GLib allocates this buffer and leaves it to the caller, so it is copied into the string
    // before being freed.
    gchar* data = g_key_file_to_data(file, &length, nullptr);
    std::string text(data, length);
    g_free(data);
    return text;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below HOME.
fs::path base_dir(const char* variable, const char* fallback) {
    // A relative value is passed over just like an unset one.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && home[0] != '\0' ? home : g_get_home_dir()) / fallback;
}

// The file's content, empty when there is none.
std::expected<std::string, std::string> read_if_present(const fs::path& path) {
    auto text = util::read_file(path);
    if (text) return std::move(*text);
    // Only a missing file reads as empty. Any other failure, such as denied permission, stays an
    // error; otherwise an existing list would be taken for empty and replaced by one holding only
    // our defaults.
    if (text.error().kind() == CoreError::Kind::Io && text.error().io_error().errnum == ENOENT)
        return std::string();
    return std::unexpected("cannot read " + path.string() + ": " + text.error().message());
}

std::expected<void, std::string> write_if_changed(const fs::path& path, const std::string& text,
                                                  std::string_view current, mode_t mode) {
    // With equal text nothing is written, so registering again leaves the file untouched.
    if (current == text) return {};
    if (auto written = util::write_atomic_with_mode(path, text, mode); !written)
        return std::unexpected("cannot write " + path.string() + ": " + written.error().message());
    return {};
}

}  // namespace

// Walks from "deep-link" to "desktop" to "schemes". A step that is missing or of the wrong type
// gives an empty list, not an error.
std::vector<std::string> configured_link_schemes(const nlohmann::ordered_json& plugins) {
    std::vector<std::string> schemes;
    const auto setting = plugins.find("deep-link");
    if (setting == plugins.end() || !setting->is_object()) return schemes;
    const auto desktop = setting->find("desktop");
    if (desktop == setting->end() || !desktop->is_object()) return schemes;
    const auto list = desktop->find("schemes");
    if (list == desktop->end() || !list->is_array()) return schemes;
    for (const auto& item : *list) {
        if (!item.is_string()) continue;
        // Lowered before the duplicate test, so ["Trelvin", "trelvin", "1x", 5] yields just
        // "trelvin".
        std::string scheme = util::ascii_lower(item.get_ref<const std::string&>());
        if (is_scheme_name(scheme) && std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
            schemes.push_back(std::move(scheme));
    }
    return schemes;
}

std::string quote_exec_argument(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    constexpr std::string_view escaped_in_quotes = "\"`$\\";
    // An empty argument is quoted as well, or it would vanish from the line.
    const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out.push_back('"');
    for (char c : arg) {
        // Doubled inside and outside quotes alike. A percent sign alone does not call for quotes:
        // /opt/50% becomes /opt/50%%, while /opt/My $App becomes "/opt/My \$App" with the quotes
        // included.
        if (c == '%') {
            out += "%%";
            continue;
        }
        // The four characters escaped here are all in `reserved` too, so an argument that holds
        // one is always quoted and no backslash is needed outside quotes.
        if (quote && escaped_in_quotes.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

std::string scheme_handler_desktop_id(std::string_view identifier) {
    return std::string(identifier) + "-handler.desktop";
}

std::expected<std::string, std::string> scheme_handler_entry(const SchemeHandler& handler) {
    const std::string program = handler.program.string();
    if (!is_text(program)) return std::unexpected("the program's path is not valid text: " + program);
    if (!is_text(handler.app_name))
        return std::unexpected(std::string("the application's name is not valid text"));
    // Owns the strings that type_list points into. All of them are added before the first c_str()
    // is taken, because growing the vector may move them and leave earlier pointers dangling.
    std::vector<std::string> types;
    for (const auto& scheme : handler.schemes) types.push_back(std::string(kSchemeTypePrefix) + scheme);
    std::vector<const gchar*> type_list;
    for (const auto& t : types) type_list.push_back(t.c_str());

    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), kEntryGroup, "Type", "Application");
    g_key_file_set_string(file.get(), kEntryGroup, "Name", handler.app_name.c_str());
    // Escaping of the value itself (backslashes, line breaks) is the key
    // file's; quoting of the argument comes first.
    g_key_file_set_string(file.get(), kEntryGroup, "Exec", (quote_exec_argument(program) + " %u").c_str());
    // Keeps the entry out of application menus: it is there to open links, not to be launched by
    // hand.
    g_key_file_set_boolean(file.get(), kEntryGroup, "NoDisplay", TRUE);
    g_key_file_set_boolean(file.get(), kEntryGroup, "Terminal", FALSE);
    g_key_file_set_string_list(file.get(), kEntryGroup, "MimeType", type_list.data(), type_list.size());
    return key_file_text(file.get());
}

std::expected<std::optional<std::string>, std::string> with_default_scheme_handler(
    std::string_view current, const SchemeHandler& handler) {
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    // Empty text skips parsing and leaves a fresh key file to fill. The flags keep comments and
    // translated keys, which would otherwise be lost when the list is written back.
    if (!current.empty() &&
        !g_key_file_load_from_data(
            file.get(), current.data(), current.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
        return std::unexpected(take_error_text(error));
    }
    bool changed = false;
    for (const auto& scheme : handler.schemes) {
        const std::string key = std::string(kSchemeTypePrefix) + scheme;
        gchar** now = g_key_file_get_string_list(file.get(), kDefaultsGroup, key.c_str(), nullptr, nullptr);
        // Only the first name counts as the default. If ours stands second, as in
        // "other.desktop;ours.desktop", the whole value is replaced by ours alone. A missing group
        // or key gives null, which also leads to a write.
        const bool ours = now != nullptr && now[0] != nullptr && handler.desktop_id == now[0];
        g_strfreev(now);
        if (ours) continue;
        g_key_file_set_string(file.get(), kDefaultsGroup, key.c_str(), handler.desktop_id.c_str());
        changed = true;
    }
    // None tells the caller to leave the file alone, even where GLib would have laid out the same
    // content differently.
    if (!changed) return std::nullopt;
    return key_file_text(file.get());
}

UserPlaces user_places() {
    return {base_dir("XDG_DATA_HOME", ".local/share") / "applications",
            base_dir("XDG_CONFIG_HOME", ".config") / "mimeapps.list"};
}

std::expected<void, std::string> register_scheme_handler(const SchemeHandler& handler,
                                                         const UserPlaces& places) {
    auto entry = TRY(scheme_handler_entry(handler));
    const fs::path entry_path = places.applications / handler.desktop_id;
    auto entry_now = TRY(read_if_present(entry_path));
    TRY_VOID(write_if_changed(entry_path, entry, entry_now, kDefaultMode));

    // A list kept elsewhere and linked here stays a link: its target is
    // what changes.
    fs::path list_path = places.mimeapps_list;
    std::error_code ec;
    if (fs::is_symlink(list_path, ec)) {
        const fs::path target = fs::canonical(list_path, ec);
        // canonical needs the target to exist, so a dangling link is reported here and no file is
        // created at its far end.
        if (ec) return std::unexpected(list_path.string() + " is a link that leads nowhere");
        list_path = target;
    }
    auto list_now = TRY(read_if_present(list_path));
    auto list = with_default_scheme_handler(list_now, handler);
    if (!list) return std::unexpected("cannot read " + list_path.string() + ": " + list.error());
    // The outer value is success; an empty inner one means that the defaults already name this
    // handler.
    if (!*list) return {};
    mode_t mode = kDefaultMode;
    // An existing list keeps its permission bits: the mask drops the file type, so st_mode 0100600
    // gives 0600. A new list gets kDefaultMode.
    if (struct stat st{}; ::stat(list_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return write_if_changed(list_path, **list, list_now, mode);
}

std::expected<fs::path, std::string> this_program() {
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find this program's file: " + ec.message());
    // Linux adds this suffix to the link's text once the running file has been unlinked. Such a
    // path would end up in the Exec line and start nothing, so it is refused.
    if (program.string().ends_with(" (deleted)"))
        return std::unexpected("this program's file was removed or replaced: " + program.string());
    return program;
}

}  // namespace trelvin::desktop
