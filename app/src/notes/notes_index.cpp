#include "notes/notes_index.hpp"

#include "notes/notes_db.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::notes {

NoteAnswer notes_db_path(std::string_view vault) {
    const std::filesystem::path file = trelvin::notes::notes_db_file(std::string(vault));
    auto db = trelvin::notes::open_notes_db(std::string(vault));
    if (!db) return std::unexpected(db.error().message());
    return json::ordered_json(util::from_utf8_lossy(file.native()));
}

}  // namespace trelvin::app::notes
