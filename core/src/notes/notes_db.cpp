/*
 * Maps a vault's path to its own SQLite file in the data folder and opens that file ready for use.
 * notes_db_file joins a readable part, filtered by name_part, with a hash of the full path;
 * open_notes_db makes the folder, opens the connection and applies the schema.
 */
#include "notes/notes_db.hpp"

#include <unicode/uchar.h>

#include <system_error>

#include "error/try.hpp"
#include "notes/sql_functions.hpp"
#include "paths/paths.hpp"
#include "util/fnv1a.hpp"
#include "util/utf8.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;

// The last component as a file-name query finds it: trailing "/" and "."
// components pass, and ".." or the root has none.
std::string_view last_component(std::string_view path) {
    // For "notes/./" the final slash is dropped, the component "." is passed over, and the next
    // round returns "notes".
    std::size_t end = path.size();
    for (;;) {
        while (end > 0 && path[end - 1] == '/') --end;
        if (end == 0) return {};
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") return {};
        if (component != ".") return component;
        end = start;
    }
}

// Letters in any script (the Alphabetic property, so combining vowel signs
// too) and numbers of every kind.
bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// "My Notes (2024)" gives "MyNotes2024". The limit counts characters, not bytes, so 24 of them can
// take up to 96 bytes.
std::string name_part(std::string_view path) {
    const std::string text = util::from_utf8_lossy(last_component(path));
    std::string out;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < text.size() && kept < kMaxNameChars;) {
        // Lossy text is well-formed: every position starts a character.
        const auto c = util::decode_utf8(text, at);
        const std::size_t length = c ? c->length : 1;
        if (c && is_alphanumeric(c->value)) {
            out.append(text, at, length);
            ++kept;
        }
        at += length;
    }
    return out;
}

}  // namespace

fs::path notes_db_file(const fs::path& vault) {
    const std::string& raw = vault.native();
    // The hash covers the whole path, so vaults with the same folder name in different places get
    // different files.
    const std::string file = name_part(raw) + "-" + util::fnv1a_hex(util::from_utf8_lossy(raw)) + ".db";
    return paths::data_dir() / "notes" / file;
}

Result<NotesDb> open_notes_db(const fs::path& vault) {
    const fs::path file = notes_db_file(vault);
    register_notes_sql_functions();
    if (const fs::path folder = file.parent_path(); !folder.empty()) {
        std::error_code ec;
        // An existing folder is no error, so ec is tested and not the return value.
        fs::create_directories(folder, ec);
        if (ec)
            return std::unexpected(
                CoreError::config(util::from_utf8_lossy(folder.native()) + ": " + os_error_text(ec.value())));
    }
    auto conn = TRY(sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    // Set before the schema runs, so that this statement too waits for a lock instead of failing
    // at once.
    sqlite3_busy_timeout(conn.handle(), kNotesBusyTimeoutMs);
    TRY_VOID(conn.exec(std::string(kNotesSchema)));
    return NotesDb{vault, std::move(conn)};
}

}  // namespace trelvin::notes
