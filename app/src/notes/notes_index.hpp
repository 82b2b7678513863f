#pragma once
// What a notes front-end asks of a vault's index itself.
#include <string_view>

#include "notes/note_files.hpp"

namespace trelvin::app::notes {

// Opens the vault's index as every notes operation does (making the folder,
// the file and its tables when missing), closes it again and answers the
// file's path as text; else the opening's error as it displays. Blocks:
// run it on the blocking pool.
NoteAnswer notes_db_path(std::string_view vault);

}  // namespace trelvin::app::notes
